#include "Crc16.h"

#include <array>

namespace {

// kTables[0] is the byte table; kTables[k] advances a byte k more zero bytes, so sixteen bytes
// are taken with sixteen independent look-ups (slicing by sixteen).
constexpr std::size_t kSlice = 16;
using Tables = std::array<std::array<USHORT, 256>, kSlice>;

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
    for (; i + kSlice <= count; i += kSlice) {
        const BYTE *b = bytes + i;
        const unsigned x = crc ^ (b[0] | (unsigned(b[1]) << 8));
        // Spelt out: compilers leave a loop here rolled up.
        crc = static_cast<USHORT>((kTables[15][x & 0xFF] ^ kTables[14][x >> 8] ^ kTables[13][b[2]] ^
                                   kTables[12][b[3]] ^ kTables[11][b[4]] ^ kTables[10][b[5]]) ^
                                  (kTables[9][b[6]] ^ kTables[8][b[7]] ^ kTables[7][b[8]] ^
                                   kTables[6][b[9]] ^ kTables[5][b[10]]) ^
                                  (kTables[4][b[11]] ^ kTables[3][b[12]] ^ kTables[2][b[13]] ^
                                   kTables[1][b[14]] ^ kTables[0][b[15]]));
    }
    for (; i < count; ++i)
        crc = static_cast<USHORT>((crc >> 8) ^ kTables[0][(crc ^ bytes[i]) & 0xFF]);
    return crc;
}
