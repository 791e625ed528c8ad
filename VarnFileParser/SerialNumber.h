#pragma once
// The header's serial number (six bytes, shown as 12 upper-case hex digits) as three
// 16-bit words: word i holds bytes 2i (low) and 2i + 1 (high).

#include <array>
#include <string>

#include "com/Types.h"

std::array<USHORT, 3> PackSerialNumber(const std::string &text);
std::string UnpackSerialNumber(const std::array<USHORT, 3> &words);
