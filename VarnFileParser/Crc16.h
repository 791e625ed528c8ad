#pragma once
// CRC-16/MODBUS (0x8005 reflected, no final XOR), as the log's header and blocks carry it.

#include <cstddef>

#include "com/Types.h"

// Continues `crc` over the bytes; restart first sets the register to 0xFFFF.
USHORT UpdateCrc16(const BYTE *bytes, std::size_t count, USHORT crc, bool restart);
