#pragma once
// The block the main program's log client writes when it opens a log: where the
// program lives, its versions, the time, the size limit and the machine.

#include <string>

#include "LogStamp.h"

std::string FormatStartHeader(ULONG maxSizeMB, const LogTime &now);
