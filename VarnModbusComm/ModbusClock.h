#pragma once
// The one place the Modbus server takes time from: a monotonic tick count and a
// sleep. Tests install a virtual clock so that long waits cost nothing.

#include "com/Types.h"

class IModbusClock {
public:
    // Milliseconds of a monotonic clock.
    virtual ULONGLONG TickMs() = 0;
    virtual void SleepMs(ULONG ms) = 0;

protected:
    ~IModbusClock() = default;
};

// The steady clock and a real sleep.
IModbusClock &ModbusSystemClock();
