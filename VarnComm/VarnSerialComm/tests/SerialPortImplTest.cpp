// The serial engine over a real pseudo-terminal: receive, send, lazy settings,
// locking and statistics.

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "SerialPortFixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Builds the string with an explicit length, so embedded zero bytes take part in comparisons.
std::string bytes(const BYTE *p, ULONG n)
{
    return std::string(reinterpret_cast<const char *>(p), n);
}
} // namespace

using SerialReceive = SerialPortFixture;

// Five of eight bytes arrive, then silence. Receive returns SERIAL_E_READ_TIMEOUT, but count is 5
// and those bytes are kept. The three bytes after them read as zero although memset filled them
// with 0xEE. The time-out counter rises while the received counter does not, and the log hex-dumps
// the partial reply.
TEST_F(SerialReceive, SilenceAfterPartOfTheReplyIsATimeOutWithTheCount)
{
    engine->SetReadTimeOut(100);
    settle();
    ASSERT_TRUE(pty.write("\x01\x02\x03\x04\x05", 5));
    BYTE buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    ULONG count = 8;
    EXPECT_EQ(engine->Receive(&count, buf), SERIAL_E_READ_TIMEOUT);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(bytes(buf, 8), std::string("\x01\x02\x03\x04\x05\0\0\0", 8));
    EXPECT_EQ(stats().m_ulTimeOutCnt, 1u);
    EXPECT_EQ(stats().m_ulRcvdCnt, 0u);
    EXPECT_TRUE(log.contains("Receive - TimeOut. Buffer Contents:\n\n01 02 03 04 05 "));
}

// Eight bytes 60 ms apart take 480 ms against a 300 ms time-out. S_OK shows that the time-out
// bounds the silence between bytes, not the whole read.
TEST_F(SerialReceive, TheTimeOutBoundsEachByteNotTheWholeReply)
{
    engine->SetReadTimeOut(300); // the whole reply takes 480 ms
    settle();
    std::thread peer([this] {
        for (char c : std::string("ABCDEFGH")) {
            std::this_thread::sleep_for(60ms);
            pty.write(&c, 1);
        }
    });
    BYTE buf[8] = {};
    ULONG count = 8;
    HRESULT hr = engine->Receive(&count, buf);
    peer.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(bytes(buf, count), "ABCDEFGH");
    EXPECT_EQ(stats().m_ulRcvdCnt, 1u);
}

// A receive of 4 takes "0123" and leaves buf[4] untouched. The next receive of 6 gets "456789", so
// unread bytes stay queued.
TEST_F(SerialReceive, BytesBeyondTheCountStayForTheNextReceive)
{
    settle();
    ASSERT_TRUE(pty.write("0123456789"));
    BYTE buf[6] = {};
    ULONG count = 4;
    ASSERT_EQ(engine->Receive(&count, buf), S_OK);
    EXPECT_EQ(bytes(buf, count), "0123");
    EXPECT_EQ(buf[4], 0); // nothing stored past the count
    count = 6;
    ASSERT_EQ(engine->Receive(&count, buf), S_OK);
    EXPECT_EQ(bytes(buf, count), "456789");
}

// The master closes after both bytes have arrived. The receive then ends as a read error rather
// than a time-out, is counted once as a read error, and leaves a nonzero GetLastError.
TEST_F(SerialReceive, PeerClosingIsAReadError)
{
    settle();
    ASSERT_TRUE(pty.write("AB"));
    ASSERT_TRUE(arrived(2));
    pty.closeMaster();
    BYTE buf[4] = {};
    ULONG count = 4;
    EXPECT_EQ(engine->Receive(&count, buf), SERIAL_E_READ_ERROR);
    EXPECT_EQ(stats().m_ulReadErrorCnt, 1u);
    EXPECT_EQ(stats().m_ulTimeOutCnt, 0u);
    EXPECT_NE(engine->GetLastError(), 0u);
}

// A read time-out of 0 means no wait. With nothing queued, the one-byte receive fails at once with
// count 0.
TEST_F(SerialReceive, ZeroReadTimeOutReturnsAtOnce)
{
    engine->SetReadTimeOut(0);
    settle();
    BYTE b = 0;
    ULONG count = 1;
    auto t = Clock::now();
    EXPECT_EQ(engine->Receive(&count, &b), SERIAL_E_READ_TIMEOUT);
    EXPECT_LT(Clock::now() - t, 1s);
    EXPECT_EQ(count, 0u);
}

