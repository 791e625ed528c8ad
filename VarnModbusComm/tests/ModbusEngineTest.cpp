// The request engine over a scripted transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "FrameOracle.h"
#include "ScriptedPort.h"
#include "ModbusCore.h"
#include "ModbusEngine.h"

using namespace modbus_test;
using telvane::com::ComPtr;

namespace {

// Fixture with one scripted port on a virtual clock, attached to one connection, and an engine set
// to RTU framing.
class ModbusEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port and engine share the virtual clock, so reply delays and the engine's waits advance
        // one time line.
        port->clock = &clock;
        conn = CIOConnection::CreateConnection();
        ASSERT_EQ(S_OK, conn->AttachPort(port.get()));
        engine.Settings().framing = e_mbMsg_RTU;
    }
    void TearDown() override
    {
        conn->Release();
        // Every lock of the port during the test must have been matched by an unlock.
        EXPECT_EQ(port->locks, port->unlocks);
    }

    // Reads one holding register at address 1 of device dev. ReplaceMessage hands the message to
    // the engine before it is processed.
    HRESULT readOne(USHORT dev = 1)
    {
        auto msg = std::make_unique<CModbusMsg>();
        EXPECT_EQ(S_OK, msg->InitReadHoldingRegs(dev, 1, 1));
        engine.ReplaceMessage(std::move(msg));
        return engine.ProcessMessage(conn);
    }
    // Writes 0x1234 to one register at address 1 of device dev.
    HRESULT writeOne(USHORT dev = 1)
    {
        auto msg = std::make_unique<CModbusMsg>();
        const USHORT value[1] = {0x1234};
        EXPECT_EQ(S_OK, msg->InitWriteRegs(dev, 1, 1, value));
        engine.ReplaceMessage(std::move(msg));
        return engine.ProcessMessage(conn);
    }

    CVirtualClock clock;
    CDebugLogClient log{LogClientVariant::Full};
    CModbusEngine engine{clock, log};
    ComPtr<CScriptedPort> port = CScriptedPort::make();
    CIOConnection *conn = nullptr;
};

// A seven-byte reply: device 1, function 3, two data bytes 0xAB 0xCD, then the CRC.
const std::vector<BYTE> kGoodRead = rtu({1, 3, 2, 0xAB, 0xCD});

} // namespace

// Two retries mean three sends and three purges. Statistics count one message with no read success
// and two retries, and no response is left loaded.
TEST_F(ModbusEngineTest, SilentDeviceGetsEveryRetryThenFails)
{
    engine.Settings().retries = 2;
    EXPECT_EQ(E_FAIL, readOne());
    EXPECT_EQ(3u, port->sent.size());
    EXPECT_EQ(3, port->purges);
    ModbusStatistics s = engine.Statistics();
    EXPECT_EQ(1u, s.totalMsgs);
    EXPECT_EQ(0u, s.readMsgs);
    EXPECT_EQ(0u, s.writeMsgs);
    EXPECT_EQ(2u, s.retriesSum);
    EXPECT_FALSE(engine.Message()->HasResponse());
}

TEST_F(ModbusEngineTest, CorruptReplyIsRecoveredByARetry)
{
    engine.Settings().retries = 1;
    std::vector<BYTE> corrupt = kGoodRead;
    // Flipping a bit of a data byte makes the CRC check fail. The scripted good reply then comes
    // on the retry.
    corrupt[3] ^= 0x40;
    port->replies = {{corrupt}, {kGoodRead}};
    EXPECT_EQ(S_OK, readOne());
    EXPECT_EQ(2u, port->sent.size());
    USHORT retries = 0;
    EXPECT_EQ(S_OK, engine.GetCurMsgNumRetries(&retries));
    EXPECT_EQ(1, retries);
    USHORT v = 0;
    EXPECT_EQ(S_OK, engine.Message()->ExtractUShort(1, &v));
    EXPECT_EQ(0xABCD, v);
}

