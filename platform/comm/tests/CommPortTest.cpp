// The serial calls over a real pseudo-terminal pair entered into the serial-port map.

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "comm/Comm.h"
#include "comm/Pty.h"

using telvane::comm::CPty;
using telvane::comm::LineSettings;
using Clock = std::chrono::steady_clock;

namespace {

// Each test gets a fresh pty entered under a free COM number, with a port opened by that name;
// port is declared after pty, so it is destroyed first and closes before the registry entry goes.
class CommPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.valid());
        // The default of 0 picks the first free number; 0 back would mean no entry was made.
        ASSERT_NE(pty.enterAsComPort(), 0u);
        port.reset(CreateCommFile(pty.comName().c_str()));
        ASSERT_TRUE(port) << GetLastError();
    }

    // With interval and multiplier both MAXDWORD, a read waits up to `constant` ms for a first
    // byte and returns at once with what is queued, which is the mode most tests use.
    void setTimeouts(DWORD interval, DWORD multiplier, DWORD constant, DWORD writeConstant = 0)
    {
        COMMTIMEOUTS to;
        to.ReadIntervalTimeout = interval;
        to.ReadTotalTimeoutMultiplier = multiplier;
        to.ReadTotalTimeoutConstant = constant;
        to.WriteTotalTimeoutConstant = writeConstant;
        ASSERT_TRUE(SetCommTimeouts(port.get(), &to));
    }

    DWORD inQueue()
    {
        COMSTAT stat;
        DWORD errors = 0;
        // cbInQue counts bytes that have arrived at the port but were not yet read.
        EXPECT_TRUE(ClearCommError(port.get(), &errors, &stat));
        return stat.cbInQue;
    }

    // Bytes the peer wrote reach the port's input a moment later: waits until `count` are there.
    bool arrived(DWORD count)
    {
        // The five-second limit turns a lost byte into a failure instead of a hang; the queue is
        // polled every millisecond.
        auto until = Clock::now() + std::chrono::seconds(5);
        while (inQueue() < count) {
            if (Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    CPty pty;
    CCommHandle port;
};

std::int64_t msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

} // namespace

// Three ways a name can fail all map to ERROR_FILE_NOT_FOUND: a COM number with no entry, a path
// that does not exist, and an existing device that is not a serial line.
TEST(CommOpen, MissingPortIsFileNotFound)
{
    SetLastError(0);
    EXPECT_EQ(CreateCommFile("COM97"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateCommFile("/dev/telvane-no-such-tty"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateCommFile("/dev/null"), nullptr); // not a serial line
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// The line is held exclusively whatever name it is opened by: the \\.\COMn form opens it, the raw
// slave path is then refused, and the plain COMn name opens it again once the first handle is
// gone.
TEST(CommOpen, SecondHolderIsRefusedUntilTheFirstCloses)
{
    CPty pty;
    UINT n = pty.enterAsComPort();
    ASSERT_NE(n, 0u);
    std::string device = "\\\\.\\COM" + std::to_string(n);
    CCommHandle first(CreateCommFile(device.c_str()));
    ASSERT_TRUE(first);
    SetLastError(0);
    EXPECT_EQ(CreateCommFile(pty.slavePath().c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    first.reset();
    CCommHandle again(CreateCommFile(pty.comName().c_str()));
    EXPECT_TRUE(again);
}

TEST_F(CommPortTest, LineSettingsReachTheOtherEnd)
{
    struct Case {
        DWORD rate;
        BYTE byteSize;
        BYTE parity;
        BYTE stopBits;
        char seenParity;
        int seenStop;
    };
    // Rates 14400, 256000 and 56000 have no termios B-code, so they come back through c_ospeed;
    // the 7-bit and mark or space cases come back through the window-size fields, because the pty
    // forces 8 bits and no parity.
    const Case cases[] = {
        {9600, 8, NOPARITY, ONESTOPBIT, 'N', 1},       {19200, 7, EVENPARITY, TWOSTOPBITS, 'E', 2},
        {115200, 8, ODDPARITY, ONESTOPBIT, 'O', 1},    {14400, 8, MARKPARITY, ONESTOPBIT, 'M', 1},
        {256000, 7, SPACEPARITY, TWOSTOPBITS, 'S', 2}, {56000, 8, NOPARITY, ONESTOPBIT, 'N', 1},
    };
    for (const Case &c : cases) {
        DCB dcb{};
        dcb.BaudRate = c.rate;
        dcb.fBinary = 1;
        dcb.ByteSize = c.byteSize;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stopBits;
        ASSERT_TRUE(SetCommState(port.get(), &dcb)) << c.rate;
        LineSettings seen;
        ASSERT_TRUE(pty.lineSettings(&seen));
        EXPECT_EQ(seen.baudRate, c.rate);
        EXPECT_EQ(seen.dataBits, c.byteSize);
        EXPECT_EQ(seen.parity, c.seenParity) << c.rate;
        EXPECT_EQ(seen.stopBits, c.seenStop);
        // No XON or XOFF flag is set in the DCB, so neither direction may show as on.
        EXPECT_FALSE(seen.xonXoff);

        // Reading the state back must return exactly what was set, not the 8-bit, no-parity frame
        // the pty itself keeps.
        DCB back{};
        ASSERT_TRUE(GetCommState(port.get(), &back));
        EXPECT_EQ(back.BaudRate, c.rate);
        EXPECT_EQ(back.ByteSize, c.byteSize);
        EXPECT_EQ(back.Parity, c.parity);
        EXPECT_EQ(back.StopBits, c.stopBits);
    }
}

TEST_F(CommPortTest, FlowControlAndInvalidStates)
{
    DCB dcb{};
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.fOutxCtsFlow = 1;
    ASSERT_TRUE(SetCommState(port.get(), &dcb));
    LineSettings seen;
    ASSERT_TRUE(pty.lineSettings(&seen));
    // fOutxCtsFlow alone shows at the far end as CRTSCTS.
    EXPECT_TRUE(seen.rtsCts);

    DCB bad = dcb;
    // Each bad DCB changes one field from the good one: 9 data bits, a parity beyond SPACEPARITY,
    // and a DTR mode beyond DTR_CONTROL_HANDSHAKE.
    bad.ByteSize = 9;
    EXPECT_FALSE(SetCommState(port.get(), &bad));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    bad = dcb;
    bad.Parity = 5;
    EXPECT_FALSE(SetCommState(port.get(), &bad));
    bad = dcb;
    bad.fDtrControl = 3;
    EXPECT_FALSE(SetCommState(port.get(), &bad));
}

TEST_F(CommPortTest, FirstByteWaitReturnsWhatIsThereWithoutReadingAhead)
{
    setTimeouts(MAXDWORD, MAXDWORD, 2000);
    ASSERT_TRUE(pty.write("ABCDE"));
    // All five bytes are queued before the read, so the 2000 ms wait must not be used.
    ASSERT_TRUE(arrived(5));
    BYTE b = 0;
    DWORD n = 0;
    auto t = Clock::now();
    ASSERT_TRUE(ReadFile(port.get(), &b, 1, &n));
    EXPECT_LT(msSince(t), 1000);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(b, 'A');
    EXPECT_EQ(inQueue(), 4u); // the rest stays queued

    BYTE buf[8] = {};
    // The buffer holds eight bytes, but only the four queued ones come back, because this mode
    // returns what is there instead of waiting to fill it.
    ASSERT_TRUE(ReadFile(port.get(), buf, sizeof buf, &n));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "BCDE");
}

TEST_F(CommPortTest, FirstByteWaitTimesOutWithNothing)
{
    setTimeouts(MAXDWORD, MAXDWORD, 100);
    BYTE b = 0;
    // n starts at 7 to show that a timed-out read sets it to zero.
    DWORD n = 7;
    auto t = Clock::now();
    ASSERT_TRUE(ReadFile(port.get(), &b, 1, &n));
    EXPECT_EQ(n, 0u);
    // 95 rather than 100 leaves room for clock granularity.
    EXPECT_GE(msSince(t), 95);

    // A byte that comes during the wait ends it at once.
    std::thread peer([this] {
        // The peer writes 50 ms into a 5000 ms wait; the 4000 ms bound shows that the byte ended
        // the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.write("Z");
    });
    setTimeouts(MAXDWORD, MAXDWORD, 5000);
    t = Clock::now();
    ASSERT_TRUE(ReadFile(port.get(), &b, 1, &n));
    peer.join();
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(b, 'Z');
    EXPECT_LT(msSince(t), 4000);
}

TEST_F(CommPortTest, ZeroConstantReturnsAtOnce)
{
    // A zero constant with the MAXDWORD pair returns at once with nothing queued; (MAXDWORD, 0, 0)
    // is the plain non-blocking read.
    setTimeouts(MAXDWORD, MAXDWORD, 0);
    BYTE b = 0;
    DWORD n = 7;
    auto t = Clock::now();
    ASSERT_TRUE(ReadFile(port.get(), &b, 1, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_LT(msSince(t), 50);
    setTimeouts(MAXDWORD, 0, 0);
    ASSERT_TRUE(ReadFile(port.get(), &b, 1, &n));
    EXPECT_EQ(n, 0u);
}

TEST_F(CommPortTest, TotalTimeoutReturnsThePartialRead)
{
    // Interval 0 disables the gap timeout, so the total limit is 150 ms; three bytes arrive, the
    // read waits out the limit for the other five and returns TRUE with the three.
    setTimeouts(0, 0, 150);
    ASSERT_TRUE(pty.write("abc"));
    BYTE buf[8] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(port.get(), buf, sizeof buf, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "abc");
}

TEST_F(CommPortTest, HangUpIsAReadError)
{
    setTimeouts(MAXDWORD, MAXDWORD, 1000);
    // Closing the master hangs up the slave; a read then fails with ERROR_BROKEN_PIPE and counts
    // nothing.
    pty.closeMaster();
    BYTE b = 0;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(port.get(), &b, 1, &n));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
    EXPECT_EQ(n, 0u);
}

TEST_F(CommPortTest, WriteReachesThePeerAndFailsOnceItIsGone)
{
    // The last argument gives writes a 500 ms total limit; pty.read collects the bytes at the
    // master.
    setTimeouts(MAXDWORD, MAXDWORD, 100, 500);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(port.get(), "hello", 5, &n));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(pty.read(5, 1000), "hello");

    pty.closeMaster();
    // No SIGPIPE: the test process would die here.
    EXPECT_FALSE(WriteFile(port.get(), "x", 1, &n));
}

TEST_F(CommPortTest, WriteBoundedByItsTimeoutGivesAShortCount)
{
    // Nobody reads the other end: the line's buffers fill and the write stops.
    setTimeouts(MAXDWORD, MAXDWORD, 100, 100);
    // A mebibyte is more than the pty buffers hold with no reader, so the 100 ms write limit ends
    // the write early, still as success.
    std::string big(1 << 20, 'x');
    DWORD n = 0;
    auto t = Clock::now();
    ASSERT_TRUE(WriteFile(port.get(), big.data(), DWORD(big.size()), &n));
    EXPECT_LT(n, big.size());
    EXPECT_LT(msSince(t), 5000);
}

TEST_F(CommPortTest, PurgeDiscardsInput)
{
    ASSERT_TRUE(pty.write("12345"));
    ASSERT_TRUE(arrived(5));
    // Both queues are purged, and every byte already received must be gone.
    ASSERT_TRUE(
        PurgeComm(port.get(), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_EQ(inQueue(), 0u);
}

TEST_F(CommPortTest, PseudoTerminalHasNoModemLines)
{
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port.get(), &status));
    // A pty has no modem lines, so DSR, CTS and RLSD are all reported as on, and the four line
    // functions are accepted; 77 is no valid function and fails.
    EXPECT_EQ(status, MS_DSR_ON | MS_CTS_ON | MS_RLSD_ON);
    for (DWORD f : {SETDTR, CLRDTR, SETRTS, CLRRTS})
        EXPECT_TRUE(EscapeCommFunction(port.get(), f)) << f;
    EXPECT_FALSE(EscapeCommFunction(port.get(), 77));

    // RTS toggle falls back to raising RTS by hand; sends still go through.
    DCB dcb{};
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    ASSERT_TRUE(SetCommState(port.get(), &dcb));
    setTimeouts(MAXDWORD, MAXDWORD, 100, 500);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(port.get(), "485", 3, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(pty.read(3, 1000), "485");
}

TEST_F(CommPortTest, PropertiesReportNoMaximumQueue)
{
    COMMPROP prop;
    ASSERT_TRUE(GetCommProperties(port.get(), &prop));
    // Zero for both queue maxima means no maximum is set; SetupComm is then accepted with any
    // sizes.
    EXPECT_EQ(prop.dwMaxRxQueue, 0u);
    EXPECT_EQ(prop.dwMaxTxQueue, 0u);
    EXPECT_EQ(prop.dwServiceMask, SP_SERIALCOMM);
    EXPECT_TRUE(SetupComm(port.get(), 4096, 4096));
}

TEST(CommHandle, CallsOnNoPortFailWithInvalidHandle)
{
    DCB dcb{};
    // A null handle fails every call with ERROR_INVALID_HANDLE, shown here for SetCommState.
    EXPECT_FALSE(SetCommState(nullptr, &dcb));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(nullptr, &n, 1, &n));
    EXPECT_FALSE(PurgeComm(nullptr, PURGE_RXCLEAR));
}
