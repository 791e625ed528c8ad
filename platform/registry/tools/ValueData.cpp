/*
 * Converts value data, per type, between the bytes the registry stores and the text the tool takes
 * and shows. kTypes serves both directions: typeFromName accepts only addable names, while
 * typeName also names REG_NONE and prints any other type as hex. dataFromText builds the bytes for
 * an add, with number checking the range of integer types. dataToText shows stored bytes and falls
 * back to hexBytes for any type or size it has no other form for.
 */
#include "registry/tools/ValueData.h"

#include <cstdio>
#include <cstring>

namespace telvane::reg {
namespace {

struct TypeName {
    DWORD type;
    const char *name;
    bool addable;
};

const TypeName kTypes[] = {
    {REG_SZ, "REG_SZ", true},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ", true},
    {REG_MULTI_SZ, "REG_MULTI_SZ", true},
    {REG_DWORD, "REG_DWORD", true},
    {REG_QWORD, "REG_QWORD", true},
    {REG_BINARY, "REG_BINARY", true},
    {REG_NONE, "REG_NONE", false},
};

// The two characters backslash and 0 separate REG_MULTI_SZ strings in text form, both when read
// and when shown.
constexpr std::string_view kListSeparator = "\\0";

// Folds both sides to upper case, so type names match whatever their case.
bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 'a' + 'A') : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 'a' + 'A') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Decimal, or hex after "0x"; nothing else, nothing above max.
std::optional<ULONGLONG> number(std::string_view text, ULONGLONG max)
{
    // The size test makes "0x" alone count as decimal, which then fails on the x.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex)
        text.remove_prefix(2);
    if (text.empty())
        return std::nullopt;
    ULONGLONG base = hex ? 16 : 10;
    ULONGLONG value = 0;
    for (char c : text) {
        int d = hexDigit(c);
        // Checks, before multiplying, that value * base + d stays within max. With max 4294967295,
        // "4294967295" passes at its last digit, since 429496729 is not above (4294967295 - 5) /
        // 10, but "4294967296" fails, since (4294967295 - 6) / 10 is 429496728.
        if (d < 0 || ULONGLONG(d) >= base || value > (max - ULONGLONG(d)) / base)
            return std::nullopt;
        value = value * base + ULONGLONG(d);
    }
    return value;
}

// The value's bytes in host order, as dataToText reads them back with memcpy.
template <typename T> std::string bytesOf(T value)
{
    std::string out(sizeof value, '\0');
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

} // namespace

std::optional<DWORD> typeFromName(std::string_view name)
{
    for (const TypeName &t : kTypes)
        if (t.addable && sameText(name, t.name))
            return t.type;
    return std::nullopt;
}

std::string typeName(DWORD type)
{
    for (const TypeName &t : kTypes)
        if (t.type == type)
            return t.name;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", unsigned(type));
    return buffer;
}

std::optional<std::string> dataFromText(DWORD type, std::string_view text, std::string &error)
{
    std::string quoted = "\"" + std::string(text) + "\"";
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return std::string(text) + '\0';
    case REG_DWORD:
        if (auto v = number(text, 0xFFFFFFFFull))
            return bytesOf(DWORD(*v));
        error = "Invalid REG_DWORD data " + quoted +
                ": give a number from 0 to 4294967295, or 0x and up to 8 hex digits.";
        return std::nullopt;
    case REG_QWORD:
        if (auto v = number(text, ~0ull))
            return bytesOf(ULONGLONG(*v));
        error = "Invalid REG_QWORD data " + quoted +
                ": give a number from 0 to 18446744073709551615, or 0x and up to 16 hex digits.";
        return std::nullopt;
    case REG_BINARY: {
        std::string out;
        // An odd length is refused before any pair is read; empty text gives empty data.
        bool even = text.size() % 2 == 0;
        for (size_t i = 0; even && i < text.size(); i += 2) {
            int hi = hexDigit(text[i]);
            int lo = hexDigit(text[i + 1]);
            if (hi < 0 || lo < 0) {
                even = false;
                break;
            }
            out.push_back(char(hi * 16 + lo));
        }
        if (even)
            return out;
        error = "Invalid REG_BINARY data " + quoted + ": give pairs of hex digits.";
        return std::nullopt;
    }
    // Each item gets its NUL and the whole list one more: a\0b gives a, NUL, b, NUL, NUL, and
    // empty text gives a single NUL.
    case REG_MULTI_SZ: {
        std::string out;
        std::string_view rest = text;
        while (!rest.empty()) {
            size_t cut = rest.find(kListSeparator);
            std::string_view item = rest.substr(0, cut);
            // last is also true when the separator ends the text, so a\0 stops after a instead of
            // reading an empty item.
            bool last = cut == std::string_view::npos || cut + kListSeparator.size() == rest.size();
            // An empty string would end the list early; only a trailing separator may be empty.
            if (item.empty()) {
                error = "Invalid REG_MULTI_SZ data " + quoted +
                        ": an empty string can only stand at the end.";
                return std::nullopt;
            }
            out.append(item);
            out.push_back('\0');
            if (last)
                break;
            rest.remove_prefix(cut + kListSeparator.size());
        }
        out.push_back('\0');
        return out;
    }
    default:
        error = "Values of type " + typeName(type) + " cannot be added.";
        return std::nullopt;
    }
}

std::string dataToText(DWORD type, const std::string &bytes)
{
    char buffer[24];
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // Cut at the first NUL, so the terminator and anything after it are not shown.
        return bytes.substr(0, bytes.find('\0'));
    case REG_DWORD:
        // A REG_DWORD or REG_QWORD of any other size is shown as hex bytes.
        if (bytes.size() == sizeof(DWORD)) {
            DWORD v = 0;
            std::memcpy(&v, bytes.data(), sizeof v);
            std::snprintf(buffer, sizeof buffer, "0x%x", unsigned(v));
            return buffer;
        }
        break;
    case REG_QWORD:
        if (bytes.size() == sizeof(ULONGLONG)) {
            ULONGLONG v = 0;
            std::memcpy(&v, bytes.data(), sizeof v);
            std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(v));
            return buffer;
        }
        break;
    case REG_MULTI_SZ: {
        std::string out;
        size_t at = 0;
        while (at < bytes.size()) {
            size_t end = bytes.find('\0', at);
            if (end == std::string::npos)
                end = bytes.size();
            // An empty string ends the list, so strings after an inner empty one are not shown.
            if (end == at)
                break; // the list's terminator
            if (!out.empty())
                out.append(kListSeparator);
            out.append(bytes, at, end - at);
            at = end + 1;
        }
        return out;
    }
    default:
        break;
    }
    return hexBytes(bytes);
}

std::string hexBytes(std::string_view bytes)
{
    // Two upper-case digits per byte with no separator: the bytes 0A FF give "0AFF".
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

} // namespace telvane::reg
