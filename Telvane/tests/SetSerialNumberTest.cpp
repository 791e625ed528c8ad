// "Set Serial#" and the options of the main dialog on a real line: the simulator behind
// the real Modbus server process, or a bare pty whose line settings are looked at.

#include "MainDialogFixture.h"

#include <memory>

#include "Rz500Line.h"
#include "SystemModeSettings.h"
#include "comm/Pty.h"

using telvane::ui::Dialog;
using telvane::ui::IDCANCEL;
using telvane::ui::IDOK;
using telvane::ui::MB_ICONERROR;
using telvane::ui::testing::pressButton;

namespace {

// The main dialog starts the Modbus server and the logger, so their binaries are registered once
// per suite.
class SetSerialNumberTest : public MainDialogTest {
protected:
    static void SetUpTestSuite() { registerServers(); }

    // The port and short time-outs as stored settings, and the event log into log.
    void storeSettings(UINT port)
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
        key.SetDWORDValue("PortNum", port);
        // "Baud" holds an index: 9 loads as 115200, the simulator's rate. With "Retry" at 0, a
        // failed read is reported after a single try.
        key.SetDWORDValue("Baud", 9);
        key.SetDWORDValue("Read TimeOut ms", 300);
        key.SetDWORDValue("Write TimeOut ms", 300);
        key.SetDWORDValue("Retry", 0);
        key.SetStringValue("Event Log", log.c_str());
        key.SetDWORDValue("Enable Event Log", 1);
    }

    // An RZ500 at address 1 whose serial registers want the default guard.
    CTelvaneDlg &startWithRz500()
    {
        // The simulator starts first so that its COM number can be stored as the port.
        sim = std::make_unique<telvane::sim::ModbusSimulator>(rz500Line(kDefaultSerialGuard));
        std::string error;
        EXPECT_TRUE(sim->start(&error)) << error;
        storeSettings(sim->comNumber());
        CTelvaneDlg &main = create();
        // The one discovered device matches the simulated RZ500: address 1, manufacturer 0,
        // instrument 15.
        discover({makeDevice(1, 0, 15, "RZ500")});
        // System configuration mode and the flash-device menu item bring up the Set Serial button,
        // which the test checks is shown.
        main.m_bSystemConfigMode = true;
        main.selectMenuItem(ID_FLASH_DEVICE);
        EXPECT_TRUE(main.isShown(IDC_SET_SERIAL));
        return main;
    }

    void TearDown() override
    {
        MainDialogTest::TearDown();
        if (sim)
            sim->stop();
    }

    std::string log = telvane::test::makeTempDir("serial") + "/events.log";
    std::unique_ptr<telvane::sim::ModbusSimulator> sim;
};

TEST_F(SetSerialNumberTest, TheNewNumberIsWrittenReadBackAndShown)
{
    CTelvaneDlg &main = startWithRz500();
    // Runs in the serial-number dialog that the click opens. Each typed pair is filtered to upper
    // case, so "a1" becomes "A1".
    script.then([](Dialog &s) {
        EXPECT_EQ(s.windowTitle(), "Set Rz500 Serial Number");
        EXPECT_EQ(s.text(IDC_SN_CURRENT), "12 34 56 78 9A BC");
        const int ids[] = {IDC_SN_BYTE0, IDC_SN_BYTE1, IDC_SN_BYTE2,
                           IDC_SN_BYTE3, IDC_SN_BYTE4, IDC_SN_BYTE5};
        const char *typed[] = {"a1", "b2", "c3", "d4", "e5", "f6"};
        for (int i = 0; i < 6; ++i)
            s.userType(ids[i], typed[i]);
        pressButton(s, IDOK);
    });
    main.clickButton(IDC_SET_SERIAL);
    // No pending step shows that the dialog did open and the step ran.
    EXPECT_EQ(script.pendingSteps(), 0);
    EXPECT_EQ(main.text(IDC_SERIAL_NUMBER), "A1 B2 C3 D4 E5 F6");
    // The guard register is back to 0, the port is closed, and no message box was shown.
    EXPECT_EQ(sim->value(1, 49848), 0);
    EXPECT_FALSE(main.IsPortOpen());
    EXPECT_TRUE(prompter.prompts().empty());
    EXPECT_TRUE(main.isEnabled(IDC_SET_SERIAL));

    // The main program's and the Modbus server's entries share the one log.
    std::string text = telvane::test::readFile(log);
    EXPECT_NE(text.find("Port Opened"), std::string::npos);
    EXPECT_NE(text.find("ModbusComm - ReadSerialNumber"), std::string::npos);
}

