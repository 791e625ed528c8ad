#pragma once
// The server's settings under HKLM "Software\Varn\ModbusProtocolServer" (REG_DWORD).

#include <atomic>

#include "com/Types.h"

struct ModbusTimeOuts {
    ULONG readMs = 1000;
    ULONG writeMs = 10000;
};

// Reads the key: the time-outs of a new object, and the process-wide transfer-ready
// time-out (stored into ModbusXferReadyTimeoutMs). A missing key or value keeps the default.
ModbusTimeOuts ReadModbusSettings();

// "Xfer Ready Timeout ms": one value for the whole process, rewritten by every new
// object while transfers of other objects read it.
std::atomic<ULONG> &ModbusXferReadyTimeoutMs();
