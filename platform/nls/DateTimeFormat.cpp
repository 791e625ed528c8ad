/*
 * Formats SYSTEMTIME dates and times from picture strings, and turns seconds since 1970 into local
 * calendar fields. `expand` walks a picture, copies quoted and other text, and hands each run of a
 * format letter to a callback. `appendDate` and `appendTime` use that callback to write numbers,
 * names and markers, and `formatDate` and `formatTime` wrap them. `GetDateFormat` and
 * `GetTimeFormat` check arguments, default to the current local time and the locale's picture, and
 * copy the result out, returning the size needed when `cch` is 0. `LocalTimeCache` skips repeated
 * `localtime_r` calls by caching one hour's offset and one day's fields.
 */
#include "nls/DateTimeFormat.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "com/HResult.h"

namespace telvane::nls {

namespace {

const char *const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
const char *const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};

bool isLeap(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(unsigned y, unsigned m)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `m` must be 1 to 12; `validDate` checks the month before calling this. Worked case: 2000 is
    // a leap year because it divides by 400, 1900 is not, so February gets 29 days only in 2000.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool validDate(const SYSTEMTIME &t)
{
    // The month test comes before the day test, so `daysInMonth` never indexes outside its table.
    // The year range is the same one `civilTime` and `localSystemTime` enforce.
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth);
}

bool validTime(const SYSTEMTIME &t)
{
    // `wDayOfWeek` is not checked, here or in `validDate`; `appendDate` computes the weekday from
    // the date itself.
    return t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999;
}

// 0 = Sunday (Sakamoto's method).
unsigned dayOfWeek(unsigned y, unsigned m, unsigned d)
{
    static const unsigned offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3)
        y -= 1;
    // January and February count as part of the year before. Trace for 2000-01-01: y is 1999, and
    // 1999+499-19+4+0+1 = 2484. 2484 % 7 is 6, which is Saturday.
    return (y + y / 4 - y / 100 + y / 400 + offsets[m - 1] + d) % 7;
}

// Decimal digits, at least `width` of them.
void appendNumber(std::string &out, unsigned value, std::size_t width)
{
    // Ten digits cover any 32-bit value, and padding stops at 12 characters. For example, value 7
    // with width 2 writes "07".
    char digits[12];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < width && n < sizeof digits)
        digits[n++] = '0';
    while (n > 0)
        out.push_back(digits[--n]);
}

// Walks a picture: runs of one letter go to `field`, quoted text and anything else is copied.
template <class Field>
void expand(std::string &out, std::string_view picture, std::string_view letters, Field field)
{
    for (std::size_t i = 0; i < picture.size();) {
        char c = picture[i];
        // Inside quotes, two quotes in a row give one literal quote. A quote with no closing quote
        // copies the rest of the picture.
        if (c == '\'') {
            ++i;
            while (i < picture.size()) {
                if (picture[i] == '\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                        out.push_back('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out.push_back(picture[i++]);
            }
            continue;
        }
        bool letter = false;
        for (char l : letters)
            letter |= l == c;
        if (letter) {
            // The run is all repeats of the same letter, so "ddMM" makes two calls, ('d', 2) and
            // ('M', 2).
            std::size_t run = 1;
            while (i + run < picture.size() && picture[i + run] == c)
                ++run;
            field(c, run);
            i += run;
            continue;
        }
        out.push_back(c);
        ++i;
    }
}

} // namespace

bool appendDate(std::string &out, const LocaleData &, const SYSTEMTIME &date,
                std::string_view picture)
{
    if (!validDate(date))
        return false;
    expand(out, picture, "dMyg", [&](char c, std::size_t run) {
        switch (c) {
        case 'd':
            // One or two letters give the number at that width. Three give the first three letters
            // of the name ("Sat"), and four or more give the full name. Names come from the fixed
            // lists above; the locale is not consulted.
            if (run <= 2) {
                appendNumber(out, date.wDay, run);
            } else {
                std::string_view name = kDays[dayOfWeek(date.wYear, date.wMonth, date.wDay)];
                out += run == 3 ? name.substr(0, 3) : name;
            }
            break;
        case 'M':
            if (run <= 2) {
                appendNumber(out, date.wMonth, run);
            } else {
                std::string_view name = kMonths[date.wMonth - 1];
                out += run == 3 ? name.substr(0, 3) : name;
            }
            break;
        case 'y':
            // Runs of 1 or 2 keep only the last two digits: 2005 gives "5" or "05". Three or more
            // letters always give a width of 4.
            if (run <= 2)
                appendNumber(out, date.wYear % 100, run);
            else
                appendNumber(out, date.wYear, 4);
            break;
        // Any run of 'g' writes the same era text.
        default: // era
            out += "A.D.";
        }
    });
    return true;
}