TEST_F(ModbusEngineTest, ExceptionStopsWithoutRetry)
{
    engine.Settings().retries = 3;
    // Five bytes where seven were expected: they are the head of the reply, read first,
    // and nothing more is asked for.
    port->replies = {{rtu({1, 0x83, 2})}};
    EXPECT_EQ(E_FAIL, readOne());
    EXPECT_EQ(1u, port->sent.size());
    EXPECT_EQ(std::vector<ULONG>{5}, port->wanted);
    BYTE code = 0;
    const char *name = nullptr;
    EXPECT_EQ(S_OK, engine.GetLastExceptionCode(&code, &name));
    EXPECT_EQ(2, code);
    EXPECT_STREQ("Illegal Data Address", name);
    USHORT retries = 9;
    EXPECT_EQ(S_OK, engine.GetCurMsgNumRetries(&retries));
    // The exception ends the transaction, so no retry was used despite three allowed.
    EXPECT_EQ(0, retries);
}

TEST_F(ModbusEngineTest, PartialReplyThatLoadsIsDiscardedBeforeTheRetry)
{
    engine.Settings().retries = 1;
    // The port reports a failure although a whole reply arrived; it is not trusted, and the
    // retry's good reply must still load.
    port->replies = {{kGoodRead, SERIAL_E_READ_ERROR}, {rtu({1, 3, 2, 0x00, 0x07})}};
    EXPECT_EQ(S_OK, readOne());
    USHORT v = 0;
    EXPECT_EQ(S_OK, engine.Message()->ExtractUShort(1, &v));
    EXPECT_EQ(7, v);

    // With no retries, the reply paired with the read error leaves no response loaded.
    port->replies = {{kGoodRead, SERIAL_E_READ_ERROR}};
    engine.Settings().retries = 0;
    EXPECT_EQ(E_FAIL, readOne());
    EXPECT_FALSE(engine.Message()->HasResponse());
}

namespace {

// A request of the waits table and what it must come to.
enum class Kind { Read, Write, Block };
// One request in a timing case and its expected result, virtual-time cost and number of sends.
struct Step {
    Kind kind;
    BYTE unit;
    ULONG offset; // blocks only: the byte offset on the wire
    HRESULT result;
    ULONG costMs; // virtual time of the whole call
    std::size_t sends;
};

// Returned by a case's takes function when the device should send nothing.
constexpr ULONG kNoReply = ~ULONG(0);
constexpr USHORT kBlockBytes = 16;

// Byte i is offset + 3i + 1, truncated to a byte. Offset 0 gives 1, 4, 7 and offset 16 gives 17,
// 20, 23, so blocks at different offsets differ.
std::vector<BYTE> blockData(ULONG offset)
{
    std::vector<BYTE> d(kBlockBytes);
    for (USHORT i = 0; i < kBlockBytes; ++i)
        d[i] = static_cast<BYTE>(offset + 3 * i + 1);
    return d;
}

// The request's address, function and data, whatever the framing.
std::vector<BYTE> pduOf(ModbusMsgFormat framing, const std::vector<BYTE> &frame)
{
    // RTU drops the two CRC bytes. ASCII parses hex pairs from index 1 while i + 4 < size, which
    // stops before the LRC pair and CR LF. For n data bytes the frame has 2n + 5 characters, and
    // the last pair read starts at 2n - 1.
    if (framing == e_mbMsg_RTU)
        return {frame.begin(), frame.end() - 2};
    std::vector<BYTE> pdu;
    // ':', hex pairs, LRC, CR LF
    for (std::size_t i = 1; i + 4 < frame.size(); i += 2)
        pdu.push_back(static_cast<BYTE>(std::stoul(
            std::string(frame.begin() + std::ptrdiff_t(i), frame.begin() + std::ptrdiff_t(i + 2)),
            nullptr, 16)));
    return pdu;
}

// A register read gives 0x1234, a write its echo, a block read blockData of its offset.
std::vector<BYTE> answerOf(const std::vector<BYTE> &pdu)
{
    // Dispatches on the function byte of the PDU.
    switch (pdu[1]) {
    case 3:
        return {pdu[0], 3, 2, 0x12, 0x34};
    // The write reply echoes the address and quantity bytes of the request.
    case 16:
        return {pdu[0], 16, pdu[2], pdu[3], pdu[4], pdu[5]};
    // Any other function is answered as a block read. The offset comes from PDU bytes 4 to 7, high
    // byte first.
    default: {
        std::vector<BYTE> r = {pdu[0], pdu[1], static_cast<BYTE>(kBlockBytes)};
        const ULONG offset =
            (ULONG(pdu[4]) << 24) | (ULONG(pdu[5]) << 16) | (ULONG(pdu[6]) << 8) | pdu[7];
        for (BYTE b : blockData(offset))
            r.push_back(b);
        return r;
    }
    }
}

// Non-block requests report offset 0, which the takes functions use to tell block 0 apart.
ULONG offsetOf(const std::vector<BYTE> &pdu)
{
    return pdu[1] == 65
               ? (ULONG(pdu[4]) << 24) | (ULONG(pdu[5]) << 16) | (ULONG(pdu[6]) << 8) | pdu[7]
               : 0;
}

} // namespace