// Each case purges both queues, writes its line and waits until all of it is queued, so each
// receive sees only that case's bytes.
TEST_F(SerialReceive, UntilTerminator)
{
    settle();
    engine->SetReadTimeOut(100);
    struct Case {
        const char *line;
        ULONG size;
        BYTE term;
        HRESULT hr;
        const char *got;
    };
    const Case cases[] = {
        {"AB\nCD", 8, '\n', S_OK, "AB\n"},                  // stops at the terminator
        {"AB\n", 2, '\n', SERIAL_E_READ_BUFFER_FULL, "AB"}, // buffer full first
        {"ABCD", 3, 0, S_OK, "ABC"},                        // no terminator: the buffer size
        {"AB", 4, '\n', SERIAL_E_READ_TIMEOUT, "AB"},       // silence before it
        {"XY\n", 3, '\n', S_OK, "XY\n"},                    // terminator fills the buffer
    };
    for (const Case &c : cases) {
        ASSERT_EQ(engine->Purge(true, true), S_OK);
        ASSERT_TRUE(pty.write(c.line));
        ASSERT_TRUE(arrived(int(std::strlen(c.line))));
        BYTE buf[8] = {};
        ULONG count = c.size;
        EXPECT_EQ(engine->ReceiveUntil(&count, buf, c.term), c.hr) << c.line;
        EXPECT_EQ(bytes(buf, count), c.got) << c.line;
    }
    // The totals across the five cases are one buffer-full (the second case), one time-out (the
    // fourth) and three successes.
    CSerialStats s = stats();
    EXPECT_EQ(s.m_ulReadBufFullCnt, 1u);
    EXPECT_EQ(s.m_ulRcvdCnt, 3u);
    EXPECT_EQ(s.m_ulTimeOutCnt, 1u);
}

using SerialSettings = SerialPortFixture;

// Setters only record values: the line still shows 19200 after them. The next Send purges the
// buffers, applies the DCB and only then writes, so the earlier "stale" bytes are lost.
TEST_F(SerialSettings, ReachTheLineAtTheNextUseAndPurgeWhatCameBefore)
{
    settle();
    engine->SetBaud(e_csBaud_9600);
    engine->SetDataBits(e_csDataBits_7);
    engine->SetParity(e_cspEvenParity);
    engine->SetStopBits(e_css2StopBits);
    telvane::comm::LineSettings line;
    ASSERT_TRUE(pty.lineSettings(&line));
    EXPECT_EQ(line.baudRate, 19200u); // nothing applied yet

    ASSERT_TRUE(pty.write("stale"));
    ASSERT_TRUE(arrived(5));
    ASSERT_EQ(engine->Send(3, reinterpret_cast<const BYTE *>("req")), S_OK);
    ASSERT_TRUE(pty.lineSettings(&line));
    EXPECT_EQ(line.baudRate, 9600u);
    EXPECT_EQ(line.dataBits, 7);
    EXPECT_EQ(line.parity, 'E');
    EXPECT_EQ(line.stopBits, 2);
    EXPECT_EQ(pty.read(3, 1000), "req");

    // find gives each line's position, or -1 if absent; comparing positions checks the order
    // purge, DCB, send.
    int purged = log.find("Port: " + name + ", buffers purged\n");
    int dcb = log.find("Port: " + name +
                       ", DCB Initialized - Baud: 9600, DataBits: 7, Parity: Even, Stop: 2, Flow: "
                       "No Flow\n");
    int sent = log.find("Send:\n");
    EXPECT_GE(purged, 0);
    EXPECT_GT(dcb, purged);
    EXPECT_GT(sent, dcb);

    // The bytes that came before the change were discarded.
    engine->SetReadTimeOut(50);
    BYTE buf[5] = {};
    ULONG count = 5;
    // Nothing remains to read: "stale" was purged when the settings were applied.
    EXPECT_EQ(engine->Receive(&count, buf), SERIAL_E_READ_TIMEOUT);
    EXPECT_EQ(count, 0u);
}

