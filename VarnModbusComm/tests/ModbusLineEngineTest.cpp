// The request engine and the shared connections over a real pty, against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "SimLineFixture.h"
#include "ISerialPort.h"
#include "ModbusEngine.h"

using namespace modbus_test;
using telvane::com::TaskMem;

namespace {

class ModbusLineEngineTest : public SimLineTest {
protected:
    // Builds the simulator setup the engine tests read and write: coils 1 to 3 and 20 to 29,
    // discrete inputs 10001 and 10002, input register 30001 and holding registers from 40001.
    // Registers 40010 to 40012 and the coils at 20 to 29 start at zero, so the writes below are
    // seen to land. devices[0], addressed as 1 in the tests, gets a 300-byte file 3; devices[1],
    // addressed as 2, uses the small method with a 101-byte file 3.
    static telvane::sim::SimConfig config(ModbusMsgFormat framing)
    {
        telvane::sim::SimConfig c = defaultConfig(framing);
        auto &regs = c.devices[0].registers;
        regs[1] = 1;
        regs[2] = 0;
        regs[3] = 1;
        regs[10001] = 0;
        regs[10002] = 1;
        regs[30001] = 0x1357;
        regs[40001] = 0x2468;
        regs[40002] = 0x0001;
        regs[40003] = 0x0002;
        regs[40010] = 0;
        regs[40011] = 0;
        regs[40012] = 0;
        for (std::uint32_t coil = 20; coil < 30; ++coil)
            regs[coil] = 0;
        c.devices[0].files[3] = std::vector<std::uint8_t>(300, 0x5A);
        c.devices[1].method = telvane::sim::TransferMethod::Small;
        // An odd size, so the small method's register padding shows up in the download size
        // checked in EveryFunctionCodeOnTheLine.
        c.devices[1].files[3] = std::vector<std::uint8_t>(101, 0xA5);
        return c;
    }
};

} // namespace

TEST_P(ModbusLineEngineTest, EveryFunctionCodeOnTheLine)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    // The port number is needed to look up the connection that core opened.
    USHORT com = static_cast<USHORT>(sim->comNumber());

    // Starts at 9 rather than 0 or 1, so a read that never fills it cannot pass the check.
    BYTE bit = 9;
    EXPECT_EQ(S_OK, core->ReadBit(1, 1, &bit));
    EXPECT_EQ(1, bit);
    EXPECT_EQ(S_OK, core->ReadBit(1, 10002, &bit));
    EXPECT_EQ(1, bit);
    SHORT s = 0;
    EXPECT_EQ(S_OK, core->ReadShort(1, 30001, &s));
    EXPECT_EQ(0x1357, s);
    EXPECT_EQ(S_OK, core->ReadShort(1, 40001, &s));
    EXPECT_EQ(0x2468, s);
    EXPECT_EQ(S_OK, core->WriteBit(1, 2, 1));
    EXPECT_EQ(1, sim->value(1, 2));
    EXPECT_EQ(S_OK, core->WriteShort(1, 40010, 0x1234));
    EXPECT_EQ(0x1234, sim->value(1, 40010));
    // The 32-bit value spans two registers with the low word first: 0x12345678 puts 0x5678 at
    // 40011 and 0x1234 at 40012.
    EXPECT_EQ(S_OK, core->WriteInt(1, 40011, 0x12345678));
    EXPECT_EQ(0x5678, sim->value(1, 40011));
    EXPECT_EQ(0x1234, sim->value(1, 40012));
    SlaveIdInfo info{};
    EXPECT_EQ(S_OK, core->ReadVarnStdSlaveId(1, &info));
    // The slave-id reply carries instrument id 28, which the check reads back.
    EXPECT_EQ(28, info.m_usInstId);

    // A second user of the same port writes several coils through its own engine.
    CIOConnection *shared = CIOConnection::FindSerialConnection(com);
    // The lookup must find core's open port, and the count of 1 shows that no second connection
    // was made.
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(1u, CIOConnection::ConnectionCount());
    CDebugLogClient log(LogClientVariant::Full);
    // This engine has its own log and clock but sends over core's connection.
    CModbusEngine engine(ModbusSystemClock(), log);
    // The engine gets the framing of the line under test, so its coil frame is the one the
    // simulator expects.
    engine.Settings().framing = GetParam();
    auto msg = std::make_unique<CModbusMsg>();
    const BYTE coils[10] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
    ASSERT_EQ(S_OK, msg->InitWriteCoils(1, 20, 10, coils));
    // The engine takes ownership of the message through the moved unique_ptr.
    engine.ReplaceMessage(std::move(msg));
    EXPECT_EQ(S_OK, engine.ProcessMessage(shared));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(coils[i], sim->value(1, 20 + i)) << i;
    // Gives back the connection obtained from FindSerialConnection.
    shared->Release();

    // Files by both methods: 65 and 66 on the large device, 20 and 21 on the small one.
    for (USHORT dev : {2, 1}) {
        UINT size = 0;
        TaskMem<BYTE> data;
        ASSERT_EQ(S_OK, core->ReadFile(dev, 3, &size, data.put())) << dev;
        // Device 1 returns its 300 bytes as they are; device 2's 101 bytes come back as 102,
        // because the small method counts whole registers.
        EXPECT_EQ(dev == 1 ? 300u : 102u, size) << dev;
        std::vector<BYTE> upload(33, 0x3C);
        EXPECT_EQ(S_OK, core->WriteFile(dev, 8, 33, upload.data())) << dev;
    }

    // Every request the simulator logged must have passed its checks ("ok"), and the set gathers
    // the function codes seen across the whole test.
    std::set<int> functions;
    for (const auto &r : sim->requestLog()) {
        EXPECT_EQ("ok", r.check) << r.line();
        functions.insert(r.function);
    }
    // Between them, the calls above must have used each of these codes: the bit and register reads
    // and writes, slave id (17), record transfer (20, 21) and block transfer (65, 66).
    for (int fc : {1, 2, 3, 4, 5, 6, 15, 16, 17, 20, 21, 65, 66})
        EXPECT_TRUE(functions.count(fc)) << "function " << fc;
}

