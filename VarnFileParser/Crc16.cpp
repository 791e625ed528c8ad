#include "Crc16.h"

#include <array>

namespace {

// kTables[0] is the byte table; kTables[k] advances a byte k more zero bytes, so four bytes
// are taken with four independent look-ups (slicing by four).
using Tables = std::array<std::array<USHORT, 256>, 4>;

constexpr Tables makeTables()
{
    Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        t[0][i] = static_cast<USHORT>(crc);
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<USHORT>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}
constexpr Tables kTables = makeTables();

} // namespace

USHORT UpdateCrc16(const BYTE *bytes, std::size_t count, USHORT crc, bool restart)
{
    if (restart)
        crc = 0xFFFF;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const unsigned x = crc ^ (bytes[i] | (unsigned(bytes[i + 1]) << 8));
        crc = static_cast<USHORT>(kTables[3][x & 0xFF] ^ kTables[2][x >> 8] ^
                                  kTables[1][bytes[i + 2]] ^ kTables[0][bytes[i + 3]]);
    }
    for (; i < count; ++i)
        crc = static_cast<USHORT>((crc >> 8) ^ kTables[0][(crc ^ bytes[i]) & 0xFF]);
    return crc;
}
