#include "DateTimeFormat.h"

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
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool validDate(const SYSTEMTIME &t)
{
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth);
}

bool validTime(const SYSTEMTIME &t)
{
    return t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999;
}

// 0 = Sunday (Sakamoto's method).
unsigned dayOfWeek(unsigned y, unsigned m, unsigned d)
{
    static const unsigned offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3)
        y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + offsets[m - 1] + d) % 7;
}

std::string number(unsigned value, std::size_t width)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", static_cast<int>(width), value);
    return text;
}

// Walks a picture: runs of one letter go to `field`, quoted text and anything else is copied.
template <class Field>
std::string expand(std::string_view picture, const char *letters, Field field)
{
    std::string out;
    for (std::size_t i = 0; i < picture.size();) {
        char c = picture[i];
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
        if (std::strchr(letters, c) && c != '\0') {
            std::size_t run = 1;
            while (i + run < picture.size() && picture[i + run] == c)
                ++run;
            out += field(c, run);
            i += run;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

} // namespace

std::optional<std::string> formatDate(const LocaleData &, const SYSTEMTIME &date,
                                      std::string_view picture)
{
    if (!validDate(date))
        return std::nullopt;
    return expand(picture, "dMyg", [&](char c, std::size_t run) -> std::string {
        switch (c) {
        case 'd':
            if (run <= 2)
                return number(date.wDay, run);
            {
                std::string name = kDays[dayOfWeek(date.wYear, date.wMonth, date.wDay)];
                return run == 3 ? name.substr(0, 3) : name;
            }
        case 'M':
            if (run <= 2)
                return number(date.wMonth, run);
            return run == 3 ? std::string(kMonths[date.wMonth - 1]).substr(0, 3)
                            : kMonths[date.wMonth - 1];
        case 'y':
            if (run <= 2)
                return number(date.wYear % 100, run);
            return number(date.wYear, 4);
        default: // era
            return "A.D.";
        }
    });
}

std::optional<std::string> formatTime(const LocaleData &locale, const SYSTEMTIME &time,
                                      std::string_view picture)
{
    if (!validTime(time))
        return std::nullopt;
    return expand(picture, "hHmst", [&](char c, std::size_t run) -> std::string {
        std::size_t width = run >= 2 ? 2 : 1;
        switch (c) {
        case 'h':
            return number(time.wHour % 12 == 0 ? 12 : time.wHour % 12, width);
        case 'H':
            return number(time.wHour, width);
        case 'm':
            return number(time.wMinute, width);
        case 's':
            return number(time.wSecond, width);
        default: {
            const std::string &marker = time.wHour < 12 ? locale.am : locale.pm;
            return run >= 2 ? marker : marker.substr(0, 1);
        }
        }
    });
}

std::optional<SYSTEMTIME> localSystemTime(LONGLONG seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return std::nullopt;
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
    st.wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    return st;
}

} // namespace telvane::nls

namespace {

SYSTEMTIME nowLocal()
{
    auto st = telvane::nls::localSystemTime(static_cast<LONGLONG>(std::time(nullptr)));
    return st ? *st : SYSTEMTIME{2000, 1, 6, 1, 0, 0, 0, 0};
}

int copyOut(const std::optional<std::string> &text, char *out, int cch)
{
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int needed = static_cast<int>(text->size()) + 1;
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
    auto data = telvane::nls::localeData(locale);
    if (!data || flags != 0 || cch < 0 || (cch > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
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
