#pragma once
// A fixed server stamp: thread 0xF20 writing at 09:05:07.045 on 14 March 2005.

#include "LogStamp.h"

inline LogStamp serverTestStamp()
{
    return LogStamp{0xF20, LogTime{2005, 3, 14, 9, 5, 7, 45}};
}

inline const char *const kServerHeader = "00000F20 - Time: 03/14/2005 09:05:07:45\r\n";