bool appendTime(std::string &out, const LocaleData &locale, const SYSTEMTIME &time,
                std::string_view picture)
{
    if (!validTime(time))
        return false;
    expand(out, picture, "hHmst", [&](char c, std::size_t run) {
        // Runs longer than two still pad to two digits.
        std::size_t width = run >= 2 ? 2 : 1;
        switch (c) {
        case 'h':
            // Hours 0 and 12 both show as 12; hour 13 shows as 1.
            appendNumber(out, time.wHour % 12 == 0 ? 12 : time.wHour % 12, width);
            break;
        case 'H':
            appendNumber(out, time.wHour, width);
            break;
        case 'm':
            appendNumber(out, time.wMinute, width);
            break;
        case 's':
            appendNumber(out, time.wSecond, width);
            break;
        default: {
            // A single 't' writes the first character of the marker, and a longer run writes the
            // whole marker.
            const std::string &marker = time.wHour < 12 ? locale.am : locale.pm;
            out += run >= 2 ? std::string_view(marker) : std::string_view(marker).substr(0, 1);
        }
        }
    });
    return true;
}

std::optional<std::string> formatDate(const LocaleData &locale, const SYSTEMTIME &date,
                                      std::string_view picture)
{
    std::string text;
    if (!appendDate(text, locale, date, picture))
        return std::nullopt;
    return text;
}

std::optional<std::string> formatTime(const LocaleData &locale, const SYSTEMTIME &time,
                                      std::string_view picture)
{
    std::string text;
    if (!appendTime(text, locale, time, picture))
        return std::nullopt;
    return text;
}

namespace {

// A count this far from 1970 (some 34,800 years) has no year a SYSTEMTIME holds in any zone;
// below it, the hour and offset arithmetic stays far inside 64 bits.
bool beyondEveryYear(LONGLONG seconds)
{
    constexpr LONGLONG kLimit = LONGLONG(1) << 40;
    return seconds <= -kLimit || seconds >= kLimit;
}

// Calendar fields of a count of seconds since 1970-01-01 00:00:00 without a zone; none
// outside the years a SYSTEMTIME may hold.
std::optional<SYSTEMTIME> civilTime(LONGLONG seconds)
{
    // Division rounds toward minus infinity, so -1 gives day -1 and second 86399.
    LONGLONG days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    LONGLONG secondOfDay = seconds - days * 86400;
    // Days to year, month and day in the proleptic Gregorian calendar (H. Hinnant's method).
    const LONGLONG z = days + 719468;
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const LONGLONG doe = z - era * 146097;
    // Trace for 0: z is 719468, era 4, doe 135080, yoe 369, doy 306, mp 10. That gives day 1,
    // month 1 and year 369+1600+1, which is 1970-01-01.
    const LONGLONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const LONGLONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const LONGLONG mp = (5 * doy + 2) / 153;
    const LONGLONG day = doy - (153 * mp + 2) / 5 + 1;
    const LONGLONG month = mp < 10 ? mp + 3 : mp - 9;
    const LONGLONG year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1601 || year > 30827)
        return std::nullopt;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    // `days % 7` can be as low as -6, so adding 11 keeps the value positive. Day 0 gives 4 and day
    // -1 gives 3.
    st.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    st.wHour = static_cast<WORD>(secondOfDay / 3600);
    st.wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    st.wSecond = static_cast<WORD>(secondOfDay % 60);
    return st;
}

bool sameFields(const std::optional<SYSTEMTIME> &x, const std::optional<SYSTEMTIME> &y)
{
    // Two empty values count as equal. Milliseconds are not compared; neither converter sets them.
    if (!x || !y)
        return !x && !y;
    const SYSTEMTIME &a = *x, &b = *y;
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay &&
           a.wDayOfWeek == b.wDayOfWeek && a.wHour == b.wHour && a.wMinute == b.wMinute &&
           a.wSecond == b.wSecond;
}

} // namespace

