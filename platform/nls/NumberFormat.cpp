/*
 * Formats a plain decimal text in two stages. formatNumberTo checks the text and rounds it to
 * NumDigits on the digit characters themselves, with no conversion to a binary number. It hands
 * the rounded digits to layOutNumber, which drops leading zeros, applies the leading zero,
 * grouping, separators and negative order, and writes through a bounded Out. formatNumber sizes a
 * string for this, and GetNumberFormat wraps it in the platform's buffer and error conventions,
 * building a format from locale data when none is given.
 */
#include "nls/NumberFormat.h"

#include <cstring>
#include <memory>

#include "com/HResult.h"

namespace telvane::nls {

namespace {

// Appends to a fixed buffer; once it would overflow, every later append is dropped.
class Out {
public:
    // to must have room for capacity characters. No NUL is ever written.
    Out(char *to, std::size_t capacity) : m_to(to), m_capacity(capacity) {}
    void put(const char *p, std::size_t n)
    {
        if (n == 0) // an empty view may carry no pointer at all
            return;
        // A put that does not fit writes nothing and marks the whole text as failed.
        if (m_size + n > m_capacity) {
            m_overflow = true;
            return;
        }
        std::memcpy(m_to + m_size, p, n);
        m_size += n;
    }
    void put(char c) { put(&c, 1); }
    void put(std::string_view s) { put(s.data(), s.size()); }
    std::optional<std::size_t> size() const
    {
        // None once any put overflowed, so a caller never receives a cut-off text as a result.
        return m_overflow ? std::nullopt : std::optional<std::size_t>(m_size);
    }

private:
    char *m_to;
    std::size_t m_capacity;
    std::size_t m_size = 0;
    bool m_overflow = false;
};

void putGrouped(Out &out, std::string_view digits, UINT grouping, const char *separatorText)
{
    // With grouping 0 no separator is written. Otherwise separators go only between digits, never
    // before the first, and an empty run of digits writes nothing.
    if (grouping == 0) {
        out.put(digits);
        return;
    }
    const std::string_view separator(separatorText);
    // Group sizes counted from the right: all equal, or 3 then 2 (grouping 32).
    const std::size_t first = grouping == 32 ? 3 : grouping;
    const std::size_t rest = grouping == 32 ? 2 : grouping;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t fromRight = n - i;
        // A separator goes before digit i when the count of digits from it to the end is first
        // plus a multiple of rest. For 1234567 and grouping 32, that happens before the 3 (5 from
        // the right) and the 5 (3 from the right), giving 12 34 567.
        if (i > 0 && fromRight >= first && (fromRight - first) % rest == 0)
            out.put(separator);
        out.put(digits[i]);
    }
}

bool validFormat(const NUMBERFMT &format)
{
    // Up to 9 decimals, order 0 to 4, grouping 0 to 9 or 32, and both separator pointers present.
    return format.NumDigits <= 9 && format.LeadingZero <= 1 && format.NegativeOrder <= 4 &&
           (format.Grouping <= 9 || format.Grouping == 32) && format.lpDecimalSep &&
           format.lpThousandSep;
}

} // namespace

std::optional<std::size_t> formatNumberTo(std::string_view value, const NUMBERFMT &format,
                                          char *out, std::size_t capacity)
{
    if (!validFormat(format))
        return std::nullopt;

    // Only a leading "-" counts as a sign; "+1" or " 1" then fail the digit check.
    bool negative = !value.empty() && value[0] == '-';
    if (negative)
        value.remove_prefix(1);
    const std::size_t point = value.find('.');
    const std::string_view whole = value.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : value.substr(point + 1);
    auto digitsOnly = [](std::string_view s) {
        for (char c : s)
            if (c < '0' || c > '9')
                return false;
        return true;
    };
    // A second "." ends up in the fraction and fails there. "", "-" and "." have neither part and
    // fail.
    if (!digitsOnly(whole) || !digitsOnly(fraction) || (whole.empty() && fraction.empty()))
        return std::nullopt;

    // The whole digits and the fraction cut to its decimals, then rounded half away from
    // zero on the decimal digits themselves; one more place in front for a carry.
    const std::size_t digits = format.NumDigits;
    const std::size_t length = 1 + whole.size() + digits;
    char local[128];
    std::unique_ptr<char[]> large;
    char *all = local;
    // Texts longer than the stack buffer, such as 320 whole digits, go to the heap.
    if (length > sizeof local) {
        large = std::make_unique<char[]>(length);
        all = large.get();
    }
    all[0] = '0';
    std::memcpy(all + 1, whole.data(), whole.size());
    for (std::size_t i = 0; i < digits; ++i)
        all[1 + whole.size() + i] = i < fraction.size() ? fraction[i] : '0';
    // Only the first dropped digit decides. With 9 decimals, 0.1234567895 rounds up to 0.123456790
    // and 0.1234567894 stays 0.123456789. Because the sign was set aside, a half goes away from
    // zero on either side.
    if (fraction.size() > digits && fraction[digits] >= '5') {
        std::size_t i = length;
        // The carry turns trailing 9s into 0s and raises the next digit. all[0] starts as '0', so
        // the loop stops there at the latest: 9.9999999996 becomes 10.000000000.
        while (all[i - 1] == '9')
            all[--i] = '0';
        ++all[i - 1];
    }
    const std::string_view rounded(all, length);
    // The last NumDigits characters are the decimals; the rest, including the carry place, are the
    // whole part.
    return layOutNumber(negative, rounded.substr(0, length - digits),
                        rounded.substr(length - digits), format, out, capacity);
}