// Retries resend at once and absent devices cost one read time-out per attempt; only a
// request whose reply a late one could pass for waits for a quiet line, and no late reply is
// ever taken for another request's.
TEST(ModbusEngineWaits, EachRequestWaitsOnlyForWhatCouldPassForItsReply)
{
    // Block 0: its first request answered after 1500 ms, the second after 600; anything
    // else after 500.
    auto lateBlockZero = [](BYTE function, ULONG offset, int before) {
        // Function 65 at offset 0 takes 1500 ms the first time and 600 ms on the resend;
        // everything else takes 500 ms.
        if (function != 65 || offset != 0)
            return ULONG(500);
        return before == 0 ? ULONG(1500) : ULONG(600);
    };
    // One timing scenario: retry budget, units that never answer, reply delays, and the requests
    // to run in order.
    struct Case {
        const char *name;
        USHORT retries;
        std::vector<BYTE> absent;
        // How long the reply to a request takes (kNoReply: none comes), by its function,
        // its block offset and how often the same request went out before.
        std::function<ULONG(BYTE function, ULONG offset, int before)> takes;
        std::vector<Step> steps;
    } cases[] = {
        {"a reply dropped once: the retry costs one read time-out",
         1,
         {},
         [](BYTE, ULONG, int before) { return before == 0 ? kNoReply : 0; },
         {{Kind::Read, 1, 0, S_OK, 1000, 2}}},
        {"an absent unit with two retries costs three read time-outs",
         2,
         {7},
         nullptr,
         {{Kind::Read, 7, 0, E_FAIL, 3000, 3}}},
        {"two absent units in a row cost one read time-out each",
         0,
         {7, 8},
         nullptr,
         {{Kind::Read, 7, 0, E_FAIL, 1000, 1}, {Kind::Read, 8, 0, E_FAIL, 1000, 1}}},
        {"a write to an absent unit, then a read of it: no quiet wait",
         0,
         {7},
         nullptr,
         {{Kind::Write, 7, 0, E_FAIL, 600, 1}, {Kind::Read, 7, 0, E_FAIL, 1000, 1}}},
        // Block 0 is answered late, the retry takes that reply (the same question), and
        // the retry's own reply, its twin, comes after it: it would pass every check of
        // block 16, whose own reply comes later still.
        {"block N+1 after a block N that needed a retry waits for a quiet line",
         1,
         {},
         lateBlockZero,
         {{Kind::Block, 1, 0, S_OK, 1500, 2}, {Kind::Block, 1, 16, S_OK, 1600, 1}}},
        // The register read goes out at once; the twin comes first, fails its checks and
        // is let pass, and the retry takes the read's own reply.
        {"another request after a late twin is retried, never answered by it",
         1,
         {},
         lateBlockZero,
         {{Kind::Block, 1, 0, S_OK, 1500, 2}, {Kind::Read, 1, 0, S_OK, 500, 2}}},
        // Without retries the stray would fail the read: the line is let go quiet once (the
        // read's first reply passes with it) and the read is sent again.
        {"a stray frame meeting a request with no retry left costs a quiet line",
         0,
         {},
         [](BYTE function, ULONG, int) { return function == 3 ? ULONG(800) : ULONG(1500); },
         {{Kind::Block, 1, 0, E_FAIL, 1000, 1}, {Kind::Read, 1, 0, S_OK, 2600, 2}}},
    };
    // Each case runs under both framings, with a fresh clock, engine and port, so timing never
    // carries over between cases.
    for (ModbusMsgFormat framing : {e_mbMsg_RTU, e_mbMsg_ASCII}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(framing == e_mbMsg_RTU ? "RTU: " : "ASCII: ") + c.name);
            CVirtualClock clock;
            CDebugLogClient log{LogClientVariant::Full};
            CModbusEngine engine{clock, log};
            engine.Settings().framing = framing;
            engine.Settings().readTimeOutMs = 1000;
            engine.Settings().writeTimeOutMs = 600;
            engine.Settings().retries = c.retries;
            ComPtr<CScriptedPort> port = CScriptedPort::make();
            port->clock = &clock;
            // Counts earlier sends of the same PDU, so takes can tell a first request from its
            // resend.
            std::map<std::vector<BYTE>, int> sentBefore;
            port->device = [&](const std::vector<BYTE> &frame) -> ScriptedReply {
                const std::vector<BYTE> pdu = pduOf(framing, frame);
                const int before = sentBefore[pdu]++;
                // An absent unit gives an empty reply, that is, silence.
                if (std::find(c.absent.begin(), c.absent.end(), pdu[0]) != c.absent.end())
                    return {};
                const ULONG takes = c.takes ? c.takes(pdu[1], offsetOf(pdu), before) : 0;
                if (takes == kNoReply)
                    return {};
                const std::vector<BYTE> r = answerOf(pdu);
                // The answer is framed to match the line, with the case's delay as the reply time.
                return {framing == e_mbMsg_RTU ? rtu(r) : bytesOf(ascii(r)), S_OK, takes};
            };
            CIOConnection *conn = CIOConnection::CreateConnection();
            ASSERT_EQ(S_OK, conn->AttachPort(port.get()));
            for (const Step &step : c.steps) {
                auto msg = std::make_unique<CModbusMsg>();
                const USHORT value[1] = {0x1234};
                // Builds the request named by the step; a block read uses file 3 with kBlockBytes
                // bytes.
                ASSERT_EQ(S_OK, step.kind == Kind::Read ? msg->InitReadHoldingRegs(step.unit, 1, 1)
                                : step.kind == Kind::Write
                                    ? msg->InitWriteRegs(step.unit, 1, 1, value)
                                    : msg->InitReadLargeBlock(step.unit, 3, step.offset + 1,
                                                              kBlockBytes));
                engine.ReplaceMessage(std::move(msg));
                const std::size_t sentBeforeStep = port->sent.size();
                // Cost is read from the virtual clock. For example, a dropped first reply with one
                // retry costs one 1000 ms read time-out plus an immediate reply, so 1000 ms and 2
                // sends.
                const ULONGLONG start = clock.TickMs();
                EXPECT_EQ(step.result, engine.ProcessMessage(conn)) << "unit " << int(step.unit);
                EXPECT_EQ(step.costMs, clock.TickMs() - start) << "unit " << int(step.unit);
                EXPECT_EQ(step.sends, port->sent.size() - sentBeforeStep);
                // A failed step or a write has no loaded data to check.
                if (FAILED(step.result) || step.kind == Kind::Write)
                    continue;
                USHORT retries = 0;
                EXPECT_EQ(S_OK, engine.GetCurMsgNumRetries(&retries));
                // However the time went, the retries used stay within the case's budget.
                EXPECT_LE(retries, c.retries) << "unit " << int(step.unit);
                if (step.kind == Kind::Read) {
                    USHORT v = 0;
                    EXPECT_EQ(S_OK, engine.Message()->ExtractUShort(1, &v));
                    EXPECT_EQ(0x1234, v);
                } else {
                    std::vector<BYTE> data(kBlockBytes);
                    USHORT cap = kBlockBytes;
                    EXPECT_EQ(S_OK, engine.Message()->GetData(data.data(), &cap));
                    EXPECT_EQ(blockData(step.offset), data) << "block at " << step.offset;
                }
            }
            conn->Release();
        }
    }
}

