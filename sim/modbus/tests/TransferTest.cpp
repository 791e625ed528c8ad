// The register-driven file transfer as a device carries it out: the handshake codes, the
// refusals and the faults that bend it.

#include "SimLine.h"
#include "SimTestUtil.h"

#include <gtest/gtest.h>

namespace telvane::sim {
namespace {

using test::rtu;

// Each test gets one controller device at address 1 that holds file 2 with five bytes. The helpers
// below send it single Modbus RTU requests and hand back the reply.
class SimTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceConfig d;
        d.address = 1;
        d.controller = true;
        d.files[2] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
        config.devices.push_back(d);
        // start() reports failure with ASSERT_TRUE, which only returns from start() itself, so
        // this wrapper is what stops SetUp as well.
        ASSERT_NO_FATAL_FAILURE(start());
    }
    // Replaces the line with a fresh one built from the current config. A test that changes
    // device() must call start() again before the change counts.
    void start()
    {
        line = std::make_unique<SimLine>();
        std::string error;
        ASSERT_TRUE(line->init(config, error)) << error;
    }
    DeviceConfig &device() { return config.devices[0]; }

    // The line is given the fixture's own clock value `now`. The result is the first reply's
    // bytes, or empty when the device does not answer.
    std::vector<std::uint8_t> ask(std::vector<std::uint8_t> adu)
    {
        auto out = line->receive(rtu(std::move(adu)), now);
        return out.empty() ? std::vector<std::uint8_t>() : out.front().bytes;
    }
    // The reply's PDU, checksum and address stripped.
    std::vector<std::uint8_t> pdu(std::vector<std::uint8_t> adu)
    {
        auto r = ask(std::move(adu));
        // A reply shorter than three bytes, such as the empty one for no answer, comes back
        // unchanged. Otherwise the first byte and the last two are dropped.
        return r.size() < 3 ? r : std::vector<std::uint8_t>(r.begin() + 1, r.end() - 2);
    }
    std::vector<std::uint8_t> writeReg(std::uint32_t number, std::uint16_t v)
    {
        // Register numbers count from 40001, so 40001 is address 0. The request is function 6, and
        // its normal reply PDU echoes the address and the value (five bytes).
        auto a = static_cast<std::uint16_t>(number - 40001);
        return pdu({1, 6, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a),
                    static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    int readReg(std::uint32_t number)
    {
        auto a = static_cast<std::uint16_t>(number - 40001);
        // Function 3 reading one register answers function, byte count, high and low, which is
        // four bytes. An exception or no reply gives -1, which no 16-bit value can equal.
        auto r = pdu({1, 3, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a), 0, 1});
        return r.size() == 4 ? r[2] << 8 | r[3] : -1;
    }

    SimConfig config;
    std::unique_ptr<SimLine> line;
    // Time only moves when a test adds to this, so delays are tested without waiting.
    SteadyClock::time_point now = SteadyClock::now();
};

// The five bytes of file 2 take three registers, so the size register shows 3. The read of
// registers 0-2 answers length 8 and sub-length 7 (type plus six bytes): the five bytes and a zero
// pad. Asking for four registers gives exception 0x94 (20 | 0x80) with code 2.
TEST_F(SimTransferTest, OddFileReadsWithAPaddedLastRegister)
{
    writeReg(reg::kSmallFile, 2);
    writeReg(reg::kSmallControl, xfer::kPrepareRead);
    EXPECT_EQ(readReg(reg::kSmallControl), xfer::kReady);
    EXPECT_EQ(readReg(reg::kSmallSize), 3);
    EXPECT_EQ(pdu({1, 20, 7, 6, 0, 2, 0, 0, 0, 3}),
              (std::vector<std::uint8_t>{20, 8, 7, 6, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0}));
    // One register past the end is refused.
    EXPECT_EQ(pdu({1, 20, 7, 6, 0, 2, 0, 0, 0, 4}), (std::vector<std::uint8_t>{0x94, 2}));
}

// Exception 0x86 is function 6's error reply, and code 3 marks the value as refused. The device
// takes kReady only as its own answer.
TEST_F(SimTransferTest, DeviceRefusesWhatItCannotDo)
{
    // A file it does not have, and codes the master never writes.
    writeReg(reg::kSmallFile, 9);
    writeReg(reg::kSmallControl, xfer::kPrepareRead);
    EXPECT_EQ(readReg(reg::kSmallControl), xfer::kUnable);
    EXPECT_EQ(writeReg(reg::kSmallControl, xfer::kReady), (std::vector<std::uint8_t>{0x86, 3}));
    // A range file must be written whole: 18 bytes.
    writeReg(reg::kLargeFile, 6);
    // 17 bytes is one short of the 18 a range file needs, so the prepare ends in kUnable.
    writeReg(reg::kLargeSize, 17);
    writeReg(reg::kLargeControl, xfer::kPrepareWrite);
    EXPECT_EQ(readReg(reg::kLargeControl), xfer::kUnable);
    // A file the master may not write.
    writeReg(reg::kLargeFile, 2);
    writeReg(reg::kLargeSize, 4);
    writeReg(reg::kLargeControl, xfer::kPrepareWrite);
    EXPECT_EQ(readReg(reg::kLargeControl), xfer::kUnable);
    // Record writes outside a write transfer reach only the range files.
    EXPECT_EQ(pdu({1, 21, 9, 6, 0, 2, 0, 0, 0, 1, 1, 2}), (std::vector<std::uint8_t>{0x95, 4}));
}

// Each case restarts the line with one transfer method and writes the method query to the large
// control register.
TEST_F(SimTransferTest, MethodQueryAnswers)
{
    struct Case {
        TransferMethod method;
        int answer; // -1: the large set is not there
    } cases[] = {{TransferMethod::Large, xfer::kLargeAllowed},
                 {TransferMethod::Small, xfer::kLargeRefused},
                 {TransferMethod::Silent, xfer::kMethodQuery},
                 {TransferMethod::None, -1}};
    for (const Case &c : cases) {
        device().method = c.method;
        ASSERT_NO_FATAL_FAILURE(start());
        auto echo = writeReg(reg::kLargeControl, xfer::kMethodQuery);
        if (c.answer < 0) {
            // With no large set, the write is refused with code 2. Function 65 gets 0xC1 (65 |
            // 0x80) with code 1.
            EXPECT_EQ(echo, (std::vector<std::uint8_t>{0x86, 2}));
            EXPECT_EQ(pdu({1, 65, 0, 2, 0, 0, 0, 0, 2}), (std::vector<std::uint8_t>{0xC1, 1}));
            continue;
        }
        // The Silent device leaves the query code itself in the register. The five-byte echo that
        // follows shows that kIdle is accepted afterwards.
        EXPECT_EQ(readReg(reg::kLargeControl), c.answer);
        EXPECT_EQ(writeReg(reg::kLargeControl, xfer::kIdle).size(), 5u);
        EXPECT_EQ(readReg(reg::kLargeControl), xfer::kIdle);
    }
}

// Until 300 ms have passed, the control register still shows the prepare code. At exactly 300 ms
// it reads kReady.
TEST_F(SimTransferTest, ReadyAfterTheDelay)
{
    device().readyDelayMs = 300;
    ASSERT_NO_FATAL_FAILURE(start());
    writeReg(reg::kSmallFile, 2);
    writeReg(reg::kSmallControl, xfer::kPrepareRead);
    EXPECT_EQ(readReg(reg::kSmallControl), xfer::kPrepareRead);
    now += std::chrono::milliseconds(300);
    EXPECT_EQ(readReg(reg::kSmallControl), xfer::kReady);
}

// With never-ready armed, even an hour later the prepare has not finished.
TEST_F(SimTransferTest, NeverReadyAndUnableFaults)
{
    std::string error;
    ASSERT_TRUE(line->injectFault("never-ready", error));
    writeReg(reg::kSmallFile, 2);
    writeReg(reg::kSmallControl, xfer::kPrepareRead);
    now += std::chrono::hours(1);
    EXPECT_EQ(readReg(reg::kSmallControl), xfer::kPrepareRead);
    // Reset and try again: the fault was for one prepare only.
    writeReg(reg::kSmallControl, xfer::kIdle);
    writeReg(reg::kSmallControl, xfer::kPrepareRead);
    EXPECT_EQ(readReg(reg::kSmallControl), xfer::kReady);

    // The unable fault is not used up by the file-number write. It waits for the next prepare,
    // which then ends in kUnable.
    ASSERT_TRUE(line->injectFault("unable=fc:6", error));
    writeReg(reg::kSmallFile, 2); // not a prepare: the fault waits
    writeReg(reg::kSmallControl, xfer::kPrepareRead);
    EXPECT_EQ(readReg(reg::kSmallControl), xfer::kUnable);
}

// Two of the four announced bytes are written, so resetting to idle stores no file 8 and logs a
// note instead.
TEST_F(SimTransferTest, WrittenFileIsKeptOnlyWhenComplete)
{
    // Four bytes announced, two written, then reset: nothing is kept.
    writeReg(reg::kLargeFile, 8);
    writeReg(reg::kLargeSize, 4);
    writeReg(reg::kLargeControl, xfer::kPrepareWrite);
    EXPECT_EQ(readReg(reg::kLargeControl), xfer::kReady);
    // Only the first block's write is checked with a six-byte reply. The second request, differing
    // from it in one field, is refused with 0xC2 and code 2.
    EXPECT_EQ(pdu({1, 66, 0, 8, 0, 0, 0, 0, 2, 0xAA, 0xBB}).size(), 6u);
    EXPECT_EQ(pdu({1, 66, 0, 8, 0, 0, 0, 3, 2, 0xAA, 0xBB}), (std::vector<std::uint8_t>{0xC2, 2}));
    writeReg(reg::kLargeControl, xfer::kIdle);
    EXPECT_FALSE(line->file(1, 8));
    EXPECT_EQ(line->log().records().back().note, "incomplete-write:file8");
}

// Record 5 covers bytes 10-11. The data 0x64 0x00 turns into 100, so the low byte comes first. The
// 11-byte reply is the request PDU echoed: function, count, type, and two bytes each for file,
// record, length and data.
TEST_F(SimTransferTest, RangeFilesHeldAndUpdatedAsWritten)
{
    // File 2 is present, so its range file 6 is, with everything selected.
    EXPECT_EQ(line->file(1, 6), makeRangeFile(0, 0, 0, -1));
    // Rewrite "read from" (offset 10) in place: record 5 is bytes 10-11.
    EXPECT_EQ(pdu({1, 21, 9, 6, 0, 6, 0, 5, 0, 1, 0x64, 0x00}).size(), 11u);
    EXPECT_EQ(line->file(1, 6), makeRangeFile(0, 0, 100, -1));
    // And whole, through a small-method transfer.
    auto range = makeRangeFile(1, 2, 3, 4);
    writeReg(reg::kSmallFile, 6);
    writeReg(reg::kSmallSize, 9);
    writeReg(reg::kSmallControl, xfer::kPrepareWrite);
    EXPECT_EQ(readReg(reg::kSmallControl), xfer::kReady);
    // The byte count 25 is 7 header bytes plus the 18 bytes of the range file, which is the 9
    // registers announced in the size register. The reply echoes the count with its two leading
    // bytes, 27 in all.
    std::vector<std::uint8_t> req = {1, 21, 25, 6, 0, 6, 0, 0, 0, 9};
    req.insert(req.end(), range.begin(), range.end());
    EXPECT_EQ(pdu(req).size(), 27u);
    writeReg(reg::kSmallControl, xfer::kIdle);
    EXPECT_EQ(line->file(1, 6), range);
}

// With a guard set, the serial number write is refused with code 3 until the guard register holds
// that value.
TEST_F(SimTransferTest, SerialNumberNeedsTheGuardWhenOneIsSet)
{
    device().serialGuard = 0x5AA5;
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(writeReg(reg::kSerialNumber, 0x0102), (std::vector<std::uint8_t>{0x86, 3}));
    writeReg(reg::kSerialGuard, 0x5AA5);
    EXPECT_EQ(writeReg(reg::kSerialNumber, 0x0102).size(), 5u);
    EXPECT_EQ(readReg(reg::kSerialNumber), 0x0102);
}

// Address a sets bit (a-1)%16 of map register (a-1)/16. So 1 and 2 give bits 0 and 1 (0x0003), and
// 17 gives bit 0 of register 1. For 247, 246/16 = 15 and 246%16 = 6, which is 0x0040 in the last
// register.
TEST(SimGatewayMapTest, ControllerListsThePresentAddresses)
{
    SimConfig config;
    for (std::uint8_t a : {1, 2, 17, 247}) {
        DeviceConfig d;
        d.address = a;
        d.controller = a == 1;
        config.devices.push_back(d);
    }
    SimLine line;
    std::string error;
    ASSERT_TRUE(line.init(config, error));
    EXPECT_EQ(line.value(1, reg::kGatewayMap), 0x0003);      // 1 and 2
    EXPECT_EQ(line.value(1, reg::kGatewayMap + 1), 0x0001);  // 17
    EXPECT_EQ(line.value(1, reg::kGatewayMap + 15), 0x0040); // 247: bit 6 of the last
    EXPECT_FALSE(line.value(2, reg::kGatewayMap));           // instruments have no map
}

} // namespace
} // namespace telvane::sim
