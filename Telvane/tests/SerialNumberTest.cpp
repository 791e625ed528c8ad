// Writing a serial number into a simulated RZ500 through the real Modbus server process,
// with the simulator's guard on, and the serial-number dialog's fields.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <memory>

#include "Rz500Line.h"
#include "SerialNumberDlg.h"
#include "SerialNumberWrite.h"
#include "SystemModeSettings.h"
#include "TelvaneResources.h"
#include "TestEnv.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/ScriptedPrompter.h"

using telvane::com::ComPtr;
using telvane::ui::Dialog;
using telvane::ui::IDOK;
using namespace telvane::ui::testing;

namespace {

// The rate the simulated line runs at, matching the 115200 set in rz500Line.
constexpr UINT kBaud = 115200;
// Modbus unit of the simulated RZ500, which rz500Line puts at address 1.
constexpr USHORT kUnit = 1;

// One register write the device saw: reg in 4xxxx numbering, the first value written, and whether
// the device answered it. The defaulted == lets whole vectors of writes be compared.
struct Write {
    int reg;
    int value;
    bool ok;
    bool operator==(const Write &) const = default;
};

// Lets gtest print mismatched Writes, for example "49993=1 (refused)".
std::ostream &operator<<(std::ostream &os, const Write &w)
{
    return os << w.reg << "=" << w.value << (w.ok ? "" : " (refused)");
}

class SerialNumberTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerServers(); }

    // Starts the simulator with the given guard, then creates the Modbus server out of process and
    // opens the simulator's port at 8 data bits, parity 0 and 1 stop bit in RTU framing.
    void start(std::optional<std::uint16_t> guard)
    {
        sim = std::make_unique<telvane::sim::ModbusSimulator>(rz500Line(guard));
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER,
                                         IID_IModbusComm, comm.putVoid()));
        ASSERT_EQ(S_OK, comm->OpenSerial(USHORT(sim->comNumber()), kBaud, 8, 0, 1, e_mbMsg_RTU));
        ASSERT_EQ(S_OK, comm->SetReadTimeOut(500));
        // A refused write ends in the write time-out.
        ASSERT_EQ(S_OK, comm->SetWriteTimeOut(300));
        // With no retries each write is sent once, so every write appears exactly once in the
        // request log that writes() reads.
        ASSERT_EQ(S_OK, comm->SetRetry(0));
    }

    // Closes the port and drops the server before the simulator stops. Either one may be missing
    // if start stopped at an assertion.
    void TearDown() override
    {
        if (comm)
            comm->Close();
        comm = nullptr;
        if (sim)
            sim->stop();
    }

    // A failed read is recorded as a test failure, but the text read so far is still returned.
    std::string serial()
    {
        std::string text;
        EXPECT_EQ(S_OK, ReadSerialNumberText(*comm, kUnit, &text));
        return text;
    }

    // The register writes the device saw, in order.
    std::vector<Write> writes()
    {
        std::vector<Write> out;
        for (const auto &r : sim->requestLog()) {
            // Only function 6 (write single register) and function 16 (write multiple registers)
            // are writes.
            if (r.function != 6 && r.function != 16)
                continue;
            const auto &q = r.request;
            // Both carry the register address in bytes 2-3. Function 6 has its value at 4-5, while
            // function 16 has a count at 4-5 and a byte count at 6, so its first value sits at
            // 7-8. Example: address bytes 0x26 0x77 give 9847, and 40001 + 9847 = 49848.
            std::size_t valueAt = r.function == 6 ? 4 : 7;
            // Any result other than "reply" counts as refused.
            out.push_back({40001 + (q[2] << 8 | q[3]), q[valueAt] << 8 | q[valueAt + 1],
                           r.result == "reply"});
        }
        return out;
    }

    DialogScript script;
    std::unique_ptr<telvane::sim::ModbusSimulator> sim;
    ComPtr<IModbusComm> comm;
};

TEST_F(SerialNumberTest, GuardThreeWordsAndGuardCleared)
{
    start(kDefaultSerialGuard);
    ASSERT_EQ(serial(), "12 34 56 78 9A BC");
    // The expected order is guard, the three serial words at 49993-49995, then guard back to 0.
    // Read back, 0x0102 shows as "01 02".
    EXPECT_EQ(S_OK, WriteSerialNumber(*comm, kUnit, kDefaultSerialGuard, {0x0102, 0x0304, 0xA0B0}));
    std::vector<Write> expected = {{49848, kDefaultSerialGuard, true},
                                   {49993, 0x0102, true},
                                   {49994, 0x0304, true},
                                   {49995, 0xA0B0, true},
                                   {49848, 0, true}};
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(sim->value(kUnit, 49848), 0);
    EXPECT_EQ(serial(), "01 02 03 04 A0 B0");
}

