// The file-transfer protocol against the simulator over a pty.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "SimLineFixture.h"

using namespace modbus_test;
using telvane::com::Bstr;
using telvane::com::TaskMem;
using telvane::sim::TransferMethod;

namespace {

// Seeded mt19937, so each seed always gives the same content. Each byte is the low eight bits of
// one 32-bit draw.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(n);
    for (auto &b : out)
        b = static_cast<std::uint8_t>(gen());
    return out;
}

class ModbusLineFileTest : public SimLineTest {
protected:
    // One device at 1 (a controller unless told otherwise).
    static telvane::sim::SimConfig single(ModbusMsgFormat framing, std::uint16_t id,
                                          std::uint16_t version, TransferMethod method,
                                          bool controller = true)
    {
        // Only the first device of the default setup is kept.
        telvane::sim::SimConfig c = defaultConfig(framing);
        c.devices.resize(1);
        c.devices[0].controller = controller;
        c.devices[0].instrumentId = id;
        c.devices[0].versionX100 = version;
        c.devices[0].method = method;
        return c;
    }

    // A transfer request decoded from the log. Its offset is turned from the zero-based wire value
    // into one counted from 1.
    struct Block {
        ULONG offset; // first record or byte, from 1
        USHORT count;
        bool operator==(const Block &) const = default;
        friend void PrintTo(const Block &b, std::ostream *os)
        {
            *os << "{" << b.offset << ", " << b.count << "}";
        }
    };
    // The record (20, 21) or byte-block (65, 66) requests sent.
    std::vector<Block> blocks(int fc) const
    {
        // For 20 and 21, the record number sits in bytes 6 to 7 and the record count in bytes 8 to
        // 9. For 65 and 66, a 32-bit offset sits in bytes 4 to 7 and a one-byte count in byte 8.
        // For example, record bytes 0x00 0x79 give offset 122.
        std::vector<Block> out;
        for (const auto &r : sim->requestLog()) {
            if (r.function != fc)
                continue;
            std::vector<BYTE> b = requestBytes(r);
            if (fc == 20 || fc == 21)
                out.push_back({ULONG((b[6] << 8) | b[7]) + 1, USHORT((b[8] << 8) | b[9])});
            else
                out.push_back(
                    {((ULONG(b[4]) << 24) | (ULONG(b[5]) << 16) | (ULONG(b[6]) << 8) | b[7]) + 1,
                     b[8]});
        }
        return out;
    }
    bool sawWrite(USHORT number, USHORT value) const
    {
        // Matches a single-register write (6) by its zero-based address in bytes 2 to 3 and its
        // value in bytes 4 to 5. For example, 49926 goes on the wire as 9925.
        for (const auto &r : sim->requestLog()) {
            std::vector<BYTE> b = requestBytes(r);
            if (r.function == 6 && ((b[2] << 8) | b[3]) == number - 40001 &&
                ((b[4] << 8) | b[5]) == value)
                return true;
        }
        return false;
    }
    bool used(int fc) const
    {
        for (const auto &r : sim->requestLog())
            if (r.function == fc)
                return true;
        return false;
    }
    std::vector<BYTE> readFile(USHORT dev, USHORT file, HRESULT expected = S_OK)
    {
        // Checks the result code and returns an empty vector when no buffer came back, so failing
        // cases can be compared too.
        UINT size = 0;
        TaskMem<BYTE> data;
        EXPECT_EQ(expected, core->ReadFile(dev, file, &size, data.put()));
        return data ? std::vector<BYTE>(data.get(), data.get() + size) : std::vector<BYTE>{};
    }
};

} // namespace

