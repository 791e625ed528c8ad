/*
 * Formats result codes as hexadecimal text and builds log entries by chaining appends on the
 * shared client; only LogModbusCode ends and flushes its entry.
 */
#include "ModbusLog.h"

#include <cstdio>

std::string ModbusCodeText(HRESULT hr)
{
    char code[16];
    std::snprintf(code, sizeof(code), "0x%8x", static_cast<UINT>(hr));
    return code;
}

void LogModbusCode(CDebugLogClient &log, const char *text, HRESULT hr)
{
    log.AppendText(text).AppendText(ModbusCodeText(hr).c_str()).EndEntry(kLogFlush);
}

CDebugLogClient &LogModbusFile(CDebugLogClient &log, const char *text, USHORT usDevAddr,
                               USHORT usFileNum)
{
    return log.AppendText(text).AppendUInt(usDevAddr).AppendText(" File#:").AppendUInt(usFileNum);
}
