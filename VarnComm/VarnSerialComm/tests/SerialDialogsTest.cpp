// The settings and statistics dialogs, opened by the component and answered by
// the offscreen harness.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "CoSerialPort.h"
#include "SerialPortFixture.h"
#include "SerialResources.h"
#include "ui/UiThread.h"
#include "ui/testing/DialogScript.h"

using telvane::ui::Dialog;
using telvane::ui::IDCANCEL;
using telvane::ui::IDOK;
using telvane::ui::testing::DialogScript;
using telvane::ui::testing::pressButton;
using telvane::ui::testing::processEventsUntil;
using telvane::ui::testing::savePng;

namespace {

// Opens a CoSerialPort on a pseudo-terminal registered as a COM number and taps the engine's log.
// It also holds a DialogScript whose queued steps answer, in turn, the dialogs the port opens.
class SerialDialogs : public ::testing::Test {
protected:
    // setenv with overwrite 0 keeps a screenshot directory that the environment already sets. The
    // final log.take() drops the lines logged by Open, so each test sees only its own.
    void SetUp() override
    {
#ifdef SERIAL_SCREENSHOT_DIR
        setenv("TELVANE_SCREENSHOT_DIR", SERIAL_SCREENSHOT_DIR, 0);
#endif
        number = static_cast<USHORT>(pty.enterAsComPort());
        // Zero means the pseudo-terminal could not be registered as a COM port. An ASSERT failing
        // in SetUp stops the test body from running.
        ASSERT_NE(number, 0);
        port = CoSerialPort::make();
        ASSERT_EQ(port->Open(number), S_OK);
        engine = port->Engine();
        engine->SetLogTap(log.tap());
        log.take();
    }
    // Every queued step must have been used, and no dialog may have opened without a step.
    // Otherwise the test fails even if its own checks passed.
    void TearDown() override
    {
        EXPECT_EQ(script.pendingSteps(), 0);
        EXPECT_EQ(script.unexpectedDialogs(), 0);
        port->Close();
    }

    telvane::comm::CPty pty;
    USHORT number = 0;
    telvane::com::ComPtr<CoSerialPort> port;
    std::shared_ptr<CSerialPortImpl> engine;
    LogLines log;
    DialogScript script;
};

} // namespace