TEST_P(ModbusLineFileTest, MethodChoice)
{
    // Each case pairs a device's instrument id and version with whether block transfer (65) or
    // record transfer (20) must be used. It also says whether 10 is written to 49926 to ask which
    // method the device supports.
    struct Case {
        const char *name;
        std::uint16_t id;
        std::uint16_t version;
        TransferMethod method;
        bool large;
        bool query; // the method query (10 to 49926) is asked
    } cases[] = {
        {"old style 104/210", 104, 210, TransferMethod::Large, false, false},
        {"104/211 follows the rules", 104, 211, TransferMethod::Large, true, true},
        {"15/104 is not capable", 15, 104, TransferMethod::Large, false, false},
        {"15/105 asks", 15, 105, TransferMethod::Large, true, true},
        {"28 refused", 28, 100, TransferMethod::Small, false, true},
        {"28 never answers the query", 28, 100, TransferMethod::Silent, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startLine(single(GetParam(), c.id, c.version, c.method)));
        std::vector<std::uint8_t> content = randomBytes(10, 1);
        sim->setFile(1, 3, content);
        EXPECT_EQ(content, readFile(1, 3));
        EXPECT_EQ(c.large, used(65));
        EXPECT_EQ(!c.large, used(20));
        EXPECT_EQ(c.query, sawWrite(49926, 10));
        // An id-15 device that ends up on record transfer must also see 0 written to 49957 and to
        // 49926.
        if (c.id == 15 && !c.large) {
            EXPECT_TRUE(sawWrite(49957, 0));
            EXPECT_TRUE(sawWrite(49926, 0));
        }
        if (c.id == 15 && c.large) {
            EXPECT_TRUE(used(17)); // the network was discovered
        }
        // Ends this case's line, so that the next startLine begins afresh.
        TearDown();
    }
}

TEST_P(ModbusLineFileTest, CapableDeviceWithoutGatewayFailsWithThatRead)
{
    // The device supports block transfer but is not a controller (the last argument). The read
    // fails before either transfer code is sent.
    ASSERT_NO_FATAL_FAILURE(startLine(single(GetParam(), 28, 100, TransferMethod::Large, false)));
    // A short time-out keeps the expected failure quick.
    ASSERT_EQ(S_OK, core->SetReadTimeOut(100));
    sim->setFile(1, 3, randomBytes(10, 2));
    readFile(1, 3, E_FAIL);
    EXPECT_FALSE(used(20));
    EXPECT_FALSE(used(65));
}

TEST_P(ModbusLineFileTest, SmallReadPacketsFollowTheBufferSize)
{
    ASSERT_NO_FATAL_FAILURE(startLine(single(GetParam(), 28, 100, TransferMethod::Small)));
    // 600 bytes are 300 registers.
    std::vector<std::uint8_t> content = randomBytes(600, 3); // 300 registers
    sim->setFile(1, 3, content);
    EXPECT_EQ(content, readFile(1, 3));
    if (GetParam() == e_mbMsg_RTU) {
        // In RTU, 121 registers go in each request: 121 + 121 + 58 make 300, starting at records
        // 1, 122 and 243.
        EXPECT_EQ((std::vector<Block>{{1, 121}, {122, 121}, {243, 58}}), blocks(20));
    } else {
        // (255 - 25) / 2 bytes make 57 registers per ASCII request.
        std::vector<Block> expected;
        // Offsets 1, 58, 115 and so on by 57. The sixth request starts at 286 and takes the last
        // 15 registers.
        for (ULONG r = 1; r <= 300; r += 57)
            expected.push_back({r, USHORT(std::min<ULONG>(57, 301 - r))});
        EXPECT_EQ(expected, blocks(20));
    }
    UINT size = 0, done = 0;
    FLOAT pct = 0;
    // Once the read is done, the status reports the whole 600 bytes and 100 percent.
    ASSERT_EQ(S_OK, core->GetFileXferStatus(&size, &done, &pct));
    EXPECT_EQ(600u, size);
    EXPECT_EQ(600u, done);
    EXPECT_EQ(100.0f, pct);
}

