#include "ExportLocale.h"

#include <charconv>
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
    AppendDateTime(text, seconds);
    return text;
}

void CExportLocale::AppendDateTime(std::string &out, LONGLONG seconds) const
{
    CachedTime &cached = m_times[static_cast<std::size_t>(seconds) % m_times.size()];
    if (!cached.valid || cached.seconds != seconds) {
        cached.text.clear();
        auto st = telvane::nls::localSystemTime(seconds);
        if (st) {
            if (auto date = telvane::nls::formatDate(m_data, *st, m_data.shortDate))
                cached.text = *date;
        }
        cached.text += ' ';
        if (st) {
            if (auto time = telvane::nls::formatTime(m_data, *st, m_data.timeFormat))
                cached.text += *time;
        }
        cached.seconds = seconds;
        cached.valid = true;
    }
    out += cached.text;
}

void CExportLocale::AppendFormatted(std::string &out, std::string_view plain) const
{
    // The platform's buffer holds 63 characters and the NUL; a longer text is none.
    char text[kNumberBuffer - 1];
    if (auto n = telvane::nls::formatNumberTo(plain, m_format, text, sizeof text))
        out.append(text, *n);
}

void CExportLocale::AppendNumber(std::string &out, double value) const
{
    if (!std::isfinite(value))
        return;
    // The digits of "%.15f", correctly rounded as printf rounds them; the largest double
    // has 309 whole digits.
    char plain[400];
    auto [end, ec] =
        std::to_chars(plain, plain + sizeof plain, value, std::chars_format::fixed, 15);
    if (ec != std::errc())
        return;
    AppendFormatted(out, std::string_view(plain, static_cast<std::size_t>(end - plain)));
}

void CExportLocale::AppendNumber(std::string &out, SHORT value) const
{
    char plain[8];
    auto [end, ec] = std::to_chars(plain, plain + sizeof plain, value);
    AppendFormatted(out, std::string_view(plain, static_cast<std::size_t>(end - plain)));
}

std::string CExportLocale::NumberText(double value) const
{
    std::string text;
    AppendNumber(text, value);
    return text;
}

std::string CExportLocale::NumberText(SHORT value) const
{
    std::string text;
    AppendNumber(text, value);
    return text;
}

std::string CExportLocale::NumberText(LONG value) const
{
    char plain[16];
    auto [end, ec] = std::to_chars(plain, plain + sizeof plain, value);
    std::string text;
    AppendFormatted(text, std::string_view(plain, static_cast<std::size_t>(end - plain)));
    return text;
}
