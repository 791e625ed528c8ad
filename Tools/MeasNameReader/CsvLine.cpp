/*
 * Text helpers for comma-separated files. ReadCsvLine reads one line byte by byte and trims it. A
 * line that is empty or starts with ';' is marked as skipped; any other line goes to SplitCsvLine.
 * SplitCsvLine flips a quoted flag at each double quote and cuts fields only at commas outside
 * quotes.
 */
#include "CsvLine.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace {
constexpr const char *kWhite = " \t\r\n";
}

bool FileExists(const std::string &path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string TrimCsvText(const std::string &text)
{
    auto first = text.find_first_not_of(kWhite);
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(kWhite);
    return text.substr(first, last - first + 1);
}

bool ReadCsvLine(std::FILE *file, std::string &line, bool &skip, int &lineCounter,
                 std::vector<std::string> &fields)
{
    line.clear();
    skip = false;
    fields.clear();

    // EOF before any byte means there is no further line. The outputs stay cleared and the counter
    // is not touched.
    int c = std::getc(file);
    if (c == EOF)
        return false;
    while (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    // fread-style end and error look the same here; only ferror tells them apart. So a last line
    // without a line feed is still returned.
    if (c == EOF && std::ferror(file))
        throw std::system_error(errno, std::generic_category(), "reading a text line");

    ++lineCounter;
    line = TrimCsvText(line);
    if (line.empty() || line[0] == ';')
        skip = true;
    else
        SplitCsvLine(line, fields);
    return true;
}

void SplitCsvLine(const std::string &text, std::vector<std::string> &fields)
{
    fields.clear();
    const std::string line = TrimCsvText(text);
    bool quoted = false;
    std::string field;
    // The loop runs one step past the end so the last field gets pushed. An empty last field is
    // not pushed: "a,b," gives two fields, but "," still gives one empty field from its comma.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        bool atEnd = i == line.size();
        bool endsField = false;
        if (!atEnd) {
            char c = line[i];
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                endsField = true;
            else
                field.push_back(c);
        }
        if (endsField || (atEnd && !field.empty())) {
            fields.push_back(TrimCsvText(field));
            field.clear();
        }
    }
}
