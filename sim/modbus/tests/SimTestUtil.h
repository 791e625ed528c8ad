#pragma once
// Helpers shared by the simulator's tests: frames written as hex text.

#include "SimConfig.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::sim::test {

// "01 03 00 00" -> bytes; ASCII frames are given as text and taken as they are.
inline std::vector<std::uint8_t> hex(std::string_view text)
{
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::vector<std::uint8_t> text(std::string_view s)
{
    return {s.begin(), s.end()};
}

// Unit 1, the controller, with a few registers, coils and a 30000-byte file 5 (byte i
// holds i & 0xFF); unit 2, an instrument.
inline SimConfig twoDeviceLine(Framing framing = Framing::Rtu)
{
    SimConfig c;
    c.line.framing = framing;
    DeviceConfig controller;
    controller.address = 1;
    controller.controller = true;
    controller.manufacturerId = 3;
    controller.instrumentId = 28;
    controller.versionX100 = 215;
    controller.templateVersion = 2;
    controller.maxResponseTime = 10;
    controller.registers[40001] = 0x1234;
    controller.registers[40002] = 0x5678;
    controller.registers[30001] = 0x0042;
    for (std::uint32_t coil = 1; coil <= 10; ++coil)
        controller.registers[coil] = (coil == 1 || coil == 3) ? 1 : 0;
    std::vector<std::uint8_t> big(30000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i & 0xFF);
    controller.files[5] = big;
    c.devices.push_back(controller);
    DeviceConfig instrument;
    instrument.address = 2;
    instrument.instrumentId = 15;
    instrument.registers[40001] = 0;
    c.devices.push_back(instrument);
    return c;
}

} // namespace telvane::sim::test

#include "Checksum.h"

namespace telvane::sim::test {

// Address and PDU with their CRC appended (low byte first).
inline std::vector<std::uint8_t> rtu(std::vector<std::uint8_t> adu)
{
    std::uint16_t crc = crc16(adu);
    adu.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    adu.push_back(static_cast<std::uint8_t>(crc >> 8));
    return adu;
}

} // namespace telvane::sim::test
