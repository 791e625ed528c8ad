// The download interval and IrDA recovery dialogs: their rules by id, and a picture
// of each.

#include <gtest/gtest.h>

#include <QDateTimeEdit>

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

// Looks up the control with this id and casts it to a date/time picker. qobject_cast gives null
// when the control is missing or is another kind, so callers must pass the id of a picker.
QDateTimeEdit *picker(Dialog &d, int id)
{
    return qobject_cast<QDateTimeEdit *>(d.control(id));
}

// Each test starts with a fixed time zone and no stored Telvane settings, so a "Start Date" saved
// by an earlier test cannot change the interval a dialog opens with.
class IntervalDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef TELVANE_SCREENSHOT_DIR
        // An overwrite flag of 0 keeps a screenshot folder already set in the environment and uses
        // the build-time one only as a fallback.
        setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
        // The pickers show local time, so fixing the zone makes the shown values and their
        // conversions repeatable.
        setTimeZone("Europe/Berlin");
        RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
    }
    // Steps queued with then() run while doModal is inside its loop, which is how the tests read
    // controls and press buttons on the open dialog.
    telvane::ui::testing::DialogScript script;
    // Records message boxes instead of showing them; the tests read them back through
    // messageTexts.
    telvane::ui::testing::ScriptedPrompter prompter;
};

} // namespace

TEST_F(IntervalDialogTest, OpensWithTheWholeLogThenWithTheLastAcceptedInterval)
{
    const std::time_t start = DeviceTimeToMoment(825753600);
    const std::time_t end = DeviceTimeToMoment(825873000);
    {
        // Scoped so that the first dialog has finished before the stored value is read back.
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
    // Accepting the dialog stored its start as a QWORD under "Start Date", and it must equal the
    // log's own start.
    ASSERT_EQ(key.QueryQWORDValue("Start Date", saved), ERROR_SUCCESS);
    EXPECT_EQ(std::time_t(saved), start);

    // The next log opens at the saved interval; "Get Maximum Interval" gives its own.
    ASSERT_EQ(key.SetQWORDValue("Start Date", ULONGLONG(start + 3600)), ERROR_SUCCESS);
    // This log reaches a day further each way, so the stored start + 3600 lies inside it. The
    // expected end is the first dialog's end, not this log's end + 86400.
    CDlgDownloadInterval d(start - 86400, end + 86400, &prompter);
    script.then([&](Dialog &) { pressButton(d, IDOK); });
    ASSERT_EQ(d.doModal(), IDOK);
    EXPECT_EQ(d.m_tStart, start + 3600);
    EXPECT_EQ(d.m_tEnd, end);

    CDlgDownloadInterval whole(start - 86400, end + 86400, &prompter);
    script.then([&](Dialog &) {
        // IDC_GET_MAX_INTERVAL drops the stored interval for this log's whole range.
        pressButton(whole, IDC_GET_MAX_INTERVAL);
        pressButton(whole, IDOK);
    });
    ASSERT_EQ(whole.doModal(), IDOK);
    EXPECT_EQ(whole.m_tStart, start - 86400);
    EXPECT_EQ(whole.m_tEnd, end + 86400);
}

TEST_F(IntervalDialogTest, AcceptedUnchangedNearAClockChangeKeepsTheLogsOwnInterval)
{
    struct Case {
        const char *zone;
        std::time_t moment; // UTC
        const char *shown;  // the start pickers: standard clock
    };
    // Each moment is at or beside a clock change. The start pickers must show it on the standard
    // clock, and OK with no edit must return the same moment, so no hour is gained or lost. For
    // example, 03:30 summer time in Berlin is shown as 02:30.
    const Case cases[] = {
        // The first hour after spring forward: 03:30 summer clock is 02:30 standard.
        {"Europe/Berlin", 1711848600, "2024-03-31 02:30:00"},
        {"America/New_York", 1710055800, "2024-03-10 02:30:00"},
        // The last hour before it, and both hours that fall back read twice.
        {"Europe/Berlin", 1711845000, "2024-03-31 01:30:00"},
        {"Europe/Berlin", 1729989000, "2024-10-27 01:30:00"},
        {"Europe/Berlin", 1729992600, "2024-10-27 02:30:00"},
        {"America/New_York", 1730611800, "2024-11-03 00:30:00"},
        {"America/New_York", 1730615400, "2024-11-03 01:30:00"},
    };
    for (const Case &c : cases) {
        // The fixture sets the zone and clears the settings only once per test, so each case does
        // it again.
        setTimeZone(c.zone);
        RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
        CDlgDownloadInterval d(c.moment, c.moment + 1800, &prompter);
        std::string shown;
        script.then([&](Dialog &) {
            // Joins the two pickers into the "YYYY-MM-DD HH:mm:ss" form of Case::shown.
            shown = picker(d, IDC_START_DATE)->date().toString(Qt::ISODate).toStdString() + " " +
                    picker(d, IDC_START_TIME)->time().toString("HH:mm:ss").toStdString();
            pressButton(d, IDOK);
        });
        ASSERT_EQ(d.doModal(), IDOK) << c.zone << " " << c.shown;
        EXPECT_EQ(shown, c.shown) << c.zone;
        EXPECT_EQ(d.m_tStart, c.moment) << c.zone << " " << c.shown;
        EXPECT_EQ(d.m_tEnd, c.moment + 1800) << c.zone << " " << c.shown;
    }
}

TEST_F(IntervalDialogTest, StartAfterEndStaysOpenWithTheWholeLog)
{
    const std::time_t start = DeviceTimeToMoment(1000000);
    CDlgDownloadInterval d(start, start + 7200, &prompter);
    script.then([&](Dialog &) {
        // A start date three days after the start is past the end at start + 7200, so OK must
        // refuse it.
        d.setDateTime(IDC_START_DATE, CDlgDownloadInterval::DateOnly(start + 86400 * 3));
        pressButton(d, IDOK);
        EXPECT_EQ(prompter.messageTexts().back(), "Start Date/Time Cannot Exceed End Date/Time");
        // After the refusal the start picker is reset to the log's start date and the dialog stays
        // open.
        EXPECT_EQ(d.dateTime(IDC_START_DATE), CDlgDownloadInterval::DateOnly(start));
        pressButton(d, IDCANCEL);
    });
    EXPECT_EQ(d.doModal(), IDCANCEL);
    CRegKey key;
    ULONGLONG saved = 0;
    // Either the key is missing or it has no "Start Date": a refused OK followed by Cancel stores
    // nothing.
    EXPECT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ) != ERROR_SUCCESS ||
                key.QueryQWORDValue("Start Date", saved) != ERROR_SUCCESS);
}

TEST_F(IntervalDialogTest, DatePickersStopWhereTheDeviceTimeEnds)
{
    CDlgDownloadInterval d(DeviceEpoch(), DeviceEpoch() + 60, &prompter);
    script.then([&](Dialog &) {
        // An end date 400 days past the last device moment must be clamped to before it.
        d.setDateTime(IDC_END_DATE, LastDeviceMoment() + 86400 * 400);
        EXPECT_LT(d.dateTime(IDC_END_DATE), LastDeviceMoment());
        pressButton(d, IDCANCEL);
    });
    // The result is ignored; only the clamp checked in the step matters.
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
