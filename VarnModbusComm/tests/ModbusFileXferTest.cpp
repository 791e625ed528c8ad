// The transfer handshake against a scripted device on the virtual clock: the failures a
// device can cause and the waits, measured in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "ScriptedDevice.h"
#include "ModbusCore.h"
#include "ModbusSettings.h"
#include "TestEnv.h"
#include "file/testing/WriteFault.h"

using namespace modbus_test;
using telvane::com::ComPtr;
using telvane::com::TaskMem;

namespace {

// Drives a Modbus core through whole-file transfers against a scripted device on an RTU transport,
// where all waiting happens on a virtual clock so poll pauses and timeouts can be counted and
// timed. Each test scripts the device through its onRead and onRequest hooks or its file contents,
// then checks the HRESULT, the frames the port recorded and the sleeps the clock logged. The
// fixture resets the process-wide transfer ready timeout before and after each test, so one test's
// change cannot leak into the next. requestsOf sorts sent frames by function code: the frame tests
// show 20 is a file-record read and 65 and 66 are large-block read and write.
class ModbusFileXferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The timeout is a process-wide atomic, so it is stored before each test rather than
        // relying on a fresh value.
        ModbusXferReadyTimeoutMs().store(6000);
        // The port must share the fixture's clock before the device attaches and the transport
        // opens, so every reply delay and sleep is virtual.
        port->clock = &clock;
        device.attach(*port);
        ASSERT_EQ(S_OK, core.OpenTransport(port.get(), e_mbMsg_RTU, 0));
    }
    void TearDown() override { ModbusXferReadyTimeoutMs().store(6000); }

    HRESULT readFile(std::vector<BYTE> *out = nullptr)
    {
        UINT size = 0;
        TaskMem<BYTE> data;
        // Reads file 3 from device 1 into task memory that this call allocates.
        HRESULT hr = core.ReadFile(1, 3, &size, data.put());
        // Copies only when a buffer came back, so a failure or an empty file leaves the caller's
        // vector exactly as it was.
        if (out && data)
            out->assign(data.get(), data.get() + size);
        return hr;
    }
    // Byte 1 of each recorded RTU frame is its function code, after the device address.
    int requestsOf(BYTE fc) const
    {
        return static_cast<int>(std::count_if(port->sent.begin(), port->sent.end(),
                                              [fc](const auto &f) { return f[1] == fc; }));
    }

    // Declared before core, because core takes the clock by reference and members are built in
    // declaration order.
    CVirtualClock clock;
    ComPtr<CScriptedPort> port = CScriptedPort::make();
    CScriptedDevice device;
    CModbusCore core{clock};
};

} // namespace

TEST_F(ModbusFileXferTest, HandshakeFailures)
{
    // Ten bytes, so every case is small enough to fail in the handshake rather than during the
    // data blocks.
    device.file = std::vector<BYTE>(10, 1);
    struct Case {
        const char *name;
        std::function<std::optional<USHORT>(USHORT)> onRead;
        bool write;
        HRESULT expected;
    } cases[] = {
        {"control not idle after the reset",
         [n = 0](USHORT r) mutable -> std::optional<USHORT> {
             // The resets see idle; the check that follows does not.
             if (r == 49926 && ++n > 3)
                 return 2;
             return std::nullopt;
         },
         false, MBCOMM_E_DEVICE_NOT_IDLE},
        {"file number read back wrong",
         [](USHORT r) -> std::optional<USHORT> {
             return r == 49929 ? std::optional<USHORT>(4) : std::nullopt;
         },
         false, MBCOMM_E_FILE_NUMBER},
        {"file number wrong on a write",
         [](USHORT r) -> std::optional<USHORT> {
             return r == 49929 ? std::optional<USHORT>(0) : std::nullopt;
         },
         true, MBCOMM_E_FILE_NUMBER},
        {"size read back wrong",
         [](USHORT r) -> std::optional<USHORT> {
             return r == 49927 ? std::optional<USHORT>(1) : std::nullopt;
         },
         true, E_FAIL},
    };
    for (const Case &c : cases) {
        // Copying the std::function copies the lambda with its counter still at zero, so the
        // mutable case starts over each time it is installed.
        device.onRead = c.onRead;
        port->sent.clear();
        std::vector<BYTE> data(10, 2);
        // Write cases send file 8 with ten bytes of 2; read cases go through readFile on file 3.
        HRESULT hr = c.write ? core.WriteFile(1, 8, 10, data.data()) : readFile();
        EXPECT_EQ(c.expected, hr) << c.name;
        // Every failure must come before any large-block read or write leaves the port.
        EXPECT_EQ(0, requestsOf(65) + requestsOf(66)) << c.name;
    }
}

