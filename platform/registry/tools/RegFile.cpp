/*
 * Writes and reads the text of registry export files. formatSection turns one key's values into a
 * section, choosing a quoted text, a dword: line or hex bytes, so that parsing gives back the same
 * type and bytes. parseRegFile walks the file with the Lines cursor, checks the header, then
 * collects [key] sections and value lines; parseData reads each value's data and may take
 * continuation lines from that same cursor. Both directions refuse names that hold control
 * characters.
 */
#include "registry/tools/RegFile.h"

#include <cstdio>
#include <cstring>

#include "registry/tools/ValueData.h"

namespace telvane::reg {
namespace {

constexpr std::string_view kEol = "\r\n";
constexpr size_t kLineWidth = 80;

// Escapes only backslash and quote, the two escapes quotedText undoes, so a name or string
// survives the round trip.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Checks only the shape of UTF-8: the lead byte gives the count of continuation bytes, each
// 10xxxxxx, and 9 marks a lead byte that fits no form. For C3 A9, C3 >> 5 is 6, so one byte
// follows, and A9 >> 6 is 2.
bool validUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra = c < 0x80         ? 0
                       : (c >> 5) == 6  ? 1
                       : (c >> 4) == 14 ? 2
                       : (c >> 3) == 30 ? 3
                                        : 9;
        if (extra == 9 || (extra > 0 && i + extra >= s.size()))
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += extra + 1;
    }
    return true;
}

// A REG_SZ that a "text" line gives back byte for byte: one NUL at the end and none
// before it, no line break, UTF-8.
bool plainString(const FileValue &v)
{
    // A REG_EXPAND_SZ, or a REG_SZ without its terminator, falls through to hex so that its type
    // and exact bytes are kept.
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != '\0')
        return false;
    std::string_view text(v.data.data(), v.data.size() - 1);
    // A CR or LF would split the line on import, and parseData appends exactly one NUL, so an
    // inner NUL could not come back.
    return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos &&
           validUtf8(text);
}

// Appends comma-separated byte pairs to line, moving each full line with a backslash into out and
// starting the next with two blanks. A pair is added only while line holds at most 75 characters,
// so a wrapped line is at most 78 plus the backslash.
void appendHex(std::string &line, std::string &out, const std::string &bytes)
{
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        bool more = i + 1 < bytes.size();
        std::snprintf(pair, sizeof pair, more ? "%02x," : "%02x",
                      unsigned(static_cast<unsigned char>(bytes[i])));
        // Leave room for the continuation backslash.
        if (line.size() + 3 > kLineWidth - 2) {
            out.append(line).append("\\").append(kEol);
            line = "  ";
        }
        line.append(pair);
    }
}

// The first control character (C0 or DEL) of a name, or npos. Names never hold one: a NUL
// would cut the name where the store takes it, and the others hide in a terminal.
size_t controlAt(std::string_view name)
{
    for (size_t i = 0; i < name.size(); ++i)
        if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F)
            return i;
    return std::string_view::npos;
}

std::string controlName(char c)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", unsigned(static_cast<unsigned char>(c)));
    return hex;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// 1 to `maxDigits` hex digits and nothing else.
bool hexNumber(std::string_view s, size_t maxDigits, ULONGLONG &value)
{
    // maxDigits bounds the value: 8 digits fit a DWORD and 2 fit a byte, so value cannot overflow.
    if (s.empty() || s.size() > maxDigits)
        return false;
    value = 0;
    for (char c : s) {
        int d = hexDigit(c);
        if (d < 0)
            return false;
        value = value * 16 + ULONGLONG(d);
    }
    return true;
}

// "xx,xx,..." (each one or two digits, blanks between allowed, empty allowed).
bool hexList(std::string_view s, std::string &bytes)
{
    // Bytes are appended to whatever bytes already holds; a list of blanks adds nothing.
    s = trimmed(s);
    if (s.empty())
        return true;
    while (true) {
        size_t comma = s.find(',');
        ULONGLONG b = 0;
        // A trailing comma leaves an empty last item, which hexNumber refuses.
        if (!hexNumber(trimmed(s.substr(0, comma)), 2, b))
            return false;
        bytes.push_back(char(b));
        if (comma == std::string_view::npos)
            return true;
        s.remove_prefix(comma + 1);
    }
}