// A read whose reply arrives after its time-out fails, and the next read on the same line must
// still get its own reply.
TEST_F(ModbusEngineTest, ReplyLeftByAFailedTransactionIsNotTakenByTheNext)
{
    struct Case {
        ULONG idleMs;   // between the two transactions
        ULONG settleMs; // the second one's wait for a quiet line
    } cases[] = {{0, 1500}, {400, 1100}, {5000, 1000}};
    for (const Case &c : cases) {
        ComPtr<CScriptedPort> p = CScriptedPort::make();
        p->clock = &clock;
        CIOConnection *own = CIOConnection::CreateConnection();
        ASSERT_EQ(S_OK, own->AttachPort(p.get()));
        engine.Settings().readTimeOutMs = 1000;
        // The first reply is delayed 1500 ms, past the 1000 ms read time-out, so the first read
        // fails. A value of 0x2222 proves the second read took the second reply.
        p->replies = {{rtu({1, 3, 2, 0x11, 0x11}), S_OK, 1500}, {rtu({1, 3, 2, 0x22, 0x22})}};
        auto read = [&] {
            auto msg = std::make_unique<CModbusMsg>();
            EXPECT_EQ(S_OK, msg->InitReadHoldingRegs(1, 1, 1));
            engine.ReplaceMessage(std::move(msg));
            return engine.ProcessMessage(own);
        };
        EXPECT_EQ(E_FAIL, read()) << c.idleMs;
        clock.Advance(c.idleMs);
        const ULONGLONG before = clock.TickMs();
        EXPECT_EQ(S_OK, read()) << c.idleMs;
        USHORT v = 0;
        EXPECT_EQ(S_OK, engine.Message()->ExtractUShort(1, &v));
        EXPECT_EQ(0x2222, v) << c.idleMs;
        EXPECT_EQ(c.settleMs, clock.TickMs() - before) << c.idleMs;
        own->Release();
    }
}

