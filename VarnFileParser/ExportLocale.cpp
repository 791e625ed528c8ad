#include "ExportLocale.h"

#include <array>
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
    const bool negative = (bits >> 63) != 0;
    if (exponent >= 0)
        return Fixed15{negative, mantissa << exponent, 0};
    // value = whole + fractionBits / 2^shift; the decimals are fractionBits * 10^15 / 2^shift,
    // the product below 2^103, rounded half to even (10^15 is even, so the parity of the
    // last place is that of the decimals alone).
    using U128 = unsigned __int128;
    constexpr std::uint64_t kScale = 1000000000000000u;
    const int shift = -exponent;
    const std::uint64_t whole = shift < 64 ? mantissa >> shift : 0;
    const std::uint64_t fractionBits = shift < 64 ? mantissa - (whole << shift) : mantissa;
    if (shift > 103) // below half of the last place
        return Fixed15{negative, whole, 0};
    const U128 product = U128(fractionBits) * kScale;
    auto quotient = static_cast<std::uint64_t>(product >> shift);
    const U128 rest = product - (U128(quotient) << shift);
    const U128 half = U128(1) << (shift - 1);
    if (rest > half || (rest == half && (quotient & 1) != 0))
        ++quotient;
    if (quotient == kScale)
        return Fixed15{negative, whole + 1, 0};
    return Fixed15{negative, whole, quotient};
}

// "00" to "99", for writing two digits at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

void putPair(char *at, unsigned value)
{
    std::memcpy(at, kDigitPairs.data() + 2 * value, 2);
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
    auto piece = [](std::string_view text) {
        Piece p; // every text here is at most 7 characters
        p.size = text.copy(p.text.data(), p.text.size());
        return p;
    };
    if (m_layoutValid) {
        m_negativeBefore = piece(kBefore[m_format.NegativeOrder]);
        m_negativeAfter = piece(kAfter[m_format.NegativeOrder]);
        m_decimalPiece = piece(m_decimal);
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
    const DateTimeParts parts = DateTime(seconds);
    out += parts.date;
    out += ' ';
    out += parts.time;
}

CExportLocale::DateTimeParts CExportLocale::DateTime(LONGLONG seconds) const
{
    // Unsigned, so that no count is too far from the hour to compare.
    const ULONGLONG into = static_cast<ULONGLONG>(seconds) - static_cast<ULONGLONG>(m_hourStart);
    if (m_hourKnown && into < kSecondsPerHour)
        return {m_dateText, TimeOfDayText(m_hourSecondOfDay + static_cast<std::size_t>(into))};
    return DateTimeOutsideTheHour(seconds);
}

CExportLocale::DateTimeParts CExportLocale::DateTimeOutsideTheHour(LONGLONG seconds) const
{
    m_hourKnown = false;
    auto st = m_clock.localSystemTime(seconds);
    if (!st)
        return {};
    if (!m_dateValid || st->wYear != m_date.wYear || st->wMonth != m_date.wMonth ||
        st->wDay != m_date.wDay) {
        m_dateText.clear();
        telvane::nls::appendDate(m_dateText, m_data, *st, m_data.shortDate);
        m_date = *st;
        m_dateValid = true;
    }
    auto secondOfDay = [](const SYSTEMTIME &t) {
        return t.wHour * std::size_t(3600) + t.wMinute * std::size_t(60) + t.wSecond;
    };
    // The rest of the hour takes the short way when its clock runs on evenly within this
    // day: no change of offset, no leap second, no midnight.
    constexpr LONGLONG kFar = LONGLONG(1) << 60;
    if (seconds > -kFar && seconds < kFar) {
        const LONGLONG start =
            seconds - ((seconds % kSecondsPerHour) + kSecondsPerHour) % LONGLONG(kSecondsPerHour);
        auto first = m_clock.localSystemTime(start);
        auto last = m_clock.localSystemTime(start + kSecondsPerHour - 1);
        if (first && last && first->wYear == st->wYear && first->wMonth == st->wMonth &&
            first->wDay == st->wDay && last->wYear == st->wYear && last->wMonth == st->wMonth &&
            last->wDay == st->wDay &&
            secondOfDay(*last) - secondOfDay(*first) == kSecondsPerHour - 1) {
            m_hourKnown = true;
            m_hourStart = start;
            m_hourSecondOfDay = secondOfDay(*first);
        }
    }
    return {m_dateText, TimeOfDayText(secondOfDay(*st))};
}

const std::string &CExportLocale::TimeOfDayText(std::size_t secondOfDay) const
{
    // The text depends on the hour, minute and second alone: each is made once per export.
    constexpr std::size_t kSecondsPerDay = 86400;
    if (m_timeOfDay.empty()) {
        m_timeOfDay.resize(kSecondsPerDay);
        m_timeOfDayMade.assign(kSecondsPerDay, false);
    }
    if (!m_timeOfDayMade[secondOfDay]) {
        SYSTEMTIME st{};
        st.wHour = static_cast<WORD>(secondOfDay / 3600);
        st.wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
        st.wSecond = static_cast<WORD>(secondOfDay % 60);
        telvane::nls::appendTime(m_timeOfDay[secondOfDay], m_data, st, m_data.timeFormat);
        m_timeOfDayMade[secondOfDay] = true;
    }
    return m_timeOfDay[secondOfDay];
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
    // characters, and the last piece's 8 bytes still end within the 63.
    if (!m_layoutValid)
        return 0;
    negative = negative && (whole != 0 || fraction != 0); // no sign on what rounds to zero
    char *p = out;
    auto put = [&p](const Piece &piece) {
        std::memcpy(p, piece.text.data(), piece.text.size());
        p += piece.size;
    };
    if (negative)
        put(m_negativeBefore);
    if (whole != 0)
        p = std::to_chars(p, p + 20, whole).ptr;
    else if (m_format.LeadingZero == 1)
        *p++ = '0';
    put(m_decimalPiece);
    // Nine digits, in independent halves.
    const unsigned high = fraction / 10000, low = fraction % 10000;
    p[0] = static_cast<char>('0' + high / 10000);
    putPair(p + 1, high / 100 % 100);
    putPair(p + 3, high % 100);
    putPair(p + 5, low / 100);
    putPair(p + 7, low % 100);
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
