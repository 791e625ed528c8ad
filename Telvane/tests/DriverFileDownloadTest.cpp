// The driver file fetched after a log: its own failure is named beside the log's success.
#include "DeviceOpsFixture.h"

#include <algorithm>
#include <filesystem>

TEST_F(DeviceOpsTest, AFailedDriverFileDownloadIsNamedBesideTheDownloadedLog)
{
    startLine();
    create();
    selectDevice("Demo Sensor A");
    selectFile("Data Log");
    // The driver file cannot be put where it goes: a folder holds its name.
    const std::string log = out + "/a.fLg";
    std::filesystem::create_directory(log + ".drv");
    prompter.chooseFile(log);
    dlg->clickButton(IDC_READ_FILE_DATA);
    ASSERT_TRUE(waitIdle());
    const std::vector<std::string> texts = prompter.messageTexts();
    const std::string report = "Download Successful\nThe driver file was not fetched: ";
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string &t) {
        return t.rfind(report, 0) == 0;
    })) << ::testing::PrintToString(texts);
    EXPECT_EQ(telvane::test::readFile(log), fileOnDevice(2, 2));
    EXPECT_TRUE(std::filesystem::is_directory(log + ".drv"));
}