TEST_F(ModbusEngineTest, NoisyLineCannotHoldTheTransaction)
{
    engine.Settings().readTimeOutMs = 100;
    engine.Settings().retries = 1;
    // Each request gets two bytes that form no valid reply, with the timing values shown.
    port->device = [](const std::vector<BYTE> &) {
        return ScriptedReply{{0x55, 0xAA}, S_OK, 150, 1000, 50};
    };
    const ULONGLONG start = clock.TickMs();
    EXPECT_EQ(E_FAIL, readOne());
    EXPECT_EQ(2u, port->sent.size());
    // Two attempts and two settles of at most the attempts' budget each.
    EXPECT_LE(clock.TickMs() - start, 2u * 100 + 2u * 250);
}

// Address 0: despite two retries, the write goes out once, nothing is read, and it counts as a
// write.
TEST_F(ModbusEngineTest, BroadcastWriteIsSentOnceWithoutWaiting)
{
    engine.Settings().retries = 2;
    EXPECT_EQ(S_OK, writeOne(0));
    EXPECT_EQ(1u, port->sent.size());
    EXPECT_TRUE(port->wanted.empty());
    EXPECT_EQ(1u, engine.Statistics().writeMsgs);
}

// Reads and the report-slave-id request set both port time-outs to 111, and writes set both to
// 2222. The third request's result is not checked.
TEST_F(ModbusEngineTest, TimeOutFollowsTheKindOfRequest)
{
    engine.Settings().readTimeOutMs = 111;
    engine.Settings().writeTimeOutMs = 2222;
    port->device = [](const std::vector<BYTE> &req) {
        return req[1] == 3 ? ScriptedReply{kGoodRead} : ScriptedReply{req};
    };
    EXPECT_EQ(S_OK, readOne());
    EXPECT_EQ(S_OK, writeOne());
    auto msg = std::make_unique<CModbusMsg>();
    ASSERT_EQ(S_OK, msg->InitReportSlaveId(1));
    engine.ReplaceMessage(std::move(msg));
    engine.ProcessMessage(conn);
    EXPECT_EQ((std::vector<ULONG>{111, 2222, 111}), port->readTimeOuts);
    EXPECT_EQ((std::vector<ULONG>{111, 2222, 111}), port->writeTimeOuts);
}