std::optional<SYSTEMTIME> LocalTimeCache::localSystemTime(LONGLONG seconds)
{
    if (beyondEveryYear(seconds))
        return std::nullopt;
    // Rounds the hour down for negative counts too, the same way days are found above.
    const LONGLONG hour = seconds >= 0 ? seconds / 3600 : -((-seconds + 3599) / 3600);
    if (!m_known || hour != m_hour) {
        // The hour's offset holds for all of it when both its ends read the same offset
        // and match the calendar of the shifted count (no change of offset, no leap second).
        m_known = true;
        m_hour = hour;
        m_uniform = false;
        // Both ends of the hour must agree with the generic conversion; otherwise `m_uniform`
        // stays false and every call in this hour uses `localtime_r`.
        const LONGLONG first = hour * 3600, last = first + 3599;
        std::time_t t = static_cast<std::time_t>(first);
        std::tm a{}, b{};
        if (localtime_r(&t, &a)) {
            t = static_cast<std::time_t>(last);
            if (localtime_r(&t, &b) && a.tm_gmtoff == b.tm_gmtoff) {
                m_offset = static_cast<LONGLONG>(a.tm_gmtoff);
                m_uniform =
                    sameFields(telvane::nls::localSystemTime(first), civilTime(first + m_offset)) &&
                    sameFields(telvane::nls::localSystemTime(last), civilTime(last + m_offset));
            }
        }
    }
    if (!m_uniform)
        return telvane::nls::localSystemTime(seconds);
    // The day's fields stay while the count stays in the same local day.
    const LONGLONG local = seconds + m_offset;
    // The cached day is checked against the local count, not the hour, so it survives moving to a
    // new hour or a new offset as long as the shifted count stays in that day.
    if (!m_dayKnown || local < m_dayStart || local >= m_dayStart + 86400) {
        m_day = civilTime(local);
        m_dayKnown = true;
        // Rounds down to a multiple of 86400: 90000 becomes 86400 and -1 becomes -86400.
        m_dayStart = local - (local % 86400 + 86400) % 86400;
    }
    // A year out of range is cached as empty too, so later calls in that day return nothing
    // without converting again.
    if (!m_day)
        return std::nullopt;
    SYSTEMTIME st = *m_day;
    const auto secondOfDay = static_cast<DWORD>(local - m_dayStart);
    st.wHour = static_cast<WORD>(secondOfDay / 3600);
    st.wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    st.wSecond = static_cast<WORD>(secondOfDay % 60);
    return st;
}

std::optional<SYSTEMTIME> localSystemTime(LONGLONG seconds)
{
    if (beyondEveryYear(seconds))
        return std::nullopt;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return std::nullopt;
    // The sum is done in long long so a huge `tm_year` cannot overflow int.
    long long year = static_cast<long long>(tm.tm_year) + 1900;
    if (year < 1601 || year > 30827)
        return std::nullopt;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    // A leap second of 60 is clamped to 59, the largest second `validTime` accepts.
    st.wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    return st;
}

} // namespace telvane::nls

namespace {

SYSTEMTIME nowLocal()
{
    auto st = telvane::nls::localSystemTime(static_cast<LONGLONG>(std::time(nullptr)));
    // If the current time cannot be converted, a fixed value is used instead.
    return st ? *st : SYSTEMTIME{2000, 1, 6, 1, 0, 0, 0, 0};
}

int copyOut(const std::optional<std::string> &text, char *out, int cch)
{
    // A failed format reports an invalid parameter.
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int needed = static_cast<int>(text->size()) + 1;
    // With `cch` 0 nothing is written, and the size needed, including the terminator, comes back.
    // The same count is returned after a successful copy: "1/2/2000" gives 9.
    if (cch == 0)
        return needed;
    if (cch < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, text->c_str(), text->size() + 1);
    return needed;
}

template <class Format>
int formatWith(LCID locale, DWORD flags, const SYSTEMTIME *when, const char *picture, char *out,
               int cch, std::string telvane::nls::LocaleData::*defaultPicture, Format format)
{
    // Errors are an unknown locale, any nonzero flags, a negative `cch`, or a nonzero `cch` with
    // no buffer.
    auto data = telvane::nls::localeData(locale);
    if (!data || flags != 0 || cch < 0 || (cch > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The date formatter checks only the date fields and the time formatter only the time fields,
    // so the other half of `*when` is ignored.
    SYSTEMTIME t = when ? *when : nowLocal();
    std::string_view pic =
        picture ? std::string_view(picture) : std::string_view((*data).*defaultPicture);
    return copyOut(format(*data, t, pic), out, cch);
}

} // namespace

int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME *date, const char *format, char *out,
                  int cch)
{
    return formatWith(locale, flags, date, format, out, cch, &telvane::nls::LocaleData::shortDate,
                      telvane::nls::formatDate);
}

int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME *time, const char *format, char *out,
                  int cch)
{
    return formatWith(locale, flags, time, format, out, cch, &telvane::nls::LocaleData::timeFormat,
                      telvane::nls::formatTime);
}
