#include "ExportLocale.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>

#include "registry/Registry.h"

namespace {
constexpr const char *kLanguageKey = "Software\\Varn\\Language";
constexpr const char *kLocaleDefault = "Locale Default";
constexpr std::size_t kMaxSeparator = 7;
// A double as "%.15f" prints it: the exact binary value rounded half to even at the 15th
// decimal, split into its sign, whole part and 15 decimals. Integer arithmetic, for values
// below 2^63 in magnitude; none for the others.
struct Fixed15 {
    bool negative;
    std::uint64_t whole;
    std::uint64_t fraction; // the 15 decimals as a number
};

std::optional<Fixed15> fixed15(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= std::uint64_t(1) << 52;
        exponent = biased - 1075;
    }
    if (biased == 0x7FF || exponent > 10) // not finite, or |value| >= 2^63
        return std::nullopt;
    // value * 10^15 = mantissa * 5^15 * 2^(exponent + 15), the product below 2^88.
    using U128 = unsigned __int128;
    const U128 product = U128(mantissa) * 30517578125u;
    const int shift = -(exponent + 15);
    U128 scaled = 0;
    if (shift <= 0) {
        scaled = product << -shift;
    } else if (shift < 89) {
        U128 quotient = product >> shift;
        const U128 rest = product - (quotient << shift);
        const U128 half = U128(1) << (shift - 1);
        if (rest > half || (rest == half && (quotient & 1) != 0))
            ++quotient;
        scaled = quotient;
    } // else below half of the last place: 0
    constexpr std::uint64_t kScale = 1000000000000000u;
    if (scaled <= U128(~std::uint64_t(0))) {
        const auto n = static_cast<std::uint64_t>(scaled);
        return Fixed15{(bits >> 63) != 0, n / kScale, n % kScale};
    }
    return Fixed15{(bits >> 63) != 0, static_cast<std::uint64_t>(scaled / kScale),
                   static_cast<std::uint64_t>(scaled % kScale)};
}

} // namespace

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
    // What the platform's layout does with these values, fixed once for every number.
    m_layoutValid = m_format.LeadingZero <= 1 && m_format.NegativeOrder <= 4;
    static constexpr const char *kBefore[] = {"(", "-", "- ", "", ""};
    static constexpr const char *kAfter[] = {")", "", "", "-", " -"};
    if (m_layoutValid) {
        m_negativeBefore = kBefore[m_format.NegativeOrder];
        m_negativeAfter = kAfter[m_format.NegativeOrder];
    }
    auto special = [](const std::string &text) {
        return text.find_first_of("&<>\"") != std::string::npos;
    };
    m_plainTexts = !special(m_decimal) && !special(m_thousand) && !special(m_data.shortDate) &&
                   !special(m_data.timeFormat) && !special(m_data.am) && !special(m_data.pm);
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
    out += DateTime(seconds);
}

std::string_view CExportLocale::DateTime(LONGLONG seconds) const
{
    CachedTime &cached = m_times[static_cast<std::size_t>(seconds) % m_times.size()];
    if (!cached.valid || cached.seconds != seconds) {
        std::string &text = cached.text;
        text.clear();
        auto st = m_clock.localSystemTime(seconds);
        if (st) {
            if (!m_dateValid || st->wYear != m_date.wYear || st->wMonth != m_date.wMonth ||
                st->wDay != m_date.wDay) {
                m_dateText.clear();
                telvane::nls::appendDate(m_dateText, m_data, *st, m_data.shortDate);
                m_date = *st;
                m_dateValid = true;
            }
            text += m_dateText;
        }
        text += ' ';
        if (st)
            text += TimeOfDayText(*st);
        cached.seconds = seconds;
        cached.valid = true;
    }
    return cached.text;
}

const std::string &CExportLocale::TimeOfDayText(const SYSTEMTIME &st) const
{
    // The text depends on the hour, minute and second alone: each is made once per export.
    constexpr std::size_t kSecondsPerDay = 86400;
    if (m_timeOfDay.empty()) {
        m_timeOfDay.resize(kSecondsPerDay);
        m_timeOfDayMade.assign(kSecondsPerDay, false);
    }
    const std::size_t i = st.wHour * 3600u + st.wMinute * 60u + st.wSecond;
    if (!m_timeOfDayMade[i]) {
        telvane::nls::appendTime(m_timeOfDay[i], m_data, st, m_data.timeFormat);
        m_timeOfDayMade[i] = true;
    }
    return m_timeOfDay[i];
}

std::size_t CExportLocale::WriteFormatted(char *out, std::string_view plain) const
{
    // The platform's buffer holds 63 characters and the NUL; a longer text is none.
    return telvane::nls::formatNumberTo(plain, m_format, out, kMaxNumberText).value_or(0);
}

std::size_t CExportLocale::LayOut(char *out, bool negative, std::uint64_t whole,
                                  std::uint32_t fraction) const
{
    // As the platform lays out 9 decimals without grouping: at most 2 + 20 + 7 + 9 + 2
    // characters, always within the 63.
    if (!m_layoutValid)
        return 0;
    negative = negative && (whole != 0 || fraction != 0); // no sign on what rounds to zero
    char *p = out;
    auto put = [&p](const std::string &text) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    };
    if (negative)
        put(m_negativeBefore);
    if (whole != 0)
        p = std::to_chars(p, p + 20, whole).ptr;
    else if (m_format.LeadingZero == 1)
        *p++ = '0';
    put(m_decimal);
    for (int i = 8; i >= 0; --i) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    p += 9;
    if (negative)
        put(m_negativeAfter);
    return static_cast<std::size_t>(p - out);
}

std::size_t CExportLocale::WriteNumber(char *out, double value) const
{
    if (!std::isfinite(value))
        return 0;
    auto fixed = fixed15(value);
    if (!fixed) {
        // Large values: the digits of "%.15f" (correctly rounded, as printf rounds them; the
        // largest double has 309 whole digits), formatted as a text.
        char plain[400];
        auto [end, ec] =
            std::to_chars(plain, plain + sizeof plain, value, std::chars_format::fixed, 15);
        if (ec != std::errc())
            return 0;
        return WriteFormatted(out, std::string_view(plain, static_cast<std::size_t>(end - plain)));
    }
    // The platform rounds the 15 decimals of the text half up to 9.
    std::uint64_t whole = fixed->whole;
    auto fraction = static_cast<std::uint32_t>(fixed->fraction / 1000000);
    if (fixed->fraction % 1000000 >= 500000 && ++fraction == 1000000000) {
        fraction = 0;
        ++whole;
    }
    return LayOut(out, fixed->negative, whole, fraction);
}

std::size_t CExportLocale::WriteNumber(char *out, SHORT value) const
{
    const int magnitude = value < 0 ? -int(value) : int(value);
    return LayOut(out, value < 0, static_cast<std::uint64_t>(magnitude), 0);
}

void CExportLocale::AppendNumber(std::string &out, double value) const
{
    char text[kMaxNumberText];
    out.append(text, WriteNumber(text, value));
}

void CExportLocale::AppendNumber(std::string &out, SHORT value) const
{
    char text[kMaxNumberText];
    out.append(text, WriteNumber(text, value));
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
    char text[kMaxNumberText];
    return std::string(
        text, WriteFormatted(text, std::string_view(plain, static_cast<std::size_t>(end - plain))));
}
