#pragma once
// Number formatting as the platform does it: a plain decimal text ("-123.456")
// rounded to a number of decimals, with the given separators, grouping and
// negative-number order.

#include <optional>
#include <string>
#include <string_view>

#include "nls/Locale.h"

struct NUMBERFMT {
    UINT NumDigits;
    UINT LeadingZero;
    UINT Grouping; // 0-9: groups of that many digits (0: none); 32: 3 then 2
    const char *lpDecimalSep;
    const char *lpThousandSep;
    UINT NegativeOrder; // 0 (1.1), 1 -1.1, 2 - 1.1, 3 1.1-, 4 1.1 -
};

// value: digits, at most one ".", an optional leading "-". format null: the locale's
// separators, leading zero and negative order, 2 decimals and groups of 3.
// Returns the characters written including the NUL (the room needed when cchNumber is 0),
// 0 on failure (ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER).
int GetNumberFormat(LCID locale, DWORD flags, const char *value, const NUMBERFMT *format,
                    char *number, int cchNumber);

namespace telvane::nls {

// The formatted text, or none when the value is not a plain decimal text or the format is
// out of range.
std::optional<std::string> formatNumber(std::string_view value, const NUMBERFMT &format);
// The same into out, without a NUL; returns its length, or none when formatNumber gives none
// or the text does not fit in capacity.
std::optional<std::size_t> formatNumberTo(std::string_view value, const NUMBERFMT &format,
                                          char *out, std::size_t capacity);
// The layout half of the formatting, for digits already rounded: whole digits (leading zeros
// allowed, possibly none) and exactly NumDigits decimals; separators, leading zero, grouping
// and the negative order as formatNumber applies them.
std::optional<std::size_t> layOutNumber(bool negative, std::string_view wholeDigits,
                                        std::string_view fractionDigits, const NUMBERFMT &format,
                                        char *out, std::size_t capacity);

} // namespace telvane::nls