TEST_F(ModbusFileXferTest, ReadyTimeOutCountsWholeSecondsOfPolls)
{
    device.becomesReady = false;
    device.file = std::vector<BYTE>(10, 1);
    // Starting 700 ms into a second makes the result depend on how the wait is counted, not on
    // where the clock happens to stand.
    clock.Advance(700); // not on a whole second
    clock.ClearSleeps();
    ULONGLONG start = clock.TickMs();
    EXPECT_EQ(MBCOMM_E_XFER_TIMEOUT, readFile());
    std::vector<ULONG> sleeps = clock.Sleeps();
    // Only the 500 ms sleeps are readiness polls: 6000 / 500 gives 12, and the bound allows up to
    // 14.
    int polls = static_cast<int>(std::count(sleeps.begin(), sleeps.end(), 500u));
    ULONGLONG elapsed = clock.TickMs() - start;
    EXPECT_GE(elapsed, 6000u);
    EXPECT_LE(elapsed, 7500u);
    EXPECT_GE(polls, 12);
    EXPECT_LE(polls, 14);

    // The setting is read at construction and shared by the process.
    ModbusXferReadyTimeoutMs().store(1000);
    clock.ClearSleeps();
    EXPECT_EQ(MBCOMM_E_XFER_TIMEOUT, readFile());
    sleeps = clock.Sleeps();
    polls = static_cast<int>(std::count(sleeps.begin(), sleeps.end(), 500u));
    // A 1000 ms limit gives 1000 / 500 = 2 polls, with the same slack of two more.
    EXPECT_GE(polls, 2);
    EXPECT_LE(polls, 4);
}

TEST_F(ModbusFileXferTest, UnansweredMethodQueryPausesAndFallsBackToSmall)
{
    device.file = std::vector<BYTE>(10, 7);
    device.onRead = [](USHORT r) -> std::optional<USHORT> {
        return r == 49926 ? std::optional<USHORT>(10) : std::nullopt;
    };
    // The large set never leaves 10, so its reset times out and the small method is taken.
    std::vector<BYTE> got;
    EXPECT_EQ(S_OK, readFile(&got));
    EXPECT_EQ(device.file, got);
    EXPECT_EQ(0, requestsOf(65));
    // Function code 20 is the file-record read, so the small method really carried the data.
    EXPECT_GT(requestsOf(20), 0);

    // Answered only after some polls: every poll pauses.
    int reads = 0;
    device.onRead = [&reads](USHORT r) -> std::optional<USHORT> {
        // Post-increment: the first read sees 0 and returns 0, reads two to ten return 10, and
        // later reads return nullopt.
        if (r == 49926 && reads++ < 10)
            return reads <= 1 ? 0 : 10;
        return std::nullopt;
    };
    // Clears the value the first half left behind, so the second half starts from 0.
    device.regs[49926] = 0;
    clock.ClearSleeps();
    port->sent.clear();
    EXPECT_EQ(S_OK, readFile(&got));
    EXPECT_EQ(device.file, got);
    std::vector<ULONG> sleeps = clock.Sleeps();
    // Each of the nine answers of 10 should come after a 200 ms pause, so at least eight are
    // required.
    EXPECT_GE(std::count(sleeps.begin(), sleeps.end(), 200u), 8);
}