TEST_P(ModbusLineEngineTest, CorruptReplyIsRecoveredByARetry)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    // With one retry, the reply corrupted by the fault is followed by one honest reply. That gives
    // one retry counted and two requests logged.
    ASSERT_EQ(S_OK, core->SetRetry(1));
    ASSERT_TRUE(sim->injectFault("corrupt=next:1"));
    SHORT s = 0;
    EXPECT_EQ(S_OK, core->ReadShort(1, 40001, &s));
    EXPECT_EQ(0x2468, s);
    USHORT retries = 0;
    EXPECT_EQ(S_OK, core->GetCurMsgNumRetries(&retries));
    EXPECT_EQ(1, retries);
    EXPECT_EQ(2u, sim->requestLog().size());
}

TEST_P(ModbusLineEngineTest, LyingByteCountFailsInsteadOfPassingZeros)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    // With the default retry setting, a reply whose byte count does not match its data fails the
    // read, and no buffer is handed back.
    ASSERT_TRUE(sim->injectFault("byte-count=next:1"));
    TaskMem<BYTE> block;
    EXPECT_EQ(E_FAIL, core->ReadBlock(1, 40001, 3, block.put()));
    EXPECT_FALSE(block);

    // With a retry the second, honest reply is taken.
    ASSERT_EQ(S_OK, core->SetRetry(1));
    ASSERT_TRUE(sim->injectFault("byte-count=next:1"));
    ASSERT_EQ(S_OK, core->ReadBlock(1, 40001, 3, block.put()));
    // The three registers 0x2468, 0x0001 and 0x0002 come back big-endian, two bytes each.
    EXPECT_EQ((std::vector<BYTE>{0x24, 0x68, 0x00, 0x01, 0x00, 0x02}),
              std::vector<BYTE>(block.get(), block.get() + 6));
}

TEST_P(ModbusLineEngineTest, FailedReadNamesItsStep)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    // A 100 ms time-out keeps the dropped-reply case short.
    ASSERT_EQ(S_OK, core->SetReadTimeOut(100));
    // Each fault is paired with the step and cause that LastFailure must report for it. Each fault
    // hits only the next reply, so the read after it succeeds.
    const struct {
        const char *fault;
        ModbusStep step;
        HRESULT cause;
    } cases[] = {
        {"drop=next:1", ModbusStep::Reply, SERIAL_E_READ_TIMEOUT},
        {"corrupt=next:1", ModbusStep::Checksum, MBAPI_E_RESPONSE_CRC},
        {"exception:6=next:1", ModbusStep::Exception, MBAPI_E_RESPONSE_EXCEPTION},
        {"byte-count=next:1", ModbusStep::Content, MBAPI_E_RESPONSE_FORMATTING},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(sim->injectFault(c.fault)) << c.fault;
        SHORT s = 0;
        EXPECT_EQ(E_FAIL, core->ReadShort(1, 40001, &s)) << c.fault;
        ModbusFailure f = core->LastFailure();
        EXPECT_EQ(c.step, f.step) << c.fault << ": " << ModbusStepName(f.step);
        EXPECT_EQ(c.cause, f.cause) << c.fault;
        // The line is sound again, and a success clears the step.
        EXPECT_EQ(S_OK, core->ReadShort(1, 40001, &s)) << c.fault;
        EXPECT_EQ(ModbusStep::None, core->LastFailure().step) << c.fault;
    }
}