TEST_F(ModbusEngineTest, GapIsWaitedBeforeSendAndBeforeReceive)
{
    // A gap of 3 ms with one retry gives four sleeps: the gap before the send and before the
    // receive on each of the two attempts.
    engine.Settings().gapMs = 3;
    engine.Settings().retries = 1;
    port->replies = {{{}, SERIAL_E_READ_TIMEOUT}, {kGoodRead}};
    EXPECT_EQ(S_OK, readOne());
    EXPECT_EQ((std::vector<ULONG>{3, 3, 3, 3}), clock.Sleeps());

    clock.ClearSleeps();
    // With no gap, the engine does not sleep at all.
    engine.Settings().gapMs = 0;
    port->replies = {{kGoodRead}};
    EXPECT_EQ(S_OK, readOne());
    EXPECT_TRUE(clock.Sleeps().empty());
}

// Success, silence, send failure, a refused time-out setting, an exception or garbage: each locks
// the port once and unlocks it once.
TEST_F(ModbusEngineTest, PortIsLockedForTheWholeTransactionOnEveryPath)
{
    struct Case {
        const char *name;
        std::function<void(CScriptedPort &)> arrange;
        HRESULT expected;
        bool sends;
    } cases[] = {
        {"success", [](CScriptedPort &p) { p.replies = {{kGoodRead}}; }, S_OK, true},
        {"silence", [](CScriptedPort &) {}, E_FAIL, true},
        {"send fails", [](CScriptedPort &p) { p.sendResult = SERIAL_E_WRITE_FAILED; }, E_FAIL,
         true},
        {"read time-out refused",
         [](CScriptedPort &p) { p.readTimeOutResult = SERIAL_E_PORT_CLOSED; }, SERIAL_E_PORT_CLOSED,
         false},
        {"write time-out refused",
         [](CScriptedPort &p) { p.writeTimeOutResult = SERIAL_E_INIT_FAILED; },
         SERIAL_E_INIT_FAILED, false},
        {"exception",
         [](CScriptedPort &p) {
             // An exception reply with code 4.
             p.replies = {{rtu({1, 0x83, 4})}};
         },
         E_FAIL, true},
        {"garbage",
         [](CScriptedPort &p) {
             // Seven arbitrary bytes in place of a framed reply.
             p.replies = {{{1, 2, 3, 4, 5, 6, 7}}};
         },
         E_FAIL, true},
    };
    for (const Case &c : cases) {
        ComPtr<CScriptedPort> p = CScriptedPort::make();
        CIOConnection *own = CIOConnection::CreateConnection();
        ASSERT_EQ(S_OK, own->AttachPort(p.get()));
        c.arrange(*p);
        auto msg = std::make_unique<CModbusMsg>();
        ASSERT_EQ(S_OK, msg->InitReadHoldingRegs(1, 1, 1));
        engine.ReplaceMessage(std::move(msg));
        EXPECT_EQ(c.expected, engine.ProcessMessage(own)) << c.name;
        EXPECT_EQ(1, p->locks) << c.name;
        EXPECT_EQ(1, p->unlocks) << c.name;
        // Sent with the port held once; -1: nothing was sent.
        EXPECT_EQ(c.sends ? 1 : -1, p->depthAtSend) << c.name;
        own->Release();
    }
}