TEST_F(ModbusFileXferTest, DeviceSizeAboveTheBoundIsRefusedBeforeReading)
{
    device.file = std::vector<BYTE>(10, 1);
    device.onRead = [](USHORT r) -> std::optional<USHORT> {
        if (r == 49927)
            return 1;
        if (r == 49928)
            return 0x0400; // 64 MiB + 1
        return std::nullopt;
    };
    // The size is refused before any large-block read is sent.
    EXPECT_EQ(MBCOMM_E_BUFFER_INIT, readFile());
    EXPECT_EQ(0, requestsOf(65));

    device.onRead = [](USHORT r) -> std::optional<USHORT> {
        return r == 49927 ? std::optional<USHORT>(0) : std::nullopt;
    };
    // A one-byte sentinel: an empty file returns no buffer, so readFile never overwrites it.
    std::vector<BYTE> got{1};
    EXPECT_EQ(S_OK, readFile(&got));
    EXPECT_EQ(1u, got.size()); // unchanged: no data for an empty file
}

TEST_F(ModbusFileXferTest, OddLargeWriteCountsBytes)
{
    // 1001 is not a multiple of the 244-byte large block, so the last block is short: 4 × 244 =
    // 976, leaving 25.
    std::vector<BYTE> data(1001);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i * 7);
    std::vector<std::pair<UINT, UINT>> progress;
    std::vector<FLOAT> percent;
    // Samples the status as each write request reaches the device, before that block is counted.
    device.onRequest = [&](const std::vector<BYTE> &req) {
        if (req[1] != 66)
            return;
        UINT size = 0, done = 0;
        FLOAT pct = 0;
        core.GetFileXferStatus(&size, &done, &pct);
        progress.emplace_back(size, done);
        percent.push_back(pct);
    };
    ASSERT_EQ(S_OK, core.WriteFile(1, 8, 1001, data.data()));
    EXPECT_EQ(data, device.written);
    ASSERT_EQ(5u, progress.size());
    std::vector<std::pair<UINT, UINT>> expected = {
        {1001, 0}, {1001, 244}, {1001, 488}, {1001, 732}, {1001, 976}};
    EXPECT_EQ(expected, progress);
    // The percentages are rounded up: 244 / 1001 is 24.4%, reported as 25, and 976 / 1001 is
    // 97.5%, reported as 98.
    EXPECT_EQ((std::vector<FLOAT>{0, 25, 49, 74, 98}), percent);
    UINT size = 0, done = 0;
    FLOAT pct = 0;
    ASSERT_EQ(S_OK, core.GetFileXferStatus(&size, &done, &pct));
    EXPECT_EQ(1001u, size);
    EXPECT_EQ(1001u, done);
    EXPECT_EQ(100.0f, pct);
    // The status call needs all three out pointers and refuses a null percentage.
    EXPECT_EQ(E_POINTER, core.GetFileXferStatus(&size, &done, nullptr));
}

TEST_F(ModbusFileXferTest, NullBlocksAreRefused)
{
    EXPECT_EQ(E_POINTER, core.WriteFile(1, 8, 4, nullptr));
    EXPECT_EQ(E_POINTER, core.WriteFileBlock(1, 8, 1, 2, nullptr));
    EXPECT_EQ(E_POINTER, core.WriteLargeFileBlock(1, 8, 1, 2, nullptr));
    EXPECT_EQ(E_POINTER, core.WriteBlock(1, 40001, 2, nullptr));
    // A zero count with a null block succeeds and sends nothing, as the empty sent list below
    // confirms.
    EXPECT_EQ(S_OK, core.WriteFileBlock(1, 8, 1, 0, nullptr));
    EXPECT_EQ(S_OK, core.WriteLargeFileBlock(1, 8, 1, 0, nullptr));
    EXPECT_EQ(S_OK, core.WriteFile(1, 8, 0, nullptr));
    EXPECT_TRUE(port->sent.empty());
    TaskMem<BYTE> block;
    // A count of 261 is refused with a count error instead of a pointer error, even though the
    // call is otherwise well formed.
    EXPECT_EQ(MBAPI_E_INVALID_DATA_COUNT, core.ReadFileBlock(1, 3, 1, 261, block.put()));
}

