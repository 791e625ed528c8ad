// The interval dialog under a German desktop: its pickers show the locale's short date
// and its time with seconds, and what they show comes back as the same instants.
// The whole program runs under de_DE.UTF-8, as a user's session would start it.

#include <gtest/gtest.h>

#include <QDateTimeEdit>
#include <QLocale>

#include <cstdlib>

#include "DlgDownloadInterval.h"
#include "LocalTime.h"
#include "TelvaneResources.h"
#include "TelvaneSettings.h"
#include "registry/Registry.h"
#include "ui/UiThread.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/ScriptedPrompter.h"

using namespace telvane::ui;
using telvane::ui::testing::pressButton;
using telvane::ui::testing::savePng;

namespace {

// Before anything reads the locale: Qt takes the system locale once per process.
[[maybe_unused]] const bool g_german = [] {
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de_DE", 1);
#ifdef TELVANE_SCREENSHOT_DIR
    setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
    return true;
}();

std::string shown(Dialog &d, int id)
{
    return qobject_cast<QDateTimeEdit *>(d.control(id))->text().toStdString();
}

} // namespace

TEST(IntervalDialogLocale, PickersShowTheGermanShortDateAndTime)
{
    telvane::ui::testing::DialogScript script;
    telvane::ui::testing::ScriptedPrompter prompter;
    setTimeZone("Europe/Berlin");
    RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
    ensureApplication();
    ASSERT_EQ(QLocale().name().toStdString(), "de_DE");

    // A summer afternoon (shown on the standard clock) to a winter morning.
    const std::time_t start = localMoment(2006, 7, 10, 14, 5, 9);
    const std::time_t end = localMoment(2006, 12, 24, 9, 8, 7);
    CDlgDownloadInterval d(start, end, &prompter);
    script.then([&](Dialog &) {
        EXPECT_EQ(shown(d, IDC_START_DATE), "10.07.2006");
        EXPECT_EQ(shown(d, IDC_START_TIME), "13:05:09");
        EXPECT_EQ(shown(d, IDC_END_DATE), "24.12.2006");
        EXPECT_EQ(shown(d, IDC_END_TIME), "09:08:07");
        EXPECT_FALSE(savePng(d, "DownloadIntervalGerman").empty());
        pressButton(d, IDOK);
    });
    ASSERT_EQ(d.doModal(), IDOK);
    EXPECT_EQ(d.m_tStart, start);
    EXPECT_EQ(d.m_tEnd, end);
}