TEST_F(SerialSettings, MarkAndSpaceParityAndFlowReachTheLine)
{
    settle();
    engine->SetParity(e_cspMarkParity);
    engine->SetFlow(e_csfHardware);
    ASSERT_EQ(engine->ApplyDcb(), S_OK);
    telvane::comm::LineSettings line;
    ASSERT_TRUE(pty.lineSettings(&line));
    EXPECT_EQ(line.parity, 'M');
    EXPECT_TRUE(line.rtsCts);

    engine->SetParity(e_cspSpaceParity);
    engine->SetFlow(e_csfXonXoff);
    engine->SetBaud(e_csBaud_256000);
    ASSERT_EQ(engine->ApplyDcb(), S_OK);
    ASSERT_TRUE(pty.lineSettings(&line));
    EXPECT_EQ(line.parity, 'S');
    EXPECT_EQ(line.baudRate, 256000u);
    // Xon/Xoff switches on no software flow control: binary frames hold 0x11 and 0x13.
    EXPECT_FALSE(line.xonXoff);
    EXPECT_FALSE(line.rtsCts);
    // The DCB log line names the flow as Xon/Xof even though no software flow control reaches the
    // line.
    EXPECT_GE(log.find("Port: " + name +
                       ", DCB Initialized - Baud: 256000, DataBits: 8, Parity: "
                       "Space, Stop: 1, Flow: Xon/Xof\n"),
              0);
}

// Setting the values the port already has logs nothing and leaves nothing pending. The next Send
// therefore neither applies the DCB nor purges, and the queued "x" can still be received.
TEST_F(SerialSettings, TheSameValueAgainAppliesNothing)
{
    settle();
    engine->SetBaud(e_csBaud_19200);
    engine->SetParity(e_cspNoParity);
    engine->SetReadTimeOut(250);
    EXPECT_TRUE(log.take().empty());
    ASSERT_TRUE(pty.write("x"));
    ASSERT_TRUE(arrived(1));
    ASSERT_EQ(engine->Send(1, reinterpret_cast<const BYTE *>("y")), S_OK);
    EXPECT_EQ(log.find("Port: " + name + ", DCB Initialized"), -1);
    EXPECT_EQ(log.find("Port: " + name + ", buffers purged"), -1);
    BYTE b = 0;
    ULONG count = 1;
    EXPECT_EQ(engine->Receive(&count, &b), S_OK); // not purged
    EXPECT_EQ(b, 'x');
}

// Each setter logs one line at once, in call order. Enum settings appear as numbers, so 115200
// baud shows as 12 and 7 data bits as 0. Every time-out line, including write, DSR and DCD, reads
// "RTO".
TEST_F(SerialSettings, SetterLogLines)
{
    log.take();
    engine->SetBaud(e_csBaud_115200);
    engine->SetFlow(e_csfHardware);
    engine->SetDataBits(e_csDataBits_7);
    engine->SetStopBits(e_css2StopBits);
    engine->SetParity(e_cspOddParity);
    engine->SetRTS(e_csrtsEnable);
    engine->SetDTR(e_csdtrEnable);
    engine->SetReadTimeOut(300);
    engine->SetWriteTimeOut(400);
    engine->SetDSRTimeOut(500);
    engine->SetDCDTimeOut(600);
    const std::string p = "Port: " + name + ", ";
    std::vector<std::string> expected = {
        p + "Baud rate changed: 12\n",
        p + "Flow control changed: 1\n",
        p + "DataBits changed: 0\n",
        p + "StopBits changed: 1\n",
        p + "ParityBits changed: 1\n",
        p + "RTS changed: 1\n",
        p + "DTR changed: 1\n",
        p + "Read Timeout changed,  RTO: 300\n",
        p + "Write Timeout changed,  RTO: 400\n",
        p + "DSR Timeout changed,  RTO: 500\n",
        p + "DCD Timeout changed,  RTO: 600\n",
    };
    EXPECT_EQ(log.take(), expected);
}

