#pragma once
// The locale of one export: English, or the user's default locale when the
// registry value "Locale Default" (HKLM\Software\Varn\Language) says so. The value
// is written back when the export ends.

#include <array>
#include <cstdint>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/Types.h"
#include "nls/Nls.h"

// A double truncated toward zero to a 16-bit integer, saturating at the ends of the range;
// none for NaN and infinities.
inline std::optional<SHORT> TruncateToShort(double value)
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

class CExportLocale {
public:
    CExportLocale();
    ~CExportLocale();
    CExportLocale(const CExportLocale &) = delete;
    CExportLocale &operator=(const CExportLocale &) = delete;

    // Short date, a blank, time; a part that cannot be formatted is empty.
    std::string DateTimeText(LONGLONG seconds) const;
    // Rounded to 9 decimals with the locale's separators; empty when it cannot be formatted.
    std::string NumberText(double value) const;
    std::string NumberText(SHORT value) const;
    std::string NumberText(LONG value) const;
    // The same texts appended to out.
    void AppendDateTime(std::string &out, LONGLONG seconds) const;
    void AppendNumber(std::string &out, double value) const;
    void AppendNumber(std::string &out, SHORT value) const;

    // The export's inner loop. The date and time text in its two parts, to be joined by a
    // blank; valid until the next call.
    struct DateTimeParts {
        std::string_view date;
        std::string_view time;
    };
    DateTimeParts DateTime(LONGLONG seconds) const;
    // The number text written at out, which has room for kMaxNumberText characters; returns
    // its length.
    static constexpr std::size_t kMaxNumberText = 63; // the platform's buffer, less the NUL
    std::size_t WriteNumber(char *out, double value) const;
    std::size_t WriteNumber(char *out, SHORT value) const;
    const std::string &ListSeparator() const { return m_listSeparator; }
    // False when a date, time or number text may hold a character that XML must escape.
    bool PlainTexts() const { return m_plainTexts; }
    LCID Locale() const { return m_locale; }

private:
    std::size_t WriteFormatted(char *out, std::string_view plain) const;
    std::size_t LayOut(char *out, bool negative, std::uint64_t whole, std::uint32_t fraction) const;
    DateTimeParts DateTimeOutsideTheHour(LONGLONG seconds) const;
    const std::string &TimeOfDayText(std::size_t secondOfDay) const;

    static constexpr unsigned kSecondsPerHour = 3600;
    mutable telvane::nls::LocalTimeCache m_clock;
    mutable SYSTEMTIME m_date{}; // the day of m_dateText
    mutable bool m_dateValid = false;
    mutable std::string m_dateText;
    // The hour of the last time looked up, when its clock runs on evenly in one day: a time
    // in it is the day's date and the time of day at its offset from the hour's start.
    mutable bool m_hourKnown = false;
    mutable LONGLONG m_hourStart = 0;
    mutable std::size_t m_hourSecondOfDay = 0;    // of the hour's start
    mutable std::vector<std::string> m_timeOfDay; // by second of the day, made when first met
    mutable std::vector<bool> m_timeOfDayMade;
    bool m_plainTexts = true;

    LCID m_locale = LANG_ENGLISH;
    telvane::nls::LocaleData m_data;
    std::string m_decimal;
    std::string m_thousand;
    NUMBERFMT m_format{};
    // The layout of m_format taken apart: the texts around a negative number's digits.
    // Each piece is copied whole, 8 bytes at a time, and the text goes on after its size.
    struct Piece {
        std::array<char, 8> text{};
        std::size_t size = 0;
    };
    bool m_layoutValid = false;
    Piece m_negativeBefore;
    Piece m_negativeAfter;
    Piece m_decimalPiece;
    std::string m_listSeparator = ",";
};
