#pragma once
// Reference frames for tests, computed bit by bit (independently of the table-driven
// code under test).

#include <cstdio>
#include <string>
#include <vector>

#include "com/Types.h"

namespace modbus_test {

inline USHORT bitwiseCrc(const std::vector<BYTE> &b)
{
    unsigned crc = 0xFFFF;
    for (BYTE x : b) {
        crc ^= x;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<USHORT>(crc);
}

// An RTU frame: the bytes and their CRC, low byte first.
inline std::vector<BYTE> rtu(std::vector<BYTE> b)
{
    USHORT crc = bitwiseCrc(b);
    b.push_back(static_cast<BYTE>(crc & 0xFF));
    b.push_back(static_cast<BYTE>(crc >> 8));
    return b;
}

// An ASCII frame of the bytes (no CRC): ':', hex pairs, LRC, CR LF.
inline std::string ascii(const std::vector<BYTE> &b)
{
    std::string s = ":";
    unsigned sum = 0;
    char hex[3];
    for (BYTE x : b) {
        std::snprintf(hex, sizeof(hex), "%02X", x);
        s += hex;
        sum += x;
    }
    std::snprintf(hex, sizeof(hex), "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    s += hex;
    s += "\r\n";
    return s;
}

inline std::vector<BYTE> bytesOf(const std::string &s)
{
    return {s.begin(), s.end()};
}

} // namespace modbus_test
