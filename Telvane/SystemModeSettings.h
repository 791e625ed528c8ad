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

// What a typed password is checked against: the default when nothing is stored, else the
// stored hash string ("telvane-reg password" writes it). A stored value that is no hash
// string (clear text, another type) opens nothing.
struct SystemPassword {
    enum class Kind { Default, Stored };
    Kind kind = Kind::Default;
    std::string hash;
};

// "System Password" (REG_SZ); a missing key or value gives the default.
SystemPassword LoadSystemPassword();
// Exact and case-sensitive. A stored value that is not a hash string matches nothing, and
// the first such refusal of the process is said on stderr, without the value.
bool SystemPasswordMatches(const SystemPassword &expected, const std::string &typed);
// "Serial Number Guard" (REG_DWORD, 0..65535); a missing, mistyped or larger value
// gives the default.
USHORT LoadSerialGuard();
