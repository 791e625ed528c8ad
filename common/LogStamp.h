#pragma once
// The thread id and local time every debug-log entry carries.

#include <string>

#include "com/Types.h"

struct LogTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

struct LogStamp {
    DWORD threadId = 0;
    LogTime time;
};

// Where stamps come from; tests put a fixed clock and thread id here.
using LogStampSource = LogStamp (*)();

// The kernel's id of the calling thread (gettid).
DWORD CurrentThreadId();
LogTime CurrentLocalTime();
LogStamp CurrentLogStamp();

// "%02d/%02d/%4d %02d:%02d:%02d:%02d": month, day, year, hour, minute, second, milliseconds.
std::string FormatLogTime(const LogTime &t);
// "%08X"
std::string FormatThreadId(DWORD threadId);
// The thread id and time in one go into buf: "%08X - " with "Time: " when timeLabel is
// set, then the time as FormatLogTime writes it. The characters written (the text is
// cut to fit; buf holds a NUL after it).
std::size_t FormatLogStamp(char *buf, std::size_t size, const LogStamp &stamp, bool timeLabel);