TEST_P(ModbusLineFileTest, LargeWritePacketsFollowTheBufferSize)
{
    ASSERT_NO_FATAL_FAILURE(startLine(single(GetParam(), 28, 100, TransferMethod::Large)));
    std::vector<BYTE> content = randomBytes(1000, 4);
    EXPECT_EQ(S_OK, core->WriteFile(1, 8, 1000, content.data()));
    // Writes are sized in RTU figures whatever the framing.
    std::vector<Block> expected = {{1, 244}, {245, 244}, {489, 244}, {733, 244}, {977, 24}};
    std::vector<Block> sent = blocks(66);
    EXPECT_EQ(expected, sent);
    std::optional<std::vector<std::uint8_t>> stored = sim->file(1, 8);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(SameBytes(content, *stored));
}

TEST_P(ModbusLineFileTest, FileSizesAtTheEdges)
{
    for (TransferMethod method : {TransferMethod::Small, TransferMethod::Large}) {
        bool large = method == TransferMethod::Large;
        SCOPED_TRACE(large ? "large" : "small");
        ASSERT_NO_FATAL_FAILURE(startLine(single(GetParam(), 28, 100, method)));
        // Empty, single, odd and the largest size: 131070 bytes are 65535 registers.
        for (std::size_t n : {0u, 1u, 3u, 131070u}) {
            SCOPED_TRACE(n);
            std::vector<std::uint8_t> content = randomBytes(n, static_cast<unsigned>(n));
            sim->setFile(1, 3, content);
            std::vector<BYTE> got = readFile(1, 3);
            // The small method counts registers: an odd file comes back with its pad byte.
            std::size_t expectedSize = large ? n : (n + 1) / 2 * 2;
            std::vector<std::uint8_t> want = content;
            want.resize(expectedSize, 0);
            EXPECT_TRUE(SameBytes(want, got));
        }
        if (!large) {
            // Writing an empty file must send no request at all.
            std::size_t before = sim->requestLog().size();
            BYTE none = 0;
            EXPECT_EQ(S_OK, core->WriteFile(1, 8, 0, &none));
            EXPECT_EQ(before, sim->requestLog().size());

            // Three bytes go as two registers, the last one padded with a zero.
            std::vector<BYTE> three = {0x11, 0x22, 0x33};
            ASSERT_EQ(S_OK, core->WriteFile(1, 8, 3, three.data()));
            auto records = sim->requestLog();
            std::vector<BYTE> last;
            for (const auto &r : records)
                if (r.function == 21)
                    last = requestBytes(r);
            // The last record write has 10 bytes before its data and 4 data bytes. Byte 9 is its
            // record length of 2 registers.
            ASSERT_EQ(14u, last.size());
            EXPECT_EQ(2, last[9]);
            EXPECT_EQ((std::vector<BYTE>{0x11, 0x22, 0x33, 0x00}),
                      std::vector<BYTE>(last.begin() + 10, last.end()));

            std::vector<BYTE> full = randomBytes(131070, 9);
            ASSERT_EQ(S_OK, core->WriteFile(1, 8, 131070, full.data()));
            EXPECT_EQ(std::vector<std::uint8_t>(full.begin(), full.end()), sim->file(1, 8));
            std::vector<BYTE> tooBig(131071, 1);
            // One byte past 65535 registers is refused.
            EXPECT_EQ(MBCOMM_E_FILE_TOO_LARGE, core->WriteFile(1, 8, 131071, tooBig.data()));
        } else {
            std::vector<BYTE> odd = {0x44, 0x55, 0x66};
            EXPECT_EQ(S_OK, core->WriteFile(1, 8, 3, odd.data()));
        }
        // A nonzero size with no data pointer is refused.
        EXPECT_EQ(E_POINTER, core->WriteFile(1, 8, 5, nullptr));
        TearDown();
    }
}