// LastFailure reports which step failed and why, for each kind of failure.
TEST_F(ModbusEngineTest, FailureKeepsTheStepThatFailed)
{
    struct Case {
        const char *name;
        std::vector<ScriptedReply> replies; // one per attempt
        HRESULT sendResult;
        HRESULT readTimeOutResult;
        ModbusStep step;
        HRESULT cause;
    } cases[] = {
        {"success", {{kGoodRead}}, S_OK, S_OK, ModbusStep::None, S_OK},
        {"silence", {}, S_OK, S_OK, ModbusStep::Reply, SERIAL_E_READ_TIMEOUT},
        {"half a reply",
         {{{1, 3, 2}, SERIAL_E_READ_TIMEOUT}},
         S_OK,
         S_OK,
         ModbusStep::Reply,
         SERIAL_E_READ_TIMEOUT},
        {"send fails", {}, SERIAL_E_WRITE_FAILED, S_OK, ModbusStep::Send, SERIAL_E_WRITE_FAILED},
        {"time-out refused",
         {},
         S_OK,
         SERIAL_E_PORT_CLOSED,
         ModbusStep::TimeOut,
         SERIAL_E_PORT_CLOSED},
        {"exception",
         {{rtu({1, 0x83, 4})}},
         S_OK,
         S_OK,
         ModbusStep::Exception,
         MBAPI_E_RESPONSE_EXCEPTION},
        {"bad crc",
         {{{1, 3, 2, 0, 0, 0, 0}}},
         S_OK,
         S_OK,
         ModbusStep::Checksum,
         MBAPI_E_RESPONSE_CRC},
        {"other device",
         {{rtu({2, 3, 2, 0, 0})}},
         S_OK,
         S_OK,
         ModbusStep::Content,
         MBAPI_E_RESPONSE_ADDRESS},
        // The last attempt's step is the one kept.
        {"corrupt, then silence",
         {{{1, 3, 2, 0, 0, 0, 0}}, {{}, SERIAL_E_READ_TIMEOUT}},
         S_OK,
         S_OK,
         ModbusStep::Reply,
         SERIAL_E_READ_TIMEOUT},
    };
    for (const Case &c : cases) {
        ComPtr<CScriptedPort> p = CScriptedPort::make();
        p->clock = &clock;
        CIOConnection *own = CIOConnection::CreateConnection();
        ASSERT_EQ(S_OK, own->AttachPort(p.get()));
        p->replies.assign(c.replies.begin(), c.replies.end());
        p->sendResult = c.sendResult;
        p->readTimeOutResult = c.readTimeOutResult;
        // One retry only when a case scripts two replies, so each attempt uses one reply.
        engine.Settings().retries = c.replies.size() > 1 ? 1 : 0;
        auto msg = std::make_unique<CModbusMsg>();
        ASSERT_EQ(S_OK, msg->InitReadHoldingRegs(1, 1, 1));
        engine.ReplaceMessage(std::move(msg));
        const HRESULT hr = engine.ProcessMessage(own);
        EXPECT_EQ(c.step == ModbusStep::None, SUCCEEDED(hr)) << c.name;
        ModbusFailure f = engine.LastFailure();
        EXPECT_EQ(c.step, f.step) << c.name << ": " << ModbusStepName(f.step);
        EXPECT_EQ(c.cause, f.cause) << c.name;
        own->Release();
    }

    // A null connection fails at the Connection step.
    EXPECT_EQ(MBCOMM_E_NO_CONNECTION, engine.ProcessMessage(nullptr));
    EXPECT_EQ(ModbusStep::Connection, engine.LastFailure().step);
}

