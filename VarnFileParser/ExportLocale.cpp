#include "ExportLocale.h"

#include <cmath>
#include <cstdio>

#include "registry/Registry.h"

namespace {
constexpr const char *kLanguageKey = "Software\\Varn\\Language";
constexpr const char *kLocaleDefault = "Locale Default";
constexpr std::size_t kMaxSeparator = 7;
constexpr int kNumberBuffer = 64;
} // namespace

std::optional<SHORT> TruncateToShort(double value)
{
    if (std::isnan(value) || std::isinf(value))
        return std::nullopt;
    double t = std::trunc(value);
    if (t <= -32768.0)
        return SHORT(-32768);
    if (t >= 32767.0)
        return SHORT(32767);
    return static_cast<SHORT>(t);
}

CExportLocale::CExportLocale()
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kLanguageKey, KEY_READ) == ERROR_SUCCESS) {
        DWORD type = 0, value = 0;
        ULONG size = sizeof value;
        if (key.QueryValue(kLocaleDefault, &type, &value, &size) == ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof value && value != 0)
            m_locale = LOCALE_USER_DEFAULT;
    }
    auto data = telvane::nls::localeData(m_locale);
    m_data = data ? *data : telvane::nls::englishLocale();
    const auto &english = telvane::nls::englishLocale();
    m_decimal = m_data.decimal.size() <= kMaxSeparator ? m_data.decimal : english.decimal;
    m_thousand = m_data.thousand.size() <= kMaxSeparator ? m_data.thousand : english.thousand;
    m_format = NUMBERFMT{
        9, m_data.leadingZero, 0, m_decimal.c_str(), m_thousand.c_str(), m_data.negativeOrder};
    m_listSeparator = m_data.list;
}

CExportLocale::~CExportLocale()
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kLanguageKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
        return;
    DWORD value = m_locale == LOCALE_USER_DEFAULT ? 1 : 0;
    RegSetValueEx(key, kLocaleDefault, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                  sizeof value);
    RegFlushKey(key);
    RegCloseKey(key);
}

std::string CExportLocale::DateTimeText(LONGLONG seconds) const
{
    std::string text;
    auto st = telvane::nls::localSystemTime(seconds);
    if (st) {
        if (auto date = telvane::nls::formatDate(m_data, *st, m_data.shortDate))
            text = *date;
    }
    text += ' ';
    if (st) {
        if (auto time = telvane::nls::formatTime(m_data, *st, m_data.timeFormat))
            text += *time;
    }
    return text;
}

std::string CExportLocale::Format(const char *plain) const
{
    char out[kNumberBuffer];
    if (GetNumberFormat(LOCALE_USER_DEFAULT, 0, plain, &m_format, out, kNumberBuffer) == 0)
        return {};
    return out;
}

std::string CExportLocale::NumberText(double value) const
{
    if (!std::isfinite(value))
        return {};
    int n = std::snprintf(nullptr, 0, "%.15f", value);
    if (n <= 0)
        return {};
    std::string plain(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(plain.data(), plain.size(), "%.15f", value);
    return Format(plain.c_str());
}

std::string CExportLocale::NumberText(SHORT value) const
{
    return Format(std::to_string(value).c_str());
}

std::string CExportLocale::NumberText(LONG value) const
{
    return Format(std::to_string(value).c_str());
}