TEST_P(ModbusLineFileTest, DeviceRefusals)
{
    telvane::sim::SimConfig c = single(GetParam(), 28, 100, TransferMethod::Small);
    ASSERT_NO_FATAL_FAILURE(startLine(c));
    sim->setFile(1, 3, randomBytes(20, 5));
    // The fault makes the device refuse the next transfer. A read reports it as unable to
    // transfer, a write as denied.
    ASSERT_TRUE(sim->injectFault("unable=next:1"));
    readFile(1, 3, MBCOMM_E_UNABLE_TO_TRANSFER);
    ASSERT_TRUE(sim->injectFault("unable=next:1"));
    std::vector<BYTE> data(20, 7);
    EXPECT_EQ(MBCOMM_E_TRANSFER_DENIED, core->WriteFile(1, 8, 20, data.data()));
    TearDown();

    // A buffer too small for one register.
    c.devices[0].outBufferSize = 13;
    ASSERT_NO_FATAL_FAILURE(startLine(c));
    sim->setFile(1, 3, randomBytes(20, 6));
    // With the buffer set to 13, both directions fail with a zero register count instead of
    // sending empty packets.
    readFile(1, 3, MBCOMM_E_NULL_REGISTER_COUNT);
    EXPECT_EQ(MBCOMM_E_NULL_REGISTER_COUNT, core->WriteFile(1, 8, 20, data.data()));
}

