/*
 * Declares GUID with member-by-member equality and the platform's IsEqual helpers. A constexpr
 * parser is provided, and makeGuid runs it at compile time so that a malformed literal fails to
 * build. A std::hash lets GUIDs key unordered containers. The parser collects 32 hex digits into
 * 16 bytes. It then builds Data1 to Data3 from the first eight bytes, most significant first, and
 * copies the last eight into Data4.
 */
#pragma once
// GUIDs: parse and format "{8-4-4-4-12}" (upper case), compare.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "com/Types.h"

struct GUID {
    DWORD Data1 = 0;
    WORD Data2 = 0;
    WORD Data3 = 0;
    BYTE Data4[8] = {};

    friend constexpr bool operator==(const GUID &a, const GUID &b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};
using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID &;
using REFCLSID = const GUID &;
using REFIID = const GUID &;

constexpr GUID GUID_NULL{};

inline constexpr bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}
inline constexpr bool IsEqualIID(REFIID a, REFIID b)
{
    return a == b;
}
inline constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b)
{
    return a == b;
}

namespace telvane::com {

constexpr int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional), any case.
constexpr std::optional<GUID> parseGuid(std::string_view s)
{
    // Only a 38-character text may carry braces, and it must; 36 characters are taken bare, and
    // any other length fails.
    if (s.size() == 38) {
        if (s.front() != '{' || s.back() != '}')
            return std::nullopt;
        s = s.substr(1, 36);
    }
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return std::nullopt;
    BYTE b[16] = {};
    int n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            continue;
        int h = hexDigit(s[i]);
        if (h < 0)
            return std::nullopt;
        // n counts hex digits: an even n fills a byte's high nibble, so "A1" gives 0xA0 and then
        // 0xA1.
        b[n / 2] = static_cast<BYTE>(b[n / 2] | (n % 2 == 0 ? h << 4 : h));
        ++n;
    }
    GUID g;
    // Text order decides, not host byte order: "12345678-..." always gives Data1 0x12345678.
    g.Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
    g.Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
    g.Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = b[8 + i];
    return g;
}

// A GUID from a literal, checked at compile time: makeGuid("{...}").
consteval GUID makeGuid(const char *text)
{
    std::string_view s(text);
    auto g = parseGuid(s);
    // A throw is not allowed in a constant evaluation, so a bad literal stops compilation.
    if (!g)
        throw "malformed GUID literal";
    return *g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string formatGuid(const GUID &g);

} // namespace telvane::com

template <> struct std::hash<GUID> {
    std::size_t operator()(const GUID &g) const noexcept
    {
        std::size_t h = g.Data1 ^ (std::size_t(g.Data2) << 32) ^ (std::size_t(g.Data3) << 48);
        for (int i = 0; i < 8; ++i)
            h = h * 131 + g.Data4[i];
        return h;
    }
};
