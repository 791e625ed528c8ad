#pragma once
// Reading and writing an RZ500's serial number. The controller takes the three serial
// registers only while its guard register holds the guard value. Each call runs on a
// thread of its own while the calling thread waits (on the user-interface thread the
// window keeps painting), since a refused write lasts the whole write time-out.

#include <array>
#include <string>

#include "IModbusComm.h"

inline constexpr USHORT kSerialGuardReg = 49848;
inline constexpr USHORT kSerialNumberReg = 49993; // three registers

// The server's "%02X %02X %02X %02X %02X %02X" text, trimmed.
HRESULT ReadSerialNumberText(IModbusComm &comm, USHORT devAddr, std::string *text);

// The guard, the three words when the guard was taken (their results are not looked
// at: the serial number read back afterwards tells), then 0 into the guard register in
// any case. Returns the guard write's result.
HRESULT WriteSerialNumber(IModbusComm &comm, USHORT devAddr, USHORT guard,
                          const std::array<USHORT, 3> &words);
