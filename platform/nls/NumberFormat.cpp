#include "NumberFormat.h"

#include <cstring>

#include "com/HResult.h"

namespace telvane::nls {

namespace {

std::string group(const std::string &digits, UINT grouping, const std::string &separator)
{
    if (grouping == 0)
        return digits;
    std::string out;
    std::size_t n = digits.size();
    // Positions, counted from the right, after which a separator goes.
    std::size_t first = grouping == 32 ? 3 : grouping;
    std::size_t rest = grouping == 32 ? 2 : grouping;
    std::size_t fromRight = 0, next = first;
    for (std::size_t i = n; i-- > 0;) {
        if (fromRight == next) {
            out.insert(0, separator);
            next += rest;
        }
        out.insert(out.begin(), digits[i]);
        ++fromRight;
    }
    return out;
}

} // namespace

std::optional<std::string> formatNumber(std::string_view value, const NUMBERFMT &format)
{
    if (format.NumDigits > 9 || format.LeadingZero > 1 || format.NegativeOrder > 4 ||
        (format.Grouping > 9 && format.Grouping != 32) || !format.lpDecimalSep ||
        !format.lpThousandSep)
        return std::nullopt;

    bool negative = !value.empty() && value[0] == '-';
    if (negative)
        value.remove_prefix(1);
    std::string whole, fraction;
    bool point = false;
    for (char c : value) {
        if (c == '.' && !point)
            point = true;
        else if (c >= '0' && c <= '9')
            (point ? fraction : whole).push_back(c);
        else
            return std::nullopt;
    }
    if (whole.empty() && fraction.empty())
        return std::nullopt;

    // Round half away from zero on the decimal digits themselves.
    const std::size_t digits = format.NumDigits;
    bool roundUp = fraction.size() > digits && fraction[digits] >= '5';
    fraction.resize(digits, '0');
    std::string all = whole + fraction;
    if (roundUp) {
        std::size_t i = all.size();
        while (i > 0 && all[i - 1] == '9')
            all[--i] = '0';
        if (i == 0)
            all.insert(all.begin(), '1');
        else
            ++all[i - 1];
    }
    whole = all.substr(0, all.size() - digits);
    fraction = all.substr(all.size() - digits);

    std::size_t nonZero = whole.find_first_not_of('0');
    whole = nonZero == std::string::npos ? std::string() : whole.substr(nonZero);
    if (whole.empty() && fraction.find_first_not_of('0') == std::string::npos)
        negative = false; // no minus sign on a value that rounds to zero
    if (whole.empty() && format.LeadingZero == 1)
        whole = "0";

    std::string text = group(whole, format.Grouping, format.lpThousandSep);
    if (digits > 0)
        text += format.lpDecimalSep + fraction;
    if (!negative)
        return text;
    switch (format.NegativeOrder) {
    case 0:
        return "(" + text + ")";
    case 1:
        return "-" + text;
    case 2:
        return "- " + text;
    case 3:
        return text + "-";
    default:
        return text + " -";
    }
}

} // namespace telvane::nls

int GetNumberFormat(LCID locale, DWORD flags, const char *value, const NUMBERFMT *format,
                    char *number, int cchNumber)
{
    if (!value || cchNumber < 0 || (cchNumber > 0 && !number) || (format && flags != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<std::string> text;
    if (format) {
        text = telvane::nls::formatNumber(value, *format);
    } else {
        auto data = telvane::nls::localeData(locale);
        if (data) {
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
