#include "Crc16.h"

#include <array>

namespace {
constexpr std::array<USHORT, 256> makeTable()
{
    std::array<USHORT, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        table[i] = static_cast<USHORT>(crc);
    }
    return table;
}
constexpr auto kTable = makeTable();
} // namespace

USHORT UpdateCrc16(const BYTE *bytes, std::size_t count, USHORT crc, bool restart)
{
    if (restart)
        crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<USHORT>((crc >> 8) ^ kTable[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}
