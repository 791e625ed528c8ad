/*
 * Sets the process time zone and turns local calendar fields into instants and back, so a test's
 * moments depend only on the zone it chose; call setTimeZone before the other two.
 */
#pragma once
// Local calendar times for the tests that set their own time zone.

#include <cstdlib>
#include <ctime>
#include <string>

inline void setTimeZone(const char *zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

inline std::time_t localMoment(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 leaves it to mktime to decide whether daylight saving applies on that date, so a July
    // moment in a summer-time zone still lands on the wall-clock hour given.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

inline std::string localText(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}
