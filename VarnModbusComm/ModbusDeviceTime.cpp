/*
 * Converts between the device's second count, taken from 2000-01-01 00:00 local standard time, and
 * calendar fields. Both directions anchor on epoch2000, which mktime builds with daylight time
 * forced off. Each direction then applies a one-hour step chosen by localtime_r's daylight flag,
 * so results follow the process's TZ.
 */
#include "ModbusDeviceTime.h"

#include <ctime>

#include "com/HResult.h"

namespace {

bool standardInstant(int year, int month, int day, int hour, int minute, int second,
                     std::time_t *out)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // With tm_isdst set to 0, mktime reads the fields as standard time even on a summer date.
    tm.tm_isdst = 0;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return false;
    *out = t;
    return true;
}

std::time_t epoch2000()
{
    std::time_t t = 0;
    // If mktime fails, t stays 0, so the epoch comes out as 0.
    standardInstant(2000, 1, 1, 0, 0, 0, &t);
    return t;
}

bool isDst(std::time_t t, bool *dst)
{
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return false;
    *dst = tm.tm_isdst > 0;
    return true;
}

} // namespace

DeviceTimeFields DeviceSecondsToLocal(INT seconds)
{
    const DeviceTimeFields invalid{0, 0, 0, 65535, 65535, 65535};
    std::time_t t = epoch2000() + static_cast<std::time_t>(seconds);
    bool dst = false;
    if (!isDst(t, &dst))
        return invalid;
    // Both checks together add an hour only when t is in daylight time and t plus one hour is not;
    // deeper in summer the hour is added and then removed again.
    if (dst)
        t += 3600;
    // Every field comes from one instant: the hour taken an hour earlier in summer
    // would otherwise sit on the next day's date in the hour before midnight.
    if (!isDst(t, &dst))
        return invalid;
    if (dst)
        t -= 3600;
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return invalid;
    return DeviceTimeFields{
        static_cast<USHORT>(tm.tm_year + 1900), static_cast<USHORT>(tm.tm_mon + 1),
        static_cast<USHORT>(tm.tm_mday),        static_cast<USHORT>(tm.tm_hour),
        static_cast<USHORT>(tm.tm_min),         static_cast<USHORT>(tm.tm_sec)};
}

HRESULT LocalToDeviceSeconds(const DeviceTimeFields &f, UINT *seconds)
{
    if (!seconds)
        return E_POINTER;
    // Day 31 passes for every month, and mktime then normalizes it, so April 31 becomes May 1.
    if (f.year < 1970 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 ||
        f.minute > 59 || f.second > 59)
        return E_UNEXPECTED;
    std::time_t t = 0;
    if (!standardInstant(f.year, f.month, f.day, f.hour, f.minute, f.second, &t))
        return E_UNEXPECTED;
    bool dst = false;
    if (!isDst(t, &dst))
        return E_UNEXPECTED;
    LONGLONG count = LONGLONG(t) - LONGLONG(epoch2000()) + (dst ? 3600 : 0);
    *seconds = static_cast<UINT>(count);
    return S_OK;
}