TEST_F(ModbusEngineTest, FailuresBeforeTheLine)
{
    EXPECT_EQ(MBCOMM_E_NO_CONNECTION, engine.ProcessMessage(nullptr));

    // 260 registers would need a 525-byte reply.
    auto msg = std::make_unique<CModbusMsg>();
    ASSERT_EQ(S_OK, msg->InitReadHoldingRegs(1, 1, 260));
    engine.ReplaceMessage(std::move(msg));
    EXPECT_EQ(MBCOMM_E_INVALID_RESPONSE_LENGTH, engine.ProcessMessage(conn));

    // A message that was never initialised is refused. Across all three calls, nothing is sent and
    // the port is never locked.
    engine.ReplaceMessage(std::make_unique<CModbusMsg>());
    EXPECT_EQ(MBAPI_E_NOT_INITIALIZED, engine.ProcessMessage(conn));
    EXPECT_TRUE(port->sent.empty());
    EXPECT_EQ(0, port->locks);
}

// Reply delays of 12 and 30 ms become the measured times: two reads add to 24 and one write to 30.
// The failed read counts in the total but in neither kind.
TEST_F(ModbusEngineTest, StatisticsCountSuccessesByKind)
{
    port->device = [](const std::vector<BYTE> &req) {
        return req[1] == 3 ? ScriptedReply{kGoodRead, S_OK, 12} : ScriptedReply{req, S_OK, 30};
    };
    EXPECT_EQ(S_OK, readOne());
    UINT ms = 0;
    EXPECT_EQ(S_OK, engine.GetCurMsgTime(&ms));
    EXPECT_EQ(12u, ms);
    EXPECT_EQ(S_OK, readOne());
    EXPECT_EQ(S_OK, writeOne());
    port->device = nullptr;
    EXPECT_EQ(E_FAIL, readOne());
    // After a failed read, no message time is available.
    EXPECT_EQ(MBCOMM_E_RESPONSE_NOT_LOADED, engine.GetCurMsgTime(&ms));

    ModbusStatistics s = engine.Statistics();
    EXPECT_EQ(4u, s.totalMsgs);
    EXPECT_EQ(2u, s.readMsgs);
    EXPECT_EQ(24u, s.readMsSum);
    EXPECT_EQ(1u, s.writeMsgs);
    EXPECT_EQ(30u, s.writeMsSum);
    engine.ResetStatistics();
    EXPECT_EQ(0u, engine.Statistics().totalMsgs);
}

// A second thread polls the reply-state getters while 2000 transactions alternate. Writes get an
// exception reply with function 0x86, so exception state changes too.
TEST_F(ModbusEngineTest, SecondThreadReadsReplyStateWhileTransactionsRun)
{
    port->device = [](const std::vector<BYTE> &req) {
        return req[1] == 3 ? ScriptedReply{kGoodRead} : ScriptedReply{rtu({1, 0x86, 2})};
    };
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop) {
            UINT ms = 0;
            USHORT retries = 0;
            BYTE code = 0;
            const char *name = nullptr;
            engine.GetCurMsgTime(&ms);
            engine.GetCurMsgNumRetries(&retries);
            engine.GetLastExceptionCode(&code, &name);
            UINT size = 0, done = 0;
            engine.GetFileXferStatus(&size, &done);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        if (i % 2)
            readOne();
        else
            writeOne();
    }
    stop = true;
    poller.join();
    // Every transaction counts, whether its reply was good or an exception.
    EXPECT_EQ(2000u, engine.Statistics().totalMsgs);
}

TEST(ModbusInterFrameGap, FollowsTheBaudRate)
{
    struct Case {
        UINT baud;
        ULONG gap;
    } cases[] = {{9600, 5}, {19200, 3}, {115200, 1}, {1200, 34}, {40000, 1}, {39999, 2}};
    for (const Case &c : cases) {
        CModbusCore core;
        ComPtr<CScriptedPort> port = CScriptedPort::make();
        ASSERT_EQ(S_OK, core.OpenTransport(port.get(), e_mbMsg_RTU, c.baud));
        EXPECT_EQ(c.gap, core.InterFrameGapMs()) << c.baud;
    }
    CModbusCore ascii;
    ComPtr<CScriptedPort> port = CScriptedPort::make();
    ASSERT_EQ(S_OK, ascii.OpenTransport(port.get(), e_mbMsg_ASCII, 9600));
    // ASCII framing has no inter-frame gap.
    EXPECT_EQ(0u, ascii.InterFrameGapMs());
}