// Real time: the registry's ready time-out of 1000 ms against a device that never gets ready.
TEST_P(ModbusLineFileTest, NeverReadyTimesOutOnTheRealClock)
{
    // Sets the ready time-out to 1000 ms for this test only. The system clock passed to startLine
    // makes the wait real time.
    ReadyTimeOutSetting setting(1000);
    ASSERT_NO_FATAL_FAILURE(
        startLine(single(GetParam(), 28, 100, TransferMethod::Small), &ModbusSystemClock()));
    EXPECT_EQ(1000u, ModbusXferReadyTimeoutMs().load());
    sim->setFile(1, 3, randomBytes(20, 7));
    ASSERT_TRUE(sim->injectFault("never-ready=next:1"));
    auto start = std::chrono::steady_clock::now();
    readFile(1, 3, MBCOMM_E_XFER_TIMEOUT);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Whole seconds: more than one has passed, at most two and a poll.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

TEST_P(ModbusLineFileTest, DiskFilesAreByteIdentical)
{
    // One temporary folder per framing.
    std::string dir = telvane::test::makeTempDir(GetParam() == e_mbMsg_ASCII ? "ascii" : "rtu");
    for (TransferMethod method : {TransferMethod::Small, TransferMethod::Large}) {
        bool large = method == TransferMethod::Large;
        SCOPED_TRACE(large ? "large" : "small");
        ASSERT_NO_FATAL_FAILURE(startLine(single(GetParam(), 28, 100, method)));
        std::vector<std::uint8_t> content = randomBytes(5000, large ? 11 : 12);
        sim->setFile(1, 3, content);
        std::string path = dir + (large ? "/large.bin" : "/small.bin");
        // The downloaded disk file must hold exactly the simulator's bytes.
        ASSERT_EQ(S_OK, core->ReadFileToDisk(1, 3, Bstr(path)));
        EXPECT_EQ(std::string(content.begin(), content.end()), telvane::test::readFile(path));

        // 4097 bytes, odd, so the small method has to pad the last register.
        std::vector<std::uint8_t> upload = randomBytes(4097, large ? 13 : 14);
        std::string upPath = dir + (large ? "/up-large.bin" : "/up-small.bin");
        telvane::test::writeFile(upPath, std::string(upload.begin(), upload.end()));
        HRESULT hr = core->WriteFileFromDisk(1, 8, Bstr(upPath));
        if (large) {
            ASSERT_EQ(S_OK, hr);
            EXPECT_EQ(upload, sim->file(1, 8));
        } else {
            ASSERT_EQ(S_OK, hr);
            // The small method keeps 2 x registers bytes: the odd last byte with its pad.
            std::vector<std::uint8_t> want = upload;
            want.push_back(0);
            std::optional<std::vector<std::uint8_t>> stored = sim->file(1, 8);
            ASSERT_TRUE(stored);
            EXPECT_TRUE(SameBytes(want, *stored));
        }

        telvane::test::writeFile(dir + "/empty.bin", "");
        // An empty file fails as a read error and a missing file as a size error. A download to a
        // folder that does not exist fails to open its target.
        EXPECT_EQ(MBCOMM_E_FILE_READ, core->WriteFileFromDisk(1, 8, Bstr(dir + "/empty.bin")));
        EXPECT_EQ(MBCOMM_E_FILE_SIZE, core->WriteFileFromDisk(1, 8, Bstr(dir + "/missing.bin")));
        EXPECT_EQ(MBCOMM_E_FILE_OPEN,
                  core->ReadFileToDisk(1, 3, Bstr(dir + "/no/such/folder/file.bin")));
        TearDown();
    }
}

TEST_P(ModbusLineFileTest, RetriedCorruptFramesChangeNoByte)
{
    for (TransferMethod method : {TransferMethod::Small, TransferMethod::Large}) {
        SCOPED_TRACE(method == TransferMethod::Large ? "large" : "small");
        ASSERT_NO_FATAL_FAILURE(startLine(single(GetParam(), 28, 100, method)));
        // Two retries leave room for the two faulted replies of the first transfer request.
        ASSERT_EQ(S_OK, core->SetRetry(2));
        std::vector<std::uint8_t> content = randomBytes(3000, 21);
        sim->setFile(1, 3, content);
        // The first record request fails twice, by checksum and then by its byte count.
        std::string fc = method == TransferMethod::Large ? "65" : "20";
        ASSERT_TRUE(sim->injectFault("corrupt=next:1,fc:" + fc));
        ASSERT_TRUE(sim->injectFault("byte-count=next:2,fc:" + fc));
        EXPECT_EQ(content, readFile(1, 3));
        int faults = 0;
        for (const auto &r : sim->requestLog())
            faults += r.faults != "-";
        EXPECT_EQ(2, faults);
        TearDown();
    }
}

TEST_P(ModbusLineFileTest, ProgressRisesToOneHundredWhileATransferRuns)
{
    ASSERT_NO_FATAL_FAILURE(startLine(single(GetParam(), 28, 100, TransferMethod::Small)));
    // 65536 bytes need many record requests, so the poller, sampling every 1 ms, has time to see
    // partial progress.
    std::vector<std::uint8_t> content = randomBytes(65536, 31);
    sim->setFile(1, 3, content);
    std::atomic<bool> done{false};
    std::vector<FLOAT> seen;
    std::thread poller([&] {
        while (!done) {
            UINT size = 0, bytes = 0;
            FLOAT pct = 0;
            // Samples are taken only once the status reports this file's size.
            if (SUCCEEDED(core->GetFileXferStatus(&size, &bytes, &pct)) && size == 65536)
                seen.push_back(pct);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<BYTE> got = readFile(1, 3);
    done = true;
    poller.join();
    EXPECT_EQ(content, got);
    ASSERT_FALSE(seen.empty());
    // seen is read only after join, so only the poller thread ever touched it. The percentages
    // must never fall, and at least one must lie strictly between 0 and 100.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](FLOAT p) { return p > 0 && p < 100; }));
    UINT size = 0, bytes = 0;
    FLOAT pct = 0;
    ASSERT_EQ(S_OK, core->GetFileXferStatus(&size, &bytes, &pct));
    EXPECT_EQ(100.0f, pct);
}

// Runs every test of the suite once with RTU and once with ASCII framing.
INSTANTIATE_TEST_SUITE_P(Framings, ModbusLineFileTest,
                         ::testing::Values(e_mbMsg_RTU, e_mbMsg_ASCII), framingLabel);
