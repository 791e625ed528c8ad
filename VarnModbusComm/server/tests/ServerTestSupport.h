#pragma once
// What the server process tests share: registration of the binaries, the server's
// processes, a line of simulated devices and the question whether a port is free.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ModbusSimulator.h"
#include "ServerProcesses.h"
#include "TestEnv.h"
#include "ISerialPort.h"
#include "IModbusComm.h"

namespace modbus_server_test {

using Clock = std::chrono::steady_clock;
using telvane::com::ComPtr;

inline std::string serverPath()
{
    return telvane::test::serverPath("VarnModbusComm");
}

// The server, its proxy/stub library and the serial component, in this test's store.
inline void registerBinaries()
{
    ASSERT_TRUE(telvane::test::registerBinary("VarnModbusComm"));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnModbusCommPS.so"));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnSerial.so"));
}

// Our own server processes: its executable, started under this test's runtime folder.
inline std::vector<pid_t> serverPids()
{
    return telvane::test::serverPids("VarnModbusComm");
}

inline bool waitForNoServer(std::chrono::seconds limit)
{
    return telvane::test::waitForNoServer("VarnModbusComm", limit);
}

inline ComPtr<IModbusComm> createComm()
{
    ComPtr<IModbusComm> comm;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER,
                                     IID_IModbusComm, comm.putVoid()));
    return comm;
}

// Whether this process can open the port itself (the server holds it exclusively).
inline bool portIsFree(USHORT port)
{
    ComPtr<ISerialPort2> serial;
    if (FAILED(CoCreateInstance(CLSID_CoSerialPort, nullptr, CLSCTX_INPROC_SERVER, IID_ISerialPort2,
                                serial.putVoid())))
        return false;
    // Releasing the port object closes the port.
    return SUCCEEDED(serial->Open(port));
}

// The simulator sees a master's close a moment after it happened.
inline bool waitForPortFree(USHORT port, std::chrono::seconds limit)
{
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (portIsFree(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

constexpr UINT kBaud = 115200;

// A controller at 1 and an instrument at 2 (small transfer method), with free holding
// registers 40001-40040 and file 3 of the given size on the controller.
inline telvane::sim::SimConfig lineConfig(std::size_t fileBytes = 3000)
{
    telvane::sim::SimConfig c;
    c.line.baud = kBaud;
    c.line.silenceFloorMs = 5;
    telvane::sim::DeviceConfig controller;
    controller.address = 1;
    controller.controller = true;
    controller.instrumentId = 28;
    controller.manufacturerId = 7;
    controller.versionX100 = 1050;
    controller.location = "Pump house north";
    controller.serialNumber = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    controller.registers[1] = 0;
    for (std::uint32_t n = 40001; n <= 40040; ++n)
        controller.registers[n] = 0;
    std::vector<std::uint8_t> content(fileBytes);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    controller.files[3] = content;
    telvane::sim::DeviceConfig instrument;
    instrument.address = 2;
    instrument.instrumentId = 15;
    instrument.versionX100 = 104;
    // Writes go by file records: the simulator's large-write reply is not the server's.
    instrument.method = telvane::sim::TransferMethod::Small;
    c.devices = {controller, instrument};
    return c;
}

} // namespace modbus_server_test
