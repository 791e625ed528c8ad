#pragma once
// Writing a new serial number into an RZ500: the controller takes the three serial
// registers only while its guard register holds the guard value.

#include <array>

#include "VarnModbusComm/IModbusComm.h"

inline constexpr USHORT kSerialGuardReg = 49848;
inline constexpr USHORT kSerialNumberReg = 49993; // three registers

// The guard, the three words when the guard was taken (their results are not looked
// at: the serial number read back afterwards tells), then 0 into the guard register in
// any case. Returns the guard write's result.
HRESULT WriteSerialNumber(IModbusComm &comm, USHORT devAddr, USHORT guard,
                          const std::array<USHORT, 3> &words);
