// The About box: texts from the version blocks of the program and of the components
// registered in the store; a component that is not there shows " version ".

#include <gtest/gtest.h>

#include "AboutDlg.h"
#include "TelvaneResources.h"
#include "TestEnv.h"
#include "ui/testing/DialogScript.h"

using telvane::ui::Dialog;
using namespace telvane::ui::testing;

TEST(AboutDlg, ShowsTheVersionsOfTheBuiltComponents)
{
#ifdef TELVANE_SCREENSHOT_DIR
    setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
    // The IrDA component is left out: its line shows " version " alone.
    for (const char *binary : {"libVarnSerial.so", "libVarnFileParser.so", "libFlashRZ500.so",
                               "VarnModbusComm", "VarnMsgLogger"})
        ASSERT_TRUE(telvane::test::registerBinary(binary)) << binary;
    DialogScript script;
    CAboutDlg about;
    script.then([&](Dialog &d) {
        EXPECT_EQ(d.windowTitle(), "About Telvane");
        // The version blocks the build gives each binary (their CMakeLists.txt).
        const std::string v = TELVANE_PROJECT_VERSION ".0";
        struct Line {
            int id;
            std::string text;
        };
        const Line lines[] = {
            {IDC_ABOUT_PROGRAM, "Telvane version " + v},
            {IDC_ABOUT_BUILD, "Build: " TELVANE_PROJECT_VERSION " test"},
            {IDC_ABOUT_LEGAL, "Copyright (C) Varn"},
            {IDC_ABOUT_MODBUS, "VarnModbusComm Module version " + v},
            {IDC_ABOUT_SERIAL, "VarnSerial Module version " + v},
            {IDC_ABOUT_PARSER, " version 1.0.0.9"}, // its block names no product
            {IDC_ABOUT_LOGGER, "VarnMsgLogger Module version " + v},
            {IDC_ABOUT_FLASH, "Varn Rz500 Flash Utility version 1.3.0.0"},
            {IDC_ABOUT_IRDA, " version "},
        };
        for (const Line &l : lines)
            EXPECT_EQ(d.text(l.id), l.text) << l.id;
        processEventsFor(30);
        EXPECT_FALSE(savePng(d, "AboutBox").empty());
        pressButton(d, telvane::ui::IDOK);
    });
    EXPECT_EQ(about.doModal(), telvane::ui::IDOK);
    EXPECT_EQ(script.pendingSteps(), 0);
}
