#pragma once
// Locale information as the platform's national-language support gives it:
// the English (United States) table for the English locale identifiers and, for
// the user default, the values under HKCU\Control Panel\International (each one
// missing there falls back to the English table).

#include <optional>
#include <string>

#include "com/Types.h"

using LCTYPE = DWORD;

constexpr LCID LOCALE_NEUTRAL = 0x0000;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LANG_ENGLISH = 0x09;

constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;
constexpr LCTYPE LOCALE_SLIST = 0x0000000C;
constexpr LCTYPE LOCALE_SDECIMAL = 0x0000000E;
constexpr LCTYPE LOCALE_STHOUSAND = 0x0000000F;
constexpr LCTYPE LOCALE_ILZERO = 0x00000012;
constexpr LCTYPE LOCALE_SSHORTDATE = 0x0000001F;
constexpr LCTYPE LOCALE_S1159 = 0x00000028;
constexpr LCTYPE LOCALE_S2359 = 0x00000029;
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x00001003;
constexpr LCTYPE LOCALE_INEGNUMBER = 0x00001010;

// Writes the value with its NUL into data; returns the characters written including the NUL,
// or with cchData 0 the room needed. 0 on failure (GetLastError: ERROR_INVALID_PARAMETER for
// an unknown locale or type, ERROR_INSUFFICIENT_BUFFER when cchData is short).
int GetLocaleInfo(LCID locale, LCTYPE type, char *data, int cchData);

namespace telvane::nls {

// Every value a formatter needs of one locale, read at once.
struct LocaleData {
    std::string shortDate;  // sShortDate
    std::string timeFormat; // sTimeFormat
    std::string decimal;    // sDecimal
    std::string thousand;   // sThousand
    std::string list;       // sList
    std::string am;         // s1159
    std::string pm;         // s2359
    UINT leadingZero = 1;   // iLZero
    UINT negativeOrder = 1; // iNegNumber
};

const LocaleData &englishLocale();

// The values of a locale identifier; none for an identifier the layer does not know.
std::optional<LocaleData> localeData(LCID locale);

} // namespace telvane::nls