// A quoted text at the start of s: its unescaped content and what follows the closing quote.
bool quotedText(std::string_view s, std::string &text, std::string_view &rest)
{
    if (s.empty() || s.front() != '"')
        return false;
    text.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            rest = s.substr(i + 1);
            return true;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"'))
            c = s[++i];
        text.push_back(c);
    }
    return false;
}

// A cursor over the file's lines. number is the 1-based number of the line last returned, and
// parseData advances this same cursor for continuation lines.
struct Lines {
    std::string_view text;
    size_t number = 0;

    bool next(std::string_view &line)
    {
        if (text.empty())
            return false;
        size_t end = text.find('\n');
        line = text.substr(0, end);
        // A final line without a line end is still returned, and a text that ends in a line end
        // yields no extra empty line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++number;
        return true;
    }
};

std::string lineError(size_t number, const std::string &why)
{
    return "line " + std::to_string(number) + ": " + why;
}

// The data after "=": a value, or the removal mark. Hex data may go on over lines ending in "\".
bool parseData(std::string_view data, Lines &lines, FileValue &v, std::string &error)
{
    // Taken before continuation lines move the cursor, so every error names the value's first
    // line.
    size_t at = lines.number;
    data = trimmed(data);
    if (data == "-") {
        v.remove = true;
        return true;
    }
    if (!data.empty() && data.front() == '"') {
        std::string text;
        std::string_view rest;
        if (!quotedText(data, text, rest) || !trimmed(rest).empty()) {
            error = lineError(at, "a string value must be one quoted text");
            return false;
        }
        v.type = REG_SZ;
        v.data = text + '\0';
        return true;
    }
    ULONGLONG number = 0;
    // The prefixes dword: and hex are matched only with their case as written.
    if (data.substr(0, 6) == "dword:") {
        if (!hexNumber(data.substr(6), 8, number)) {
            error = lineError(at, "dword: takes 1 to 8 hex digits");
            return false;
        }
        // At most 8 hex digits, so the cast keeps every bit. The 4 bytes are stored in host order,
        // as formatSection reads them back.
        DWORD d = DWORD(number);
        v.type = REG_DWORD;
        v.data.assign(reinterpret_cast<const char *>(&d), sizeof d);
        return true;
    }
    if (data.substr(0, 3) != "hex") {
        error = lineError(at, "unknown value data (a quoted text, dword:, hex: or hex(N): )");
        return false;
    }
    data.remove_prefix(3);
    // Plain hex: means REG_BINARY; hex(N): replaces the type with N read as hex, the form
    // formatSection writes.
    v.type = REG_BINARY;
    if (!data.empty() && data.front() == '(') {
        size_t close = data.find(')');
        if (close == std::string_view::npos || !hexNumber(data.substr(1, close - 1), 8, number)) {
            error = lineError(at, "hex( ) takes the type as 1 to 8 hex digits");
            return false;
        }
        v.type = DWORD(number);
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') {
        error = lineError(at, "hex data must follow a colon");
        return false;
    }
    data.remove_prefix(1);
    std::string list;
    for (;;) {
        std::string_view part = trimmed(data);
        bool more = !part.empty() && part.back() == '\\';
        if (more)
            part.remove_suffix(1);
        list.append(part);
        if (!more)
            break;
        if (!lines.next(data)) {
            error = lineError(at, "the hex data ends with a continuation but the file ends");
            return false;
        }
    }
    if (!hexList(list, v.data)) {
        error = lineError(at, "hex data must be bytes of two hex digits separated by commas");
        return false;
    }
    return true;
}

} // namespace

