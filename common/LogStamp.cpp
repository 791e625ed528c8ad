#include "LogStamp.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

DWORD CurrentThreadId()
{
    // A thread's id never changes: asked of the kernel once per thread.
    static thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

LogTime CurrentLocalTime()
{
    using namespace std::chrono;
    auto now = system_clock::now();
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    LogTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

LogStamp CurrentLogStamp()
{
    return LogStamp{CurrentThreadId(), CurrentLocalTime()};
}

namespace {
constexpr const char *kTimeFormat = "%02d/%02d/%4d %02d:%02d:%02d:%02d";
}

std::string FormatLogTime(const LogTime &t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, kTimeFormat, t.month, t.day, t.year, t.hour, t.minute, t.second,
                  t.millisecond);
    return buf;
}

std::size_t FormatLogStamp(char *buf, std::size_t size, const LogStamp &stamp, bool timeLabel)
{
    const LogTime &t = stamp.time;
    int n = std::snprintf(buf, size,
                          timeLabel ? "%08X - Time: %02d/%02d/%4d %02d:%02d:%02d:%02d"
                                    : "%08X - %02d/%02d/%4d %02d:%02d:%02d:%02d",
                          static_cast<unsigned>(stamp.threadId), t.month, t.day, t.year, t.hour,
                          t.minute, t.second, t.millisecond);
    if (n < 0 || size == 0)
        return 0;
    return std::size_t(n) < size ? std::size_t(n) : size - 1;
}

std::string FormatThreadId(DWORD threadId)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(threadId));
    return buf;
}
