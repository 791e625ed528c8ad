// The download interval and IrDA recovery dialogs: their rules by id, and a picture
// of each.

#include <gtest/gtest.h>

#include <cstdlib>

#include "DlgDownloadInterval.h"
#include "LocalTime.h"
#include "IrDAFailureDlg.h"
#include "RangeFile.h"
#include "TelvaneResources.h"
#include "TelvaneSettings.h"
#include "registry/Registry.h"
#include "TestEnv.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/ScriptedPrompter.h"

using namespace telvane::ui;
using telvane::ui::testing::pressButton;
using telvane::ui::testing::savePng;

namespace {

class IntervalDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef TELVANE_SCREENSHOT_DIR
        setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
        setTimeZone("Europe/Berlin");
        RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
    }
    telvane::ui::testing::DialogScript script;
    telvane::ui::testing::ScriptedPrompter prompter;
};

} // namespace

TEST_F(IntervalDialogTest, OpensWithTheWholeLogThenWithTheLastAcceptedInterval)
{
    const std::time_t start = DeviceTimeToMoment(825753600);
    const std::time_t end = DeviceTimeToMoment(825873000);
    {
        CDlgDownloadInterval d(start, end, &prompter);
        script.then([&](Dialog &) {
            EXPECT_FALSE(savePng(d, "DownloadInterval").empty());
            pressButton(d, IDOK);
        });
        ASSERT_EQ(d.doModal(), IDOK);
        EXPECT_EQ(d.m_tStart, start);
        EXPECT_EQ(d.m_tEnd, end);
    }
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
    ULONGLONG saved = 0;
    ASSERT_EQ(key.QueryQWORDValue("Start Date", saved), ERROR_SUCCESS);
    EXPECT_EQ(std::time_t(saved), start);

    // The next log opens at the saved interval; "Get Maximum Interval" gives its own.
    ASSERT_EQ(key.SetQWORDValue("Start Date", ULONGLONG(start + 3600)), ERROR_SUCCESS);
    CDlgDownloadInterval d(start - 86400, end + 86400, &prompter);
    script.then([&](Dialog &) { pressButton(d, IDOK); });
    ASSERT_EQ(d.doModal(), IDOK);
    EXPECT_EQ(d.m_tStart, start + 3600);
    EXPECT_EQ(d.m_tEnd, end);

    CDlgDownloadInterval whole(start - 86400, end + 86400, &prompter);
    script.then([&](Dialog &) {
        pressButton(whole, IDC_GET_MAX_INTERVAL);
        pressButton(whole, IDOK);
    });
    ASSERT_EQ(whole.doModal(), IDOK);
    EXPECT_EQ(whole.m_tStart, start - 86400);
    EXPECT_EQ(whole.m_tEnd, end + 86400);
}

TEST_F(IntervalDialogTest, StartAfterEndStaysOpenWithTheWholeLog)
{
    const std::time_t start = DeviceTimeToMoment(1000000);
    CDlgDownloadInterval d(start, start + 7200, &prompter);
    script.then([&](Dialog &) {
        d.setDateTime(IDC_START_DATE, CDlgDownloadInterval::DateOnly(start + 86400 * 3));
        pressButton(d, IDOK);
        EXPECT_EQ(prompter.messageTexts().back(), "Start Date/Time Cannot Exceed End Date/Time");
        EXPECT_EQ(d.dateTime(IDC_START_DATE), CDlgDownloadInterval::DateOnly(start));
        pressButton(d, IDCANCEL);
    });
    EXPECT_EQ(d.doModal(), IDCANCEL);
    CRegKey key;
    ULONGLONG saved = 0;
    EXPECT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ) != ERROR_SUCCESS ||
                key.QueryQWORDValue("Start Date", saved) != ERROR_SUCCESS);
}

TEST_F(IntervalDialogTest, DatePickersStopWhereTheDeviceTimeEnds)
{
    CDlgDownloadInterval d(DeviceEpoch(), DeviceEpoch() + 60, &prompter);
    script.then([&](Dialog &) {
        d.setDateTime(IDC_END_DATE, LastDeviceMoment() + 86400 * 400);
        EXPECT_LT(d.dateTime(IDC_END_DATE), LastDeviceMoment());
        pressButton(d, IDCANCEL);
    });
    d.doModal();
}

TEST_F(IntervalDialogTest, IrDARecoveryShowsItsPicture)
{
    CIrDAFailureDlg d(&prompter);
    script.then([&](Dialog &) {
        EXPECT_TRUE(d.hasBackgroundPicture());
        EXPECT_EQ(d.windowTitle(), "IrDA Connect Failure Recovery");
        EXPECT_FALSE(savePng(d, "IrDAConnectFailureRecovery").empty());
        pressButton(d, IDOK);
    });
    EXPECT_EQ(d.doModal(), IDOK);
}
