/*
 * Answers locale queries from one of two value sets: a built-in English table, or that table
 * overlaid with the current user's strings and numbers under HKCU\Control Panel\International.
 * localeData picks the set from the identifier, userLocale reads the registry again on each call,
 * and GetLocaleInfo copies one value out under the platform's size-query and error conventions.
 * Only the English table is kept between calls, so a changed registry value shows on the next
 * query.
 */
#include "nls/Locale.h"

#include <cstring>

#include "com/HResult.h"
#include "registry/Registry.h"

namespace telvane::nls {

const LocaleData &englishLocale()
{
    // Field order follows LocaleData: short date, time, decimal, thousand, list, AM, PM, leading
    // zero, negative order. Every user read starts from a copy of this table.
    static const LocaleData english{"M/d/yyyy", "h:mm:ss tt", ".", ",", ",", "AM", "PM", 1, 1};
    return english;
}

namespace {

bool isEnglish(LCID locale)
{
    // The low ten bits hold the primary language, so 9, 0x0409 and 0x0809 all match, while 0x0407
    // (low bits 7) does not.
    return (locale & 0x3FF) == LANG_ENGLISH;
}

void readText(const CRegKey &key, const char *name, std::string &value)
{
    // A failed query returns before value is touched, so a missing name keeps the English default.
    // A value stored as an empty string still replaces the default with empty text.
    std::string text;
    if (key.QueryStringValue(name, text) != ERROR_SUCCESS)
        return;
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    value = text;
}

// Accepts one or two decimal digits not above max; anything else, such as "7" for a max of 4, "10"
// or "1a", leaves value unchanged.
void readNumber(const CRegKey &key, const char *name, UINT max, UINT &value)
{
    std::string text;
    readText(key, name, text);
    if (text.empty() || text.size() > 2)
        return;
    UINT n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return;
        n = n * 10 + UINT(c - '0');
    }
    if (n <= max)
        value = n;
}

LocaleData userLocale()
{
    LocaleData data = englishLocale();
    CRegKey key;
    // Without the key at all, every value is the English one.
    if (key.Open(HKEY_CURRENT_USER, "Control Panel\\International", KEY_READ) != ERROR_SUCCESS)
        return data;
    readText(key, "sShortDate", data.shortDate);
    readText(key, "sTimeFormat", data.timeFormat);
    readText(key, "sDecimal", data.decimal);
    readText(key, "sThousand", data.thousand);
    readText(key, "sList", data.list);
    readText(key, "s1159", data.am);
    readText(key, "s2359", data.pm);
    readNumber(key, "iLZero", 1, data.leadingZero);
    readNumber(key, "iNegNumber", 4, data.negativeOrder);
    return data;
}

} // namespace

std::optional<LocaleData> localeData(LCID locale)
{
    // Both identifiers go to the registry on every call. Other identifiers must be English or the
    // system default, or the result is none.
    if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_NEUTRAL)
        return userLocale();
    if (isEnglish(locale) || locale == LOCALE_SYSTEM_DEFAULT)
        return englishLocale();
    return std::nullopt;
}

} // namespace telvane::nls

int GetLocaleInfo(LCID locale, LCTYPE type, char *data, int cchData)
{
    if (cchData < 0 || (cchData > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto values = telvane::nls::localeData(locale);
    if (!values) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The user's overrides are the registry values themselves: without them, the English table.
    if (type & LOCALE_NOUSEROVERRIDE)
        values = telvane::nls::englishLocale();
    std::string text;
    // The flag bit is masked off, so a type with LOCALE_NOUSEROVERRIDE reaches the same cases. An
    // unknown locale was already rejected above, even with the flag set.
    switch (type & ~LOCALE_NOUSEROVERRIDE) {
    case LOCALE_SLIST:
        text = values->list;
        break;
    case LOCALE_SDECIMAL:
        text = values->decimal;
        break;
    case LOCALE_STHOUSAND:
        text = values->thousand;
        break;
    case LOCALE_ILZERO:
        text = std::to_string(values->leadingZero);
        break;
    case LOCALE_INEGNUMBER:
        text = std::to_string(values->negativeOrder);
        break;
    case LOCALE_SSHORTDATE:
        text = values->shortDate;
        break;
    case LOCALE_STIMEFORMAT:
        text = values->timeFormat;
        break;
    case LOCALE_S1159:
        text = values->am;
        break;
    case LOCALE_S2359:
        text = values->pm;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Example: "M/d/yyyy" has 8 characters, so 9 is needed and returned.
    int needed = static_cast<int>(text.size()) + 1;
    if (cchData == 0)
        return needed;
    if (cchData < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, text.c_str(), text.size() + 1);
    return needed;
}