TEST_F(SerialNumberTest, AFailedGuardWriteWritesNoSerialWords)
{
    start(kDefaultSerialGuard);
    // The injected fault refuses the guard write (function 6). WriteSerialNumber then fails and
    // sends no serial words, but it still clears the guard.
    ASSERT_TRUE(sim->injectFault("exception:4=fc:6"));
    EXPECT_TRUE(FAILED(WriteSerialNumber(*comm, kUnit, kDefaultSerialGuard, {1, 2, 3})));
    std::vector<Write> expected = {{49848, kDefaultSerialGuard, false}, {49848, 0, true}};
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(serial(), "12 34 56 78 9A BC");
}

TEST_F(SerialNumberTest, AGuardTheDeviceDoesNotKnowChangesNothing)
{
    // The device wants 0x1357, so it takes the guard write but refuses each serial word.
    // WriteSerialNumber still returns S_OK, and the serial number stays as it was.
    start(0x1357);
    EXPECT_EQ(S_OK, WriteSerialNumber(*comm, kUnit, kDefaultSerialGuard, {1, 2, 3}));
    std::vector<Write> expected = {{49848, kDefaultSerialGuard, true},
                                   {49993, 1, false},
                                   {49994, 2, false},
                                   {49995, 3, false},
                                   {49848, 0, true}};
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(serial(), "12 34 56 78 9A BC");
}

TEST(SerialNumberDlg, FieldsFromTheCurrentTextAndAsTyped)
{
#ifdef TELVANE_SCREENSHOT_DIR
    // Overwrite 0: a directory already set in the environment wins.
    setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
    DialogScript script;
    ScriptedPrompter prompter;
    struct Case {
        const char *current;
        std::array<std::string, 6> fields;
    } cases[] = {
        {"12 34 56 78 9A BC", {"12", "34", "56", "78", "9A", "BC"}},
        {"12 34 5", {"12", "34", "00", "00", "00", "00"}},
        {"", {"00", "00", "00", "00", "00", "00"}},
    };
    for (const Case &c : cases) {
        CSerialNumberDlg d(&prompter, c.current);
        ASSERT_TRUE(d.create());
        EXPECT_EQ(d.text(IDC_SN_CURRENT), c.current);
        const int ids[] = {IDC_SN_BYTE0, IDC_SN_BYTE1, IDC_SN_BYTE2,
                           IDC_SN_BYTE3, IDC_SN_BYTE4, IDC_SN_BYTE5};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(d.text(ids[i]), c.fields[std::size_t(i)]) << c.current << " field " << i;
    }

    CSerialNumberDlg d(&prompter, "12 34 56 78 9A BC");
    // Runs once the modal dialog is up. The first field has focus with its text selected, so
    // typing replaces it.
    script.then([](Dialog &s) {
        processEventsFor(30);
        auto *first = qobject_cast<QLineEdit *>(s.control(IDC_SN_BYTE0));
        ASSERT_TRUE(first);
        EXPECT_EQ(QApplication::focusWidget(), first);
        EXPECT_EQ(first->selectedText(), "12");
        EXPECT_FALSE(savePng(s, "SerialNumberDlg").empty());
        // "abc" keeps its last two hex digits, "BC". "g7" starts with a non-hex character and
        // gives "00". "f" gives "F" with the cursor after it.
        s.userType(IDC_SN_BYTE0, "abc");
        s.userType(IDC_SN_BYTE1, "g7");
        s.userType(IDC_SN_BYTE5, "f");
        auto *last = qobject_cast<QLineEdit *>(s.control(IDC_SN_BYTE5));
        EXPECT_EQ(last->cursorPosition(), 1);
        EXPECT_EQ(s.text(IDC_SN_BYTE0), "BC");
        EXPECT_EQ(s.text(IDC_SN_BYTE1), "00");
        EXPECT_EQ(s.text(IDC_SN_BYTE5), "F");
        pressButton(s, IDOK);
    });
    EXPECT_EQ(d.doModal(), IDOK);
    // Fields pack in pairs: BC and 00 give 0xBC00, the untouched 56 and 78 give 0x5678, and 9A and
    // F give 0x9A0F.
    EXPECT_EQ(d.GetWords(), (std::array<USHORT, 3>{0xBC00, 0x5678, 0x9A0F}));
}

} // namespace