// Data bits of 5 or stop bits of -1 fail only when the DCB is applied. Send and ApplyDcb both
// return SERIAL_E_INIT_FAILED while the bad value stays pending. Once valid values replace it, the
// send goes through.
TEST_F(SerialSettings, OutOfTableDataAndStopBitsAreRefused)
{
    for (int which = 0; which < 2; ++which) {
        if (which == 0)
            engine->SetDataBits(static_cast<CSerialDataBits>(5));
        else
            engine->SetStopBits(static_cast<CSerialStopBits>(-1));
        EXPECT_EQ(engine->Send(1, reinterpret_cast<const BYTE *>("x")), SERIAL_E_INIT_FAILED);
        EXPECT_EQ(engine->ApplyDcb(), SERIAL_E_INIT_FAILED); // still pending
        EXPECT_GE(log.find("Port: " + name + ", Error - Failed to initialize DCB\n"), 0);
        engine->SetDataBits(e_csDataBits_8);
        engine->SetStopBits(e_css1StopBit);
        EXPECT_EQ(engine->Send(1, reinterpret_cast<const BYTE *>("x")), S_OK);
        EXPECT_EQ(pty.read(1, 1000), "x");
    }
}

// Without settle, the first Send applies the time-outs (read 250 by default, write 100) before it
// writes, as the order of the log lines shows.
TEST_F(SerialSettings, TimeOutsApplyAtTheFirstUseAndBeforeASend)
{
    engine->SetWriteTimeOut(100);
    log.take();
    ASSERT_EQ(engine->Send(2, reinterpret_cast<const BYTE *>("hi")), S_OK);
    int timeouts = log.find("Port timeouts initialized - Read: 250, Write: 100\n");
    EXPECT_GE(timeouts, 0);
    EXPECT_GT(log.find("Send:\n"), timeouts);

    // A write that cannot leave within the new write time-out ends short.
    std::string big(1 << 20, 'z');
    auto t = Clock::now();
    // A 1 << 20 byte write to a peer that does not read fails as SERIAL_E_WRITE_FAILED within 5 s.
    // It counts as an incomplete write, not as a write failure.
    EXPECT_EQ(engine->Send(ULONG(big.size()), reinterpret_cast<const BYTE *>(big.data())),
              SERIAL_E_WRITE_FAILED);
    EXPECT_LT(Clock::now() - t, 5s);
    EXPECT_EQ(stats().m_ulWriteIncompleteCnt, 1u);
    EXPECT_EQ(stats().m_ulWriteFailCnt, 0u);

    // A changed DSR time-out re-applies the time-outs too.
    log.take();
    // A changed DSR time-out makes the time-outs pending again. The next Receive applies them,
    // whatever that Receive returns.
    engine->SetDSRTimeOut(1234);
    BYTE b;
    ULONG count = 1;
    engine->Receive(&count, &b);
    EXPECT_GE(log.find("Port timeouts initialized - Read: 250, Write: 100\n"), 0);
}

using SerialSend = SerialPortFixture;

// A zero length or null data is refused as SERIAL_E_EMPTY_MESSAGE and not counted. Each successful
// Send adds one to the sent counter, whatever its length. Once the master is closed, a send counts
// as a write failure and logs the last error.
TEST_F(SerialSend, CountersAndFailures)
{
    settle();
    EXPECT_EQ(engine->Send(0, reinterpret_cast<const BYTE *>("x")), SERIAL_E_EMPTY_MESSAGE);
    EXPECT_EQ(engine->Send(1, nullptr), SERIAL_E_EMPTY_MESSAGE);
    ASSERT_EQ(engine->Send(3, reinterpret_cast<const BYTE *>("\x01\xAB\xFF")), S_OK);
    ASSERT_EQ(engine->Send(1, reinterpret_cast<const BYTE *>("x")), S_OK);
    EXPECT_TRUE(log.contains("Send:\n01 AB FF "));
    EXPECT_EQ(stats().m_ulSentCnt, 2u);

    pty.closeMaster();
    EXPECT_EQ(engine->Send(1, reinterpret_cast<const BYTE *>("x")), SERIAL_E_WRITE_FAILED);
    CSerialStats s = stats();
    EXPECT_EQ(s.m_ulWriteFailCnt, 1u);
    EXPECT_EQ(s.m_ulWriteIncompleteCnt, 0u);
    EXPECT_EQ(s.m_ulSentCnt, 2u);
    EXPECT_GE(
        log.find("Port: " + name + ", Send Error - Unknown error writing to port.  Last Error: "),
        0);

    // ResetStats zeroes every counter and logs "Stats reset".
    engine->ResetStats();
    s = stats();
    EXPECT_EQ(s.m_ulSentCnt + s.m_ulWriteFailCnt, 0u);
    EXPECT_TRUE(log.contains("Port: " + name + ", Stats reset\n"));
}