TEST_P(ModbusLineEngineTest, TwoObjectsShareThePortUntilTheLastCloses)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    USHORT com = static_cast<USHORT>(sim->comNumber());
    // A second object opens the port that core already holds.
    CModbusCore second;
    // Other settings are not applied to a shared port.
    ASSERT_EQ(S_OK, second.OpenSerial(com, 9600, 7, 2, 2, GetParam()));
    EXPECT_EQ(1u, CIOConnection::ConnectionCount());
    // The same object opening the port a second time is refused.
    EXPECT_EQ(MBCOMM_E_ALREADY_OPEN, second.OpenSerial(com, 9600, 8, 0, 1, GetParam()));

    // Closing core does not close the port while second still uses it. core loses its connection,
    // while the count stays at 1.
    ASSERT_EQ(S_OK, core->Close());
    SHORT s = 0;
    EXPECT_EQ(S_OK, second.ReadShort(1, 40001, &s));
    EXPECT_EQ(MBCOMM_E_NO_CONNECTION, core->ReadShort(1, 40001, &s));
    EXPECT_EQ(1u, CIOConnection::ConnectionCount());
    ASSERT_EQ(S_OK, second.Close());
    // The last user's close brings the count to zero.
    EXPECT_EQ(0u, CIOConnection::ConnectionCount());

    // Closed for real: it can be opened again.
    ASSERT_EQ(S_OK, core->OpenSerial(com, kBaud, 8, 0, 1, GetParam()));
    EXPECT_EQ(S_OK, core->ReadShort(1, 40001, &s));
}

// Objects that open one port at the same moment all share one connection: the port is
// opened once, and none of them is turned away by the exclusive open of another.
TEST_P(ModbusLineEngineTest, ObjectsOpeningOnePortAtOnceAllShareIt)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    const USHORT com = static_cast<USHORT>(sim->comNumber());
    // core's connection is closed first, so each round starts with the port not open.
    ASSERT_EQ(S_OK, core->Close());
    constexpr int kRounds = 100, kObjects = 4;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<CModbusCore>> cores;
        for (int i = 0; i < kObjects; ++i)
            cores.push_back(std::make_unique<CModbusCore>());
        std::vector<HRESULT> results(kObjects, E_FAIL);
        // Each thread counts itself in and spins until all four have arrived, so the OpenSerial
        // calls race as closely as possible.
        std::atomic<int> ready{0};
        std::vector<std::thread> openers;
        for (int i = 0; i < kObjects; ++i)
            openers.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kObjects)
                    std::this_thread::yield();
                results[i] = cores[i]->OpenSerial(com, kBaud, 8, 0, 1, GetParam());
            });
        for (auto &t : openers)
            t.join();
        // Failures are added up over all rounds and checked once at the end, so every round still
        // runs.
        refused += int(
            std::count_if(results.begin(), results.end(), [](HRESULT hr) { return hr != S_OK; }));
        EXPECT_EQ(1u, CIOConnection::ConnectionCount()) << "round " << round;
        // Destroying the objects must close the shared connection before the next round opens it
        // again.
        cores.clear();
        ASSERT_EQ(0u, CIOConnection::ConnectionCount()) << "round " << round;
    }
    EXPECT_EQ(0, refused) << "of " << kRounds * kObjects << " opens";
    // The port the last round shared is whole again for a new user.
    ASSERT_EQ(S_OK, core->OpenSerial(com, kBaud, 8, 0, 1, GetParam()));
    SHORT s = 0;
    EXPECT_EQ(S_OK, core->ReadShort(1, 40001, &s));
}

// Runs every test of the suite once with RTU and once with ASCII framing, with names made by
// framingLabel.
INSTANTIATE_TEST_SUITE_P(Framings, ModbusLineEngineTest,
                         ::testing::Values(e_mbMsg_RTU, e_mbMsg_ASCII), framingLabel);