TEST_F(ModbusFileXferTest, StatusAndErrorTexts)
{
    telvane::com::Bstr text;
    ASSERT_EQ(S_OK, core.GetHResult(MBAPI_E_RESPONSE_EXCEPTION, text.put()));
    EXPECT_EQ("Modbus API Error - Response with modbus exception", text.utf8());
    ASSERT_EQ(S_OK, core.GetHResult(MBCOMM_E_NOT_SERIAL, text.put()));
    // MBCOMM_E_NOT_SERIAL has no text of its own, so it gets the generic line with the code in
    // hex.
    EXPECT_EQ("Operation Failed - Error Code = 805006e3", text.utf8());
    FLOAT avg = 5;
    EXPECT_EQ(S_OK, core.GetAvgReadTime(&avg));
    // A core that has read nothing reports an average of 0 and overwrites the 5 put in beforehand.
    EXPECT_EQ(0.0f, avg);
    BYTE code = 0;
    // Before any message has been exchanged, there is no last exception or message time to report.
    EXPECT_EQ(MBCOMM_E_INVALID_MESSAGE, core.GetLastExceptionCode(&code, text.put()));
    UINT ms = 0;
    EXPECT_EQ(MBCOMM_E_INVALID_MESSAGE, core.GetCurMsgTime(&ms));
    EXPECT_EQ(E_NOTIMPL, core.OpenTCPIP(nullptr));
}

TEST_F(ModbusFileXferTest, AFailedDownloadToDiskKeepsTheOldFileAndLeavesNothingNew)
{
    const std::string dir = telvane::test::makeTempDir("to-disk");
    const std::string good = dir + "/good.bin";
    const std::string old(4096, 'g');
    telvane::test::writeFile(good, old);
    device.file = std::vector<BYTE>(61000);
    // A byte pattern that depends on position, so a truncated or reordered copy would not compare
    // equal.
    for (std::size_t i = 0; i < device.file.size(); ++i)
        device.file[i] = static_cast<BYTE>(i * 31 + 7);
    // Lists the directory, so any partial or temporary file left by a failed download would show
    // up.
    auto names = [&dir] {
        std::set<std::string> n;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            n.insert(e.path().filename().string());
        return n;
    };
    // A disk that fills up at its first byte, after 4096 bytes and one byte short.
    for (std::size_t room : {std::size_t(0), std::size_t(4096), device.file.size() - 1}) {
        SCOPED_TRACE(room);
        // The fault is scoped to one loop turn, so the next turn and the later successful
        // downloads see an unlimited disk.
        telvane::file::testing::WriteFault full(room);
        EXPECT_EQ(MBCOMM_E_FILE_WRITE, core.ReadFileToDisk(1, 3, telvane::com::Bstr(good)));
        EXPECT_EQ(MBCOMM_E_FILE_WRITE,
                  core.ReadFileToDisk(1, 3, telvane::com::Bstr(dir + "/new.bin")));
        // Both the overwrite of an existing file and the creation of a new one must fail with
        // nothing changed on disk.
        EXPECT_EQ(old, telvane::test::readFile(good));
        EXPECT_EQ(std::set<std::string>{"good.bin"}, names());
    }

    // With room the file is replaced whole, and a link planted at the path is replaced too.
    const std::string victim = dir + "/private.txt";
    telvane::test::writeFile(victim, "the user's own");
    // The link at linked.bin points to a file of the user's; a download to linked.bin must replace
    // the link itself, not write through it.
    std::filesystem::create_symlink(victim, dir + "/linked.bin");
    const std::string want(device.file.begin(), device.file.end());
    for (const std::string &path : {good, dir + "/linked.bin"}) {
        ASSERT_EQ(S_OK, core.ReadFileToDisk(1, 3, telvane::com::Bstr(path)));
        EXPECT_EQ(want, telvane::test::readFile(path));
        EXPECT_FALSE(std::filesystem::is_symlink(path));
    }
    // The link's target keeps its own contents after the link is replaced.
    EXPECT_EQ("the user's own", telvane::test::readFile(victim));
    EXPECT_EQ(MBCOMM_E_FILE_OPEN,
              core.ReadFileToDisk(1, 3, telvane::com::Bstr(dir + "/no/such/folder/x.bin")));
}
