#pragma once
// Infofile.txt: the device kinds the program knows and the device files it offers for
// each, in three sections "[MfgIds]", "[InstrumentIds]" and "[LogFiles]".

#include <cstdio>
#include <string>
#include <vector>

struct MfgIdEntry {
    int m_nId = 0;
    std::string m_strName;
};

struct InstrumentIdEntry {
    int m_nMfgId = 0;
    int m_nInstId = 0;
    std::string m_strName;
};

struct LogFileEntry {
    int m_nMfgId = 0;
    int m_nInstId = 0;
    int m_nFileNum = 0;
    int m_nFileType = 0;
    std::string m_strName;
};

inline constexpr const char *kInfoFileName = "Infofile.txt";

// The next non-empty line (CR, LF or any run of them end one); false at the end of
// the file. A last line without a line end is delivered too.
bool ReadInfoLine(std::FILE *file, std::string &line);
// The fields between commas, unstripped; a comma at the very end adds no field.
void SplitInfoFields(const std::string &line, std::vector<std::string> &fields);
// A number as atoi reads it (blanks, sign, digits up to the first other character),
// clamped to the int range instead of overflowing.
int InfoNumber(const std::string &field);

// Each empties its table, then fills it from its section (a file that cannot be
// opened leaves it empty).
void ReadLogFiles(const std::string &path, std::vector<LogFileEntry> &table);
void ReadInstrumentIds(const std::string &path, std::vector<InstrumentIdEntry> &table);
void ReadMfgIds(const std::string &path, std::vector<MfgIdEntry> &table);