// After Close, each operation answers SERIAL_E_PORT_CLOSED, and Send logs a line saying the port
// is not open.
TEST_F(SerialSend, ClosedEngineAnswersPortClosed)
{
    engine->Close();
    BYTE b = 0;
    ULONG count = 1;
    EXPECT_EQ(engine->Send(1, &b), SERIAL_E_PORT_CLOSED);
    EXPECT_EQ(engine->Receive(&count, &b), SERIAL_E_PORT_CLOSED);
    EXPECT_EQ(engine->Purge(true, true), SERIAL_E_PORT_CLOSED);
    EXPECT_EQ(engine->WaitForDSR(10), SERIAL_E_PORT_CLOSED);
    ULONG a, c;
    EXPECT_EQ(engine->GetMaxPacketDataSize(&a, &c), SERIAL_E_PORT_CLOSED);
    EXPECT_TRUE(log.contains("Port: " + name + ", Send Error - is not open for business\n"));
}

// The lock belongs to one thread: the holder's own Send goes through while another thread's Send
// waits until Unlock. Unlock returns false once nothing is held.
TEST_F(SerialSend, LockHeldByOneThreadMakesAnotherThreadsSendWait)
{
    settle();
    engine->Lock();
    std::atomic<bool> done{false};
    std::thread other([&] {
        EXPECT_EQ(engine->Send(1, reinterpret_cast<const BYTE *>("B")), S_OK);
        done = true;
    });
    // The holder's own operations run meanwhile.
    ASSERT_EQ(engine->Send(1, reinterpret_cast<const BYTE *>("A")), S_OK);
    // 150 ms gives the other thread time to finish, so done still being false shows it is blocked.
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(done);
    EXPECT_EQ(pty.read(1, 1000), "A");
    EXPECT_TRUE(engine->Unlock());
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(pty.read(1, 1000), "B");
    EXPECT_FALSE(engine->Unlock()); // not held any more
}

TEST_F(SerialSend, ModemLinesAndPacketSize)
{
    EXPECT_EQ(engine->WaitForDSR(1000), S_OK); // a pty shows DSR and DCD on
    EXPECT_EQ(engine->WaitForDCD(0), S_OK);
    ULONG rcv = 7, snd = 7;
    // There is no packet limit to report: the call returns SERIAL_E_NO_MAX_SIZE and overwrites
    // both 7s with 0.
    EXPECT_EQ(engine->GetMaxPacketDataSize(&rcv, &snd), SERIAL_E_NO_MAX_SIZE);
    EXPECT_EQ(rcv, 0u);
    EXPECT_EQ(snd, 0u);
}

TEST(SerialModemWait, PollStep)
{
    struct Case {
        ULONG wait, step;
    };
    // The step never exceeds 200: 1000 and 401 give 200, 300 gives 150, 3 and 1 give 1, and 0
    // gives 0.
    for (Case c :
         {Case{1000, 200}, Case{300, 150}, Case{401, 200}, Case{1, 1}, Case{0, 0}, Case{3, 1}})
        EXPECT_EQ(CSerialPortImpl::ModemWaitStep(c.wait), c.step) << c.wait;
}

TEST(SerialOpen, MissingPortLogsAndStoresTheError)
{
    // COM98 has no device behind it. Open fails, stores ERROR_FILE_NOT_FOUND as the last error and
    // logs it as code 2, and the port name is still reported.
    CSerialPortImpl engine(98);
    LogLines log;
    engine.SetLogTap(log.tap());
    EXPECT_EQ(engine.Open(), SERIAL_E_OPEN_FAILED);
    EXPECT_EQ(engine.GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(log.contains("Port: COM98, Error - failed to open, Code: 2\n"));
    EXPECT_EQ(engine.GetPortName(), "COM98");
}
