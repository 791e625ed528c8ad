#pragma once
// A line with one simulated RZ500 (address 1, serial number 12 34 56 78 9A BC), and the
// binaries of the Modbus server and the logger registered in this test's store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "ModbusSimulator.h"
#include "com/Com.h"
#include "TestEnv.h"

inline void registerServers()
{
    // The servers this process starts need not outlive it by the full idle time.
    setenv("TELVANE_SERVER_IDLE_MS", "300", 0);
    for (const char *binary : {"VarnModbusComm", "libVarnModbusCommPS.so", "libVarnSerial.so",
                               "VarnMsgLogger", "libVarnMsgLoggerPS.so"})
        ASSERT_TRUE(telvane::test::registerBinary(binary)) << binary;
    // S_FALSE: an earlier suite of this program joined the apartment already.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
}

// guard: what register 49848 must hold for the serial registers to be written.
inline telvane::sim::SimConfig rz500Line(std::optional<std::uint16_t> guard)
{
    telvane::sim::SimConfig c;
    c.line.baud = 115200;
    c.line.silenceFloorMs = 5;
    telvane::sim::DeviceConfig rz500;
    rz500.address = 1;
    rz500.controller = true;
    rz500.manufacturerId = 0;
    rz500.instrumentId = 15;
    rz500.serialNumber = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    rz500.serialGuard = guard;
    c.devices = {rz500};
    return c;
}