bool formatSection(const std::string &path, const std::vector<FileValue> &values, std::string &out,
                   std::string &error)
{
    // The message shows the path only up to the control character, so that character never reaches
    // the terminal.
    if (size_t at = controlAt(path); at != std::string::npos) {
        error = "the key " + path.substr(0, at) + "... holds the control character " +
                controlName(path[at]) + " and cannot be exported";
        return false;
    }
    // The section is built in text and appended to out only at the end, so a refused key or value
    // leaves out as it was.
    std::string text = "[" + path + "]";
    text.append(kEol);
    for (const FileValue &v : values) {
        if (size_t at = controlAt(v.name); at != std::string::npos) {
            error = "the value name " + quoted(v.name.substr(0, at)) + "... of " + path +
                    " holds the control character " + controlName(v.name[at]) +
                    " and cannot be exported";
            return false;
        }
        std::string line = v.name.empty() ? "@=" : quoted(v.name) + "=";
        if (plainString(v)) {
            line.append(quoted(std::string_view(v.data.data(), v.data.size() - 1)));
        } else if (v.type == REG_DWORD && v.data.size() == sizeof(DWORD)) {
            DWORD d = 0;
            std::memcpy(&d, v.data.data(), sizeof d);
            char number[16];
            std::snprintf(number, sizeof number, "dword:%08x", unsigned(d));
            line.append(number);
        } else {
            if (v.type == REG_BINARY) {
                line.append("hex:");
            } else {
                char prefix[24];
                std::snprintf(prefix, sizeof prefix, "hex(%x):", unsigned(v.type));
                line.append(prefix);
            }
            // appendHex may move full lines into text before the rest of line is appended below.
            appendHex(line, text, v.data);
        }
        text.append(line).append(kEol);
    }
    text.append(kEol);
    out.append(text);
    return true;
}

bool parseRegFile(std::string_view text, std::vector<FileKey> &keys, std::string &error)
{
    // keys is cleared first; after a failure it keeps the sections read so far.
    keys.clear();
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    Lines lines{text};
    std::string_view line;
    bool header = false;
    // Blank lines may come before the header. The first other line must equal the header after
    // trimming, and comments are not allowed before it.
    while (!header && lines.next(line)) {
        line = trimmed(line);
        if (line.empty())
            continue;
        if (line != kRegFileHeader) {
            error = lineError(lines.number, "the file does not begin with \"" +
                                                std::string(kRegFileHeader) + "\"");
            return false;
        }
        header = true;
    }
    if (!header) {
        error = "the file does not begin with \"" + std::string(kRegFileHeader) + "\"";
        return false;
    }
    while (lines.next(line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // The last character must be ] and the length at least 3, so [] is refused.
            if (line.back() != ']' || line.size() < 3) {
                error = lineError(lines.number, "a key line is [path] or [-path]");
                return false;
            }
            FileKey key;
            std::string_view path = line.substr(1, line.size() - 2);
            if (path.front() == '-') {
                key.remove = true;
                path.remove_prefix(1);
            }
            if (size_t at = controlAt(path); at != std::string_view::npos) {
                error = lineError(lines.number, "the key path holds the control character " +
                                                    controlName(path[at]));
                return false;
            }
            key.path = std::string(path);
            keys.push_back(std::move(key));
            continue;
        }
        if (keys.empty()) {
            error = lineError(lines.number, "a value before the first [key]");
            return false;
        }
        FileValue v;
        std::string_view rest;
        if (line.front() == '@') {
            rest = line.substr(1);
        } else if (!quotedText(line, v.name, rest)) {
            error = lineError(lines.number, "a value line is \"name\"=data or @=data");
            return false;
        }
        if (size_t at = controlAt(v.name); at != std::string::npos) {
            error = lineError(lines.number, "the value name holds the control character " +
                                                controlName(v.name[at]));
            return false;
        }
        rest = trimmed(rest);
        if (rest.empty() || rest.front() != '=') {
            error = lineError(lines.number, "a value line is \"name\"=data or @=data");
            return false;
        }
        if (keys.back().remove) {
            error = lineError(lines.number, "a value under a key that is removed");
            return false;
        }
        // parseData may take more lines for hex continuations before this loop reads its next
        // line.
        if (!parseData(rest.substr(1), lines, v, error))
            return false;
        keys.back().values.push_back(std::move(v));
    }
    return true;
}

} // namespace telvane::reg