// The settings dialog must show its combos and the port's defaults, then apply every changed field
// on OK. The log must list one change line per field in the dialog's order (baud, data bits, stop
// bits, parity, flow, time-outs, DTR, RTS), which differs from the setter order in SetterLogLines.
TEST_F(SerialDialogs, SettingsDialogAppliesItsFieldsInOrderOnOk)
{
    // Atomic because the sender thread sets it while the dialog step polls it.
    std::atomic<bool> sendDone{false};
    std::thread sender;
    script.then([&](Dialog &d) {
        EXPECT_EQ(d.windowTitle(), "COM" + std::to_string(number) + " Settings");
        EXPECT_EQ(d.comboGetCount(IDC_BAUD), 14);
        EXPECT_EQ(d.comboGetCount(IDC_DATABITS), 2);
        EXPECT_EQ(d.comboGetCount(IDC_PARITY), 3);
        EXPECT_EQ(d.comboGetCount(IDC_STOPBITS), 2);
        EXPECT_EQ(d.comboGetCount(IDC_FLOW), 3);
        EXPECT_EQ(d.comboGetCount(IDC_DTR), 3);
        EXPECT_EQ(d.comboGetCount(IDC_RTS), 4);
        EXPECT_EQ(d.comboGetText(IDC_FLOW, 2), "Xon/Xof");
        EXPECT_EQ(d.comboGetText(IDC_RTS, 3), "RTS Toggle");
        // The defaults come from the freshly opened port: 19200 baud, 8 data bits and 250 for both
        // time-outs.
        EXPECT_EQ(d.comboGetCurSel(IDC_BAUD), e_csBaud_19200);
        EXPECT_EQ(d.comboGetCurSel(IDC_DATABITS), e_csDataBits_8);
        EXPECT_EQ(d.text(IDC_READ_TIMEOUT), "250");
        EXPECT_EQ(d.text(IDC_WRITE_TIMEOUT), "250");
        savePng(d, "PortSettings");

        // The port is free while the dialog is open: the user-interface thread may use it.
        sender = std::thread([&] {
            engine->Send(1, reinterpret_cast<const BYTE *>("x"));
            sendDone = true;
        });
        // processEventsUntil keeps dialog events running while it waits. The send finishing shows
        // the port is not held while ConfigureSerialPort waits for the user.
        EXPECT_TRUE(processEventsUntil([&] { return sendDone.load(); }));
        // Drops the send's log lines so that only the settings changes remain for the order check.
        log.take();

        d.comboSetCurSel(IDC_BAUD, e_csBaud_115200);
        d.comboSetCurSel(IDC_DATABITS, e_csDataBits_7);
        d.comboSetCurSel(IDC_STOPBITS, e_css2StopBits);
        d.comboSetCurSel(IDC_PARITY, e_cspEvenParity);
        d.comboSetCurSel(IDC_FLOW, e_csfHardware);
        d.setText(IDC_READ_TIMEOUT, "500");
        d.setText(IDC_WRITE_TIMEOUT, "abc"); // not a number: 0
        d.comboSetCurSel(IDC_DTR, e_csdtrEnable);
        d.comboSetCurSel(IDC_RTS, e_csrtsToggle);
        pressButton(d, IDOK);
    });
    // Returns only after the step has pressed OK, so by then the sender thread exists and can be
    // joined.
    ASSERT_EQ(port->ConfigureSerialPort(), S_OK);
    sender.join();
    EXPECT_TRUE(sendDone);

    const std::string p = "Port: COM" + std::to_string(number) + ", ";
    std::vector<std::string> order = {
        p + "Baud rate changed: 12\n",
        p + "DataBits changed: 0\n",
        p + "StopBits changed: 1\n",
        p + "ParityBits changed: 2\n",
        p + "Flow control changed: 1\n",
        p + "Read Timeout changed,  RTO: 500\n",
        p + "Write Timeout changed,  RTO: 0\n",
        p + "DTR changed: 1\n",
        p + "RTS changed: 3\n",
    };
    std::vector<std::string> lines = log.take();
    // Further lines may follow the nine change lines, but the first nine must match exactly.
    ASSERT_GE(lines.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + order.size()), order);
    // Starts at 1 so the check can only pass if GetWriteTimeOut wrote a value; "abc" must have
    // been stored as 0.
    ULONG to = 1;
    EXPECT_EQ(port->GetWriteTimeOut(&to), S_OK);
    EXPECT_EQ(to, 0u);
}

// A worker opens the dialog; the user-interface thread, answering it, sends on the
// same port. With the port lock held across the hop this deadlocked.
TEST_F(SerialDialogs, WorkerOpensTheDialogWhileTheUserInterfaceThreadUsesThePort)
{
    // This step runs on the user-interface thread while the worker is blocked in
    // ConfigureSerialPort. Its Send must complete without waiting for the worker.
    script.then([&](Dialog &d) {
        EXPECT_EQ(engine->Send(2, reinterpret_cast<const BYTE *>("ok")), S_OK);
        d.setText(IDC_READ_TIMEOUT, "700");
        pressButton(d, IDOK);
    });
    telvane::ui::ensureApplication(); // as main() does
    telvane::ui::Signal done;
    HRESULT hr = E_FAIL;
    std::thread worker([&] {
        hr = port->ConfigureSerialPort();
        done.set();
    });
    // The test thread waits here, not in join, so that it can serve the dialog the worker opens.
    telvane::ui::waitFor(done);
    worker.join();
    EXPECT_EQ(hr, S_OK);
    ULONG to = 0;
    ASSERT_EQ(port->GetReadTimeOut(&to), S_OK);
    // 700 shows that the OK given on the user-interface thread reached the port the worker
    // configured.
    EXPECT_EQ(to, 700u);
}

// Number edits take whole unsigned decimal numbers only; anything else reads as 0.
TEST_F(SerialDialogs, TimeOutTextThatIsNotANumberReadsAsZero)
{
    struct Case {
        const char *text;
        ULONG value;
    };
    // A leading space, a sign, trailing letters and 4294967296 (one past the ULONG maximum) all
    // read as 0. 4294967295 is kept whole.
    const Case cases[] = {{"12abc", 0},
                          {"-1", 0},
                          {"", 0},
                          {" 5", 0},
                          {"4294967296", 0},
                          {"0", 0},
                          {"4294967295", 4294967295u},
                          {"250", 250}};
    for (const Case &c : cases) {
        // Captures c by reference, which works because the step runs inside this iteration's
        // ConfigureSerialPort, before c changes.
        script.then([&](Dialog &d) {
            d.setText(IDC_READ_TIMEOUT, "1");
            d.setText(IDC_WRITE_TIMEOUT, c.text);
            pressButton(d, IDOK);
        });
        ASSERT_EQ(port->ConfigureSerialPort(), S_OK);
        // Preset to 1 so that the cases expecting 0 prove that a value was written.
        ULONG to = 1;
        ASSERT_EQ(port->GetWriteTimeOut(&to), S_OK);
        EXPECT_EQ(to, c.value) << '"' << c.text << '"';
    }
}

