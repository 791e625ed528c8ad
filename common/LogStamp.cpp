#include "LogStamp.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

DWORD CurrentThreadId()
{
    // A thread's id never changes: asked of the kernel once per thread.
    static thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

// Every entry asks for the time: the broken-down local time is kept per thread for the
// second it belongs to, since local time changes offset only on a whole second.
LogTime CurrentLocalTime()
{
    using namespace std::chrono;
    auto now = system_clock::now();
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    static thread_local std::time_t cachedSecs = -1;
    static thread_local std::tm cached{};
    if (secs != cachedSecs) {
        std::tm tm{};
        localtime_r(&secs, &tm);
        cached = tm;
        cachedSecs = secs;
    }
    LogTime t;
    t.year = cached.tm_year + 1900;
    t.month = cached.tm_mon + 1;
    t.day = cached.tm_mday;
    t.hour = cached.tm_hour;
    t.minute = cached.tm_min;
    t.second = cached.tm_sec;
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

namespace {

// The thread id, the label and seven fields of up to ten digits with their separators.
constexpr std::size_t kLongestStamp = 8 + 3 + 6 + 7 * 10 + 6 + 1;

// "%0*d" (pad '0') or "%*d" (pad ' ') of a value that is not negative.
char *putDecimal(char *p, int v, int width, char pad)
{
    char digits[12];
    int n = 0;
    unsigned u = static_cast<unsigned>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    for (int i = n; i < width; ++i)
        *p++ = pad;
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

} // namespace

// Written by hand: this runs for every entry, and printf's parsing is most of its cost.
// Negative fields (never from a clock) take the printf road.
std::size_t FormatLogStamp(char *buf, std::size_t size, const LogStamp &stamp, bool timeLabel)
{
    const LogTime &t = stamp.time;
    const int fields[] = {t.month, t.day, t.year, t.hour, t.minute, t.second, t.millisecond};
    bool plain = true;
    for (int f : fields)
        plain = plain && f >= 0;
    if (!plain || size < kLongestStamp) {
        int n = std::snprintf(buf, size,
                              timeLabel ? "%08X - Time: %02d/%02d/%4d %02d:%02d:%02d:%02d"
                                        : "%08X - %02d/%02d/%4d %02d:%02d:%02d:%02d",
                              static_cast<unsigned>(stamp.threadId), t.month, t.day, t.year, t.hour,
                              t.minute, t.second, t.millisecond);
        if (n < 0 || size == 0)
            return 0;
        return std::size_t(n) < size ? std::size_t(n) : size - 1;
    }
    static const char kHex[] = "0123456789ABCDEF";
    char *p = buf;
    for (int shift = 28; shift >= 0; shift -= 4)
        *p++ = kHex[(stamp.threadId >> shift) & 0xF];
    std::memcpy(p, " - ", 3);
    p += 3;
    if (timeLabel) {
        std::memcpy(p, "Time: ", 6);
        p += 6;
    }
    p = putDecimal(p, t.month, 2, '0');
    *p++ = '/';
    p = putDecimal(p, t.day, 2, '0');
    *p++ = '/';
    p = putDecimal(p, t.year, 4, ' ');
    *p++ = ' ';
    p = putDecimal(p, t.hour, 2, '0');
    *p++ = ':';
    p = putDecimal(p, t.minute, 2, '0');
    *p++ = ':';
    p = putDecimal(p, t.second, 2, '0');
    *p++ = ':';
    p = putDecimal(p, t.millisecond, 2, '0');
    *p = '\0';
    return std::size_t(p - buf);
}

std::string FormatThreadId(DWORD threadId)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(threadId));
    return buf;
}
