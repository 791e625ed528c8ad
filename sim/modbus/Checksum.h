#pragma once
// Checksums of the device side of the line, kept apart from the master's so that a
// fault in one cannot hide in the other.

#include <cstddef>
#include <cstdint>
#include <span>

namespace telvane::sim {

// CRC-16/MODBUS (reflected 0xA001, start 0xFFFF); goes on the wire low byte first.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);
// Two's complement of the byte sum, as carried by an ASCII frame.
std::uint8_t lrc(std::span<const std::uint8_t> bytes);

} // namespace telvane::sim