// Changes the baud rate and read time-out, then cancels. No change line is logged and the baud
// rate stays at the default 19200.
TEST_F(SerialDialogs, CancelAppliesNothing)
{
    script.then([](Dialog &d) {
        d.comboSetCurSel(IDC_BAUD, e_csBaud_110);
        d.setText(IDC_READ_TIMEOUT, "9");
        pressButton(d, IDCANCEL);
    });
    ASSERT_EQ(port->ConfigureSerialPort(), S_OK);
    EXPECT_TRUE(log.take().empty());
    CSerialBaudRate baud;
    ASSERT_EQ(port->GetBaud(&baud), S_OK);
    EXPECT_EQ(baud, e_csBaud_19200);
}

TEST_F(SerialDialogs, MarkParityIsShownAsNoSelectionAndKeptOnOk)
{
    ASSERT_EQ(port->SetParity(e_cspMarkParity), S_OK);
    log.take();
    script.then([](Dialog &d) {
        // The parity combo holds three items and none of them is Mark, so nothing is selected. OK
        // with no selection must keep Mark and log nothing.
        EXPECT_EQ(d.comboGetCurSel(IDC_PARITY), -1);
        pressButton(d, IDOK);
    });
    ASSERT_EQ(port->ConfigureSerialPort(), S_OK);
    CSerialParityBits parity;
    ASSERT_EQ(port->GetParity(&parity), S_OK);
    EXPECT_EQ(parity, e_cspMarkParity);
    EXPECT_TRUE(log.take().empty());
}

// The statistics fields are read-only and refresh on a 1000 ms timer rather than after each
// operation.
TEST_F(SerialDialogs, StatisticsDialogRefreshesEverySecond)
{
    // One send before the dialog opens, so the first display shows Sent as 1.
    ASSERT_EQ(port->Send(2, reinterpret_cast<const BYTE *>("hi")), S_OK);
    script.then([&](Dialog &d) {
        EXPECT_EQ(d.windowTitle(), "Port Statistics");
        EXPECT_EQ(d.text(IDC_STAT_SENT), "1");
        EXPECT_EQ(d.text(IDC_STAT_RCVD), "0");
        EXPECT_FALSE(d.isEnabled(IDC_STAT_SENT));
        EXPECT_EQ(d.timerPeriod(IDT_STATS_REFRESH), 1000);

        // A receive that times out and a send, made while the dialog is open.
        ASSERT_EQ(port->SetReadTimeOut(10), S_OK);
        BYTE b;
        ULONG count = 1;
        // With a 10 ms time-out and a silent peer, the one-byte receive times out and raises the
        // time-out counter to 1.
        EXPECT_EQ(port->Receive(&count, &b), SERIAL_E_READ_TIMEOUT);
        ASSERT_EQ(port->Send(1, reinterpret_cast<const BYTE *>("x")), S_OK);
        EXPECT_EQ(d.text(IDC_STAT_SENT), "1"); // not before the next tick
        // Waits up to 5000 ms for a timer tick to show the second send.
        EXPECT_TRUE(processEventsUntil([&] { return d.text(IDC_STAT_SENT) == "2"; }, 5000));
        EXPECT_EQ(d.text(IDC_STAT_SENT), "2");
        EXPECT_EQ(d.text(IDC_STAT_TIMEOUTS), "1");
        savePng(d, "PortStatistics");

        // Reset clears the display at once, without waiting for a tick.
        pressButton(d, IDC_STAT_RESET);
        EXPECT_EQ(d.text(IDC_STAT_SENT), "0");
        pressButton(d, IDOK);
    });
    ASSERT_EQ(port->ShowStats(), S_OK);
    CSerialStats s;
    ASSERT_EQ(port->GetPortStats(&s), S_OK);
    // The reset pressed in the dialog cleared the port's counters, not just the display.
    EXPECT_EQ(s.m_ulSentCnt, 0u);
}
