/*
 * Fixture for tests that run a CModbusCore against a ModbusSimulator on a pty, parameterised on
 * RTU or ASCII framing. startLine starts the simulator, builds the core on the given clock or the
 * fixture's fast-poll clock, opens it on the simulator's COM number and sets a 500 ms read
 * time-out. TearDown destroys the core before stopping the simulator. SameBytes and requestBytes
 * compare recorded requests whatever the framing, and ReadyTimeOutSetting scopes the registry
 * value that new core objects read.
 */
#pragma once
// A simulated device line on a real pty, and a server core opened on it through the
// serial port component.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "FastPollClock.h"
#include "ModbusSimulator.h"
#include "TestEnv.h"
#include "ModbusCore.h"
#include "ModbusSettings.h"
#include "registry/Registry.h"

namespace modbus_test {

// Equal length and bytes; a failure names the first offset that differs, not every byte.
inline ::testing::AssertionResult SameBytes(const std::vector<std::uint8_t> &want,
                                            const std::vector<std::uint8_t> &got)
{
    // Sizes are compared first, so mismatch never reads past the end of got.
    if (want.size() != got.size())
        return ::testing::AssertionFailure()
               << "size " << got.size() << ", expected " << want.size();
    auto diff = std::mismatch(want.begin(), want.end(), got.begin());
    if (diff.first != want.end())
        return ::testing::AssertionFailure()
               << "differs from offset " << (diff.first - want.begin());
    return ::testing::AssertionSuccess();
}

inline telvane::sim::Framing simFraming(ModbusMsgFormat f)
{
    // Every format other than ASCII is run as RTU.
    return f == e_mbMsg_ASCII ? telvane::sim::Framing::Ascii : telvane::sim::Framing::Rtu;
}

inline const char *framingLabel(const ::testing::TestParamInfo<ModbusMsgFormat> &info)
{
    return info.param == e_mbMsg_ASCII ? "Ascii" : "Rtu";
}

class SimLineTest : public ::testing::TestWithParam<ModbusMsgFormat> {
public:
    static void SetUpTestSuite()
    {
        // Runs once per suite, before any core or port object is created.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_TRUE(telvane::test::registerBinary("libVarnSerial.so"));
    }

protected:
    static constexpr UINT kBaud = 115200;

    // One controller at 1 that answers the gateway map, an instrument at 2.
    static telvane::sim::SimConfig defaultConfig(ModbusMsgFormat framing)
    {
        telvane::sim::SimConfig c;
        c.line.framing = simFraming(framing);
        c.line.baud = kBaud;
        c.line.silenceFloorMs = 5;
        telvane::sim::DeviceConfig controller;
        controller.address = 1;
        controller.controller = true;
        controller.instrumentId = 28;
        telvane::sim::DeviceConfig instrument;
        instrument.address = 2;
        instrument.instrumentId = 28;
        c.devices = {controller, instrument};
        return c;
    }

    void startLine(telvane::sim::SimConfig config, IModbusClock *clock = nullptr)
    {
        sim = std::make_unique<telvane::sim::ModbusSimulator>(std::move(config));
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        // The clock must outlive the core. fastClock is declared before core, so it is destroyed
        // after it.
        core = std::make_unique<CModbusCore>(clock ? *clock : fastClock);
        ASSERT_EQ(S_OK, core->OpenSerial(static_cast<USHORT>(sim->comNumber()), kBaud, 8, 0, 1,
                                         GetParam()));
        ASSERT_EQ(S_OK, core->SetReadTimeOut(500));
    }

    void TearDown() override
    {
        // The core goes first so that its port closes while the pty still exists.
        core.reset();
        if (sim)
            sim->stop();
    }

    // A request as RTU bytes without its CRC, whatever the framing.
    std::vector<BYTE> requestBytes(const telvane::sim::RequestRecord &r) const
    {
        std::vector<BYTE> b = r.request;
        // ASCII frames are a colon, hex pairs, two LRC digits and CR LF. For ":0103FC\r\n" the
        // loop takes "01" and "03" and stops before the LRC.
        if (GetParam() == e_mbMsg_ASCII) {
            std::string text(b.begin(), b.end());
            b.clear();
            for (std::size_t i = 1; i + 4 < text.size(); i += 2)
                b.push_back(static_cast<BYTE>(std::stoul(text.substr(i, 2), nullptr, 16)));
        } else if (b.size() >= 2) {
            // For RTU the two CRC bytes are dropped; a frame shorter than two bytes is kept as it
            // is.
            b.resize(b.size() - 2);
        }
        return b;
    }

    CFastPollClock fastClock;
    std::unique_ptr<telvane::sim::ModbusSimulator> sim;
    std::unique_ptr<CModbusCore> core;
};

// Sets "Xfer Ready Timeout ms" for the objects constructed while it lives.
class ReadyTimeOutSetting {
public:
    // The value stays in the registry until the destructor runs, so every object constructed in
    // between reads it.
    explicit ReadyTimeOutSetting(DWORD ms)
    {
        CRegKey key;
        key.Create(HKEY_LOCAL_MACHINE, "Software\\Varn\\ModbusProtocolServer");
        key.SetDWORDValue("Xfer Ready Timeout ms", ms);
    }
    ~ReadyTimeOutSetting()
    {
        CRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, "Software\\Varn\\ModbusProtocolServer") == ERROR_SUCCESS)
            key.DeleteValue("Xfer Ready Timeout ms");
        // Objects built meanwhile have already copied the value into the process-wide setting, so
        // it is set back to 6000 as well.
        ModbusXferReadyTimeoutMs().store(6000);
    }
};

} // namespace modbus_test