std::optional<std::size_t> layOutNumber(bool negative, std::string_view wholeDigits,
                                        std::string_view fractionDigits, const NUMBERFMT &format,
                                        char *out, std::size_t capacity)
{
    // Called directly, the decimals must already be exactly NumDigits long.
    if (!validFormat(format) || fractionDigits.size() != format.NumDigits)
        return std::nullopt;
    const std::size_t digits = format.NumDigits;
    const std::size_t nonZero = wholeDigits.find_first_not_of('0');
    wholeDigits =
        nonZero == std::string_view::npos ? std::string_view() : wholeDigits.substr(nonZero);
    if (wholeDigits.empty() && fractionDigits.find_first_not_of('0') == std::string_view::npos)
        negative = false; // no minus sign on a value that rounds to zero
    // With LeadingZero 0, a zero whole part writes nothing: 0.5 gives .5, and with no decimals 0.4
    // gives an empty text.
    if (wholeDigits.empty() && format.LeadingZero == 1)
        wholeDigits = "0";

    Out text(out, capacity);
    // Orders 0 to 2 put their mark in front, and orders 0, 3 and 4 put theirs behind; order 0
    // wraps the number in parentheses.
    if (negative) {
        switch (format.NegativeOrder) {
        case 0:
            text.put('(');
            break;
        case 1:
            text.put('-');
            break;
        case 2:
            text.put("- ");
            break;
        default:
            break;
        }
    }
    putGrouped(text, wholeDigits, format.Grouping, format.lpThousandSep);
    if (digits > 0) {
        text.put(std::string_view(format.lpDecimalSep));
        text.put(fractionDigits);
    }
    if (negative) {
        switch (format.NegativeOrder) {
        case 0:
            text.put(')');
            break;
        case 3:
            text.put('-');
            break;
        case 4:
            text.put(" -");
            break;
        default:
            break;
        }
    }
    return text.size();
}

std::optional<std::string> formatNumber(std::string_view value, const NUMBERFMT &format)
{
    // Room for every digit with a separator after it, the decimals and the sign.
    const std::size_t room =
        value.size() * (1 + std::strlen(format.lpThousandSep ? format.lpThousandSep : "")) +
        (format.lpDecimalSep ? std::strlen(format.lpDecimalSep) : 0) + 16;
    // The string is cut to the length written, so the over-estimate costs only memory. Any failure
    // of formatNumberTo, whether parsing or room, gives none.
    std::string text(room, '\0');
    auto n = formatNumberTo(value, format, text.data(), text.size());
    if (!n)
        return std::nullopt;
    text.resize(*n);
    return text;
}

} // namespace telvane::nls

int GetNumberFormat(LCID locale, DWORD flags, const char *value, const NUMBERFMT *format,
                    char *number, int cchNumber)
{
    // A caller's format is accepted only with flags 0. With no format, flags are not looked at.
    if (!value || cchNumber < 0 || (cchNumber > 0 && !number) || (format && flags != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<std::string> text;
    if (format) {
        text = telvane::nls::formatNumber(value, *format);
    } else {
        // An unknown locale leaves text empty, which ends in ERROR_INVALID_PARAMETER below.
        auto data = telvane::nls::localeData(locale);
        if (data) {
            // fromLocale points into data's strings, so data must stay alive until formatNumber
            // returns.
            NUMBERFMT fromLocale{2,
                                 data->leadingZero,
                                 3,
                                 data->decimal.c_str(),
                                 data->thousand.c_str(),
                                 data->negativeOrder};
            text = telvane::nls::formatNumber(value, fromLocale);
        }
    }
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Example: "12" with 9 decimals gives 12.000000000, 12 characters, so 13 is needed.
    int needed = static_cast<int>(text->size()) + 1;
    if (cchNumber == 0)
        return needed;
    if (cchNumber < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(number, text->c_str(), text->size() + 1);
    return needed;
}
