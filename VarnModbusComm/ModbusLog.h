#pragma once
// Log entry pieces the Modbus master and its file transfer share.

#include <string>

#include "DebugLogClient.h"

// A result code as the log shows it.
std::string ModbusCodeText(HRESULT hr);

// text and the code, as one entry.
void LogModbusCode(CDebugLogClient &log, const char *text, HRESULT hr);
// text, the device and " File#:" with the file; the caller ends the entry.
CDebugLogClient &LogModbusFile(CDebugLogClient &log, const char *text, USHORT usDevAddr,
                               USHORT usFileNum);
