// The About box: texts from the version blocks of the program and of the components
// registered in the store; a component that is not there shows " version ".

#include <gtest/gtest.h>

#include "AboutDlg.h"
#include "TelvaneResources.h"
#include "VersionInfo.h"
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
    auto expected = [](const std::string &file) {
        CVersionInfo info;
        EXPECT_TRUE(info.LoadFromFile(telvane::test::binDir() + "/" + file)) << file;
        EXPECT_FALSE(info.GetFileVersion().empty()) << file;
        return info.GetProductName() + " version " + info.GetFileVersion();
    };
    CVersionInfo program;
    program.LoadFromModule();

    DialogScript script;
    CAboutDlg about;
    script.then([&](Dialog &d) {
        EXPECT_EQ(d.windowTitle(), "About Telvane");
        EXPECT_EQ(d.text(IDC_ABOUT_PROGRAM),
                  program.GetProductName() + " version " + program.GetFileVersion());
        EXPECT_EQ(d.text(IDC_ABOUT_BUILD), "Build: " + program.GetPrivateBuild());
        EXPECT_EQ(d.text(IDC_ABOUT_LEGAL), program.GetLegalCopyright());
        EXPECT_EQ(d.text(IDC_ABOUT_MODBUS), expected("VarnModbusComm"));
        EXPECT_EQ(d.text(IDC_ABOUT_SERIAL), expected("libVarnSerial.so"));
        EXPECT_EQ(d.text(IDC_ABOUT_PARSER), expected("libVarnFileParser.so"));
        EXPECT_EQ(d.text(IDC_ABOUT_LOGGER), expected("VarnMsgLogger"));
        EXPECT_EQ(d.text(IDC_ABOUT_FLASH), expected("libFlashRZ500.so"));
        EXPECT_EQ(d.text(IDC_ABOUT_IRDA), " version ");
        processEventsFor(30);
        EXPECT_FALSE(savePng(d, "AboutBox").empty());
        pressButton(d, telvane::ui::IDOK);
    });
    EXPECT_EQ(about.doModal(), telvane::ui::IDOK);
    EXPECT_EQ(script.pendingSteps(), 0);
}
