#pragma once
// Two values of the program's key that only an administrator sets: the password of the
// system configuration mode and the guard value an RZ500 wants in its guard register
// before it takes a new serial number. Neither is ever written by the program.

#include <string>

#include "com/Types.h"

inline constexpr const char *kSystemPasswordValue = "System Password";
inline constexpr const char *kSerialGuardValue = "Serial Number Guard";
inline constexpr const char *kDefaultSystemPassword = "QZLU";
inline constexpr USHORT kDefaultSerialGuard = 0x5AA5;

// "System Password" (REG_SZ); a missing or unreadable value gives the default.
std::string LoadSystemPassword();
// "Serial Number Guard" (REG_DWORD, 0..65535); a missing, mistyped or larger value
// gives the default.
USHORT LoadSerialGuard();
