#pragma once
// Text-file helpers shared by the measurement-name reader and the spreadsheet
// component: existence test and comma-separated lines.

#include <cstdio>
#include <string>
#include <vector>

// True when a file or folder of that path exists.
bool FileExists(const std::string &path);

// Reads the next line (up to a line feed; a last line without one counts). False at the end
// of the file; a read error throws std::system_error. Otherwise the counter is incremented and
// either skip is set (an empty line or one beginning with ";" once trimmed) or fields holds the
// split line.
bool ReadCsvLine(std::FILE *file, std::string &line, bool &skip, int &lineCounter,
                 std::vector<std::string> &fields);

// Splits on commas outside double quotes; quotes are never stored, every field is trimmed,
// and an empty last field (a trailing comma) is dropped.
void SplitCsvLine(const std::string &line, std::vector<std::string> &fields);

// Blanks, tabs, carriage returns and line feeds removed from both ends.
std::string TrimCsvText(const std::string &text);