TEST_F(SetSerialNumberTest, CancelWritesNothingAndClosesThePort)
{
    CTelvaneDlg &main = startWithRz500();
    script.then([](Dialog &s) {
        s.userType(IDC_SN_BYTE0, "FF");
        pressButton(s, IDCANCEL);
    });
    main.clickButton(IDC_SET_SERIAL);
    EXPECT_EQ(script.pendingSteps(), 0);
    EXPECT_FALSE(main.IsPortOpen());
    // No function 6 request reached the device, and 49993 still holds 0x1234, the first word of
    // the simulated serial number.
    for (const auto &r : sim->requestLog())
        EXPECT_NE(r.function, 6);
    EXPECT_EQ(sim->value(1, 49993), 0x1234);
}

TEST_F(SetSerialNumberTest, AFailedReadIsReportedAndLogged)
{
    CTelvaneDlg &main = startWithRz500();
    // With every request dropped, the read fails after the 300 ms read time-out and no retry. The
    // user sees one error box, and the same text goes to the log.
    ASSERT_TRUE(sim->injectFault("drop=always"));
    main.clickButton(IDC_SET_SERIAL);
    const std::string expected = "Failed to read serial number\nCheck connnections.\nSuggest "
                                 "setting baud rate to 115200 bps";
    ASSERT_EQ(prompter.messageTexts().size(), 1u);
    EXPECT_EQ(prompter.messageTexts()[0], expected);
    EXPECT_EQ(prompter.prompts()[0].icon(), MB_ICONERROR);
    EXPECT_EQ(script.pendingSteps(), 0);
    EXPECT_EQ(script.unexpectedDialogs(), 0);
    EXPECT_FALSE(main.IsPortOpen());
    EXPECT_NE(telvane::test::readFile(log).find("Failed to read serial number"), std::string::npos);
}

TEST_F(SetSerialNumberTest, NewLineSettingsReachTheNextPortOpen)
{
    telvane::comm::CPty pty;
    ASSERT_TRUE(pty.valid());
    ASSERT_NE(pty.enterAsComPort(), 0u);
    storeSettings(pty.comNumber());
    CTelvaneDlg &main = create();
    script.then([](Dialog &o) {
        // Index 1 of stop bits and of parity, plus 7 data bits, reach the pty as 2 stop bits, odd
        // parity and 7 data bits. The rate stays at the stored index 9, 115200.
        o.userSelect(IDC_OPT_STOP_BITS, 1);
        o.userSelect(IDC_OPT_PARITY, 1);
        o.clickButton(IDC_OPT_7_BITS);
        pressButton(o, IDOK);
    });
    main.selectMenuItem(ID_OPTIONS);
    ASSERT_EQ(script.pendingSteps(), 0);
    ASSERT_TRUE(main.OpenPort());
    // The settings reach the line with the first request (no device answers it).
    USHORT value = 0;
    // The result is ignored, because nothing answers; only the line settings that the request puts
    // on the pty are checked.
    main.m_pModbusComm->ReadUShort(1, 40001, &value);
    telvane::comm::LineSettings line;
    ASSERT_TRUE(pty.lineSettings(&line));
    EXPECT_EQ(line.baudRate, 115200u);
    EXPECT_EQ(line.dataBits, 7);
    EXPECT_EQ(line.parity, 'O');
    EXPECT_EQ(line.stopBits, 2);
    main.ClosePort();
}

} // namespace
