/*
 * Reads comma-separated tables from named sections of an info file. ReadInfoLine yields non-empty
 * lines, SplitInfoFields cuts a line at commas, and InfoNumber parses a leading integer clamped to
 * the int range. readSection combines them to pass each matching data line of one section to a
 * callback. Each Read function clears its table and fills it from one section.
 */
#include "InfoFile.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <functional>

#include "ReadOnlyFile.h"

bool ReadInfoLine(std::FILE *file, std::string &line)
{
    line.clear();
    for (;;) {
        int c = std::fgetc(file);
        // A last line with no newline before end of file still counts.
        if (c == EOF)
            return !line.empty();
        // CR and LF both end a line, so CRLF, LF and lone-CR files all work, and blank lines never
        // come back.
        if (c == '\r' || c == '\n') {
            if (!line.empty())
                return true;
            continue;
        }
        line.push_back(static_cast<char>(c));
    }
}

void SplitInfoFields(const std::string &line, std::vector<std::string> &fields)
{
    fields.clear();
    std::string rest = line;
    // Fields are not trimmed. A trailing comma drops the empty last field, so "a,b," gives two
    // fields while "a,,b" gives three; an empty line gives none.
    while (!rest.empty()) {
        auto comma = rest.find(',');
        if (comma == std::string::npos) {
            fields.push_back(rest);
            return;
        }
        fields.push_back(rest.substr(0, comma));
        rest.erase(0, comma + 1);
    }
}

int InfoNumber(const std::string &field)
{
    std::size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i])))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    std::int64_t value = 0;
    for (; i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])); ++i) {
        // Clamping at INT_MAX+1 lets the most negative int come out exactly after negation, while
        // anything larger saturates.
        value = value * 10 + (field[i] - '0');
        if (value > std::int64_t(INT_MAX) + 1)
            value = std::int64_t(INT_MAX) + 1; // keeps growing digits from overflowing
    }
    // Parsing stops at the first non-digit, so "12abc" gives 12 and a field with no digits gives
    // 0.
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

namespace {

std::string strip(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// One pass over the file: the data lines of the first section with that header.
void readSection(const std::string &path, const char *header, std::size_t fieldCount,
                 const std::function<void(const std::vector<std::string> &)> &add)
{
    StdioFile file = OpenFileForReading(path);
    if (!file)
        return;
    bool inSection = false;
    std::string line;
    std::vector<std::string> fields;
    while (ReadInfoLine(file.get(), line)) {
        // Leading whitespace is stripped so that comment lines starting with ';' are recognised
        // even when indented.
        line = strip(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (!inSection) {
            // The header only has to appear somewhere in the stripped line.
            inSection = line.find(header) != std::string::npos;
            continue;
        }
        // Any line containing '[' ends the section, because it is taken as the next header.
        if (line.find('[') != std::string::npos)
            return;
        SplitInfoFields(line, fields);
        // A line with a different field count is skipped without notice.
        if (fields.size() == fieldCount)
            add(fields);
    }
}

} // namespace

void ReadLogFiles(const std::string &path, std::vector<LogFileEntry> &table)
{
    table.clear();
    readSection(path, "[LogFiles]", 5, [&](const std::vector<std::string> &f) {
        table.push_back(
            {InfoNumber(f[0]), InfoNumber(f[1]), InfoNumber(f[2]), InfoNumber(f[3]), f[4]});
    });
}

void ReadInstrumentIds(const std::string &path, std::vector<InstrumentIdEntry> &table)
{
    table.clear();
    readSection(path, "[InstrumentIds]", 3, [&](const std::vector<std::string> &f) {
        table.push_back({InfoNumber(f[0]), InfoNumber(f[1]), f[2]});
    });
}

void ReadMfgIds(const std::string &path, std::vector<MfgIdEntry> &table)
{
    table.clear();
    readSection(path, "[MfgIds]", 2, [&](const std::vector<std::string> &f) {
        table.push_back({InfoNumber(f[0]), f[1]});
    });
}
