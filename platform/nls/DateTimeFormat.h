#pragma once
// Date and time formatting as the platform does it, from pictures such as
// "M/d/yyyy" and "h:mm:ss tt" (quoted text in single quotes, '' for a quote).

#include <optional>
#include <string>
#include <string_view>

#include "nls/Locale.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// flags 0 only. time null: the current local time. format null: the locale's short date
// (GetDateFormat) or time format (GetTimeFormat). Returns the characters written including
// the NUL (the room needed when cch is 0), 0 on failure (ERROR_INVALID_PARAMETER for an
// invalid date or time or locale, ERROR_INSUFFICIENT_BUFFER).
int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME *date, const char *format, char *out,
                  int cch);
int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME *time, const char *format, char *out,
                  int cch);

namespace telvane::nls {

// None when the date or time is not valid (years 1601 to 30827).
std::optional<std::string> formatDate(const LocaleData &locale, const SYSTEMTIME &date,
                                      std::string_view picture);
std::optional<std::string> formatTime(const LocaleData &locale, const SYSTEMTIME &time,
                                      std::string_view picture);

// The same texts appended to out; false (and nothing appended) when the date or time is
// not valid.
bool appendDate(std::string &out, const LocaleData &locale, const SYSTEMTIME &date,
                std::string_view picture);
bool appendTime(std::string &out, const LocaleData &locale, const SYSTEMTIME &time,
                std::string_view picture);

// The local calendar time of a count of seconds under TZ; none when it has no such time.
std::optional<SYSTEMTIME> localSystemTime(LONGLONG seconds);

// localSystemTime for many counts in a row: the zone is asked twice per hour of them, and the
// rest is arithmetic. Hours where the offset changes, or that hold a leap second, are asked
// count by count.
class LocalTimeCache {
public:
    std::optional<SYSTEMTIME> localSystemTime(LONGLONG seconds);

private:
    bool m_known = false;
    bool m_uniform = false;
    LONGLONG m_hour = 0;
    LONGLONG m_offset = 0;
    bool m_dayKnown = false;
    LONGLONG m_dayStart = 0; // local count of the day's first second
    std::optional<SYSTEMTIME> m_day;
};

} // namespace telvane::nls
