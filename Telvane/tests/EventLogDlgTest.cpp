// The event log's states against the real logger server, with the log files checked on
// disk: start, "Enabled", "Browse...", "Unique File Name", "Clear Log" and shutdown.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "EventLogDlg.h"
#include "MainDialogFixture.h"
#include "TelvaneResources.h"
#include "TelvaneSettings.h"
#include "DownloadNaming.h"
#include "registry/Registry.h"
#include "TestEnv.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/ScriptedPrompter.h"

using telvane::test::makeTempDir;
using telvane::test::readFile;
using telvane::test::writeFile;
using telvane::ui::Dialog;
using telvane::ui::IDCANCEL;
using telvane::ui::IDNO;
using telvane::ui::IDOK;
using telvane::ui::IDYES;
using telvane::ui::MB_ICONQUESTION;
using telvane::ui::MB_OKCANCEL;
using telvane::ui::testing::DialogScript;
using telvane::ui::testing::Prompt;
using telvane::ui::testing::ScriptedPrompter;

namespace {

// 16 December 2026, 13:05:09 local time.
std::time_t fixedTime()
{
    // tm_year counts from 1900 and tm_mon from 0.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 16;
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 9;
    // -1 lets mktime decide whether summer time applies, so the fields are read as wall-clock time
    // either way.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

bool exists(const std::string &path)
{
    return std::filesystem::exists(path);
}

// What the main dialog's start header puts first.
bool hasStartHeader(const std::string &path)
{
    // Searches the whole file, so a header written after other text still counts.
    return readFile(path).find("Product: ") != std::string::npos;
}

// The real logger server, in this test's store.
void startLogger()
{
    // The logger this process starts need not outlive it by the full idle time.
    setenv("TELVANE_SERVER_IDLE_MS", "300", 0);
    // Registers the logger server and its proxy library in the test's store so the dialog can
    // start the real server.
    ASSERT_TRUE(telvane::test::registerBinary("VarnMsgLogger"));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnMsgLoggerPS.so"));
    // S_FALSE: an earlier suite of this program joined the apartment already.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
}

// The logger is started once per suite. Each test gets empty settings and its own temporary
// folder.
class EventLogDlgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startLogger(); }
    void SetUp() override
    {
#ifdef TELVANE_SCREENSHOT_DIR
        setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
        RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
        dir = makeTempDir("eventlog");
    }

    // Writes the three settings that Start reads. An ASSERT failing here returns only from this
    // helper, not from the test.
    void store(const std::string &path, DWORD enabled, DWORD unique)
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
        key.SetStringValue("Event Log", path.c_str());
        key.SetDWORDValue("Enable Event Log", enabled);
        key.SetDWORDValue("Unique Event Path File Name", unique);
    }

    // A dialog as the main dialog starts it, created (not shown).
    CEventLogDlg &start()
    {
        // The clock is set before Start so that unique names use fixedTime. create() builds the
        // window without showing it, so clicks work without doModal.
        dlg = std::make_unique<CEventLogDlg>(&prompter);
        dlg->SetClock(fixedTime);
        dlg->Start();
        EXPECT_TRUE(dlg->create());
        return *dlg;
    }

    DialogScript script;
    ScriptedPrompter prompter;
    std::string dir;
    std::unique_ptr<CEventLogDlg> dlg;
};

TEST_F(EventLogDlgTest, StartOpensTheStoredPathOnlyWhenEnabledAndValid)
{
    struct Case {
        const char *what;
        std::string path;
        DWORD enabled;
        bool opened;
    } cases[] = {
        {"enabled", dir + "/start.log", 1, true},
        {"disabled", dir + "/off.log", 0, false},
        {"invalid path", dir + "/bad|name.log", 1, false},
        {"no such folder", dir + "/missing/x.log", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        store(c.path, c.enabled, 0);
        CEventLogDlg &d = start();
        // A nonzero logger id means the logger opened the file.
        EXPECT_EQ(d.GetLoggerId() != 0, c.opened);
        EXPECT_EQ(d.IsEnabled(), c.opened);
        EXPECT_EQ(d.isChecked(IDC_EVLOG_ENABLED), c.opened);
        EXPECT_EQ(d.isEnabled(IDC_EVLOG_CLEAR), c.opened);
        // In every case the path is shown as stored, and no prompt is raised.
        EXPECT_EQ(d.text(IDC_EVLOG_PATH), c.path);
        EXPECT_EQ(exists(c.path) && hasStartHeader(c.path), c.opened);
        // Each case shuts down and destroys its dialog so that the next start() begins fresh.
        d.Shutdown();
        dlg.reset();
    }
    EXPECT_TRUE(prompter.prompts().empty());
}

TEST_F(EventLogDlgTest, EnablingWithNoInvalidSameAndAnotherPath)
{
    CEventLogDlg &d = start();
    const std::string first = dir + "/first.log", second = dir + "/second.log";

    // No path: the save dialog; cancelling it leaves the log off.
    prompter.cancelFile();
    // Checking Enabled with an empty path opens the save dialog instead of opening a log.
    d.clickButton(IDC_EVLOG_ENABLED);
    ASSERT_EQ(prompter.prompts().size(), 1u);
    Prompt save = prompter.prompts()[0];
    EXPECT_EQ(save.kind, Prompt::SaveFile);
    EXPECT_EQ(save.request.title, "Event Debug Log");
    EXPECT_EQ(save.request.filter, "Event Log Files (*.log) | *.log||");
    EXPECT_EQ(save.request.defaultExt, "log");
    EXPECT_FALSE(d.isChecked(IDC_EVLOG_ENABLED));
    EXPECT_FALSE(d.isEnabled(IDC_EVLOG_CLEAR));
    EXPECT_EQ(d.GetLoggerId(), 0u);

    // An invalid path also browses; the picked file is opened at once.
    d.setText(IDC_EVLOG_PATH, dir + "/bad|name.log");
    prompter.chooseFile(first);
    d.clickButton(IDC_EVLOG_ENABLED);
    EXPECT_TRUE(d.isChecked(IDC_EVLOG_ENABLED));
    EXPECT_TRUE(d.isEnabled(IDC_EVLOG_CLEAR));
    EXPECT_EQ(d.text(IDC_EVLOG_PATH), first);
    ULONG firstId = d.GetLoggerId();
    EXPECT_NE(firstId, 0u);
    EXPECT_TRUE(hasStartHeader(first));

    // The log already open, picked again: no question, the same log and id.
    prompter.chooseFile(first);
    d.clickButton(IDC_EVLOG_BROWSE);
    // The three prompts are the cancelled save, the save for the invalid path and this browse.
    // Picking the open log again adds no replace question.
    EXPECT_EQ(prompter.prompts().size(), 3u);
    EXPECT_EQ(d.GetLoggerId(), firstId);
    EXPECT_TRUE(d.isChecked(IDC_EVLOG_ENABLED));

    // Another path: a new log and id.
    prompter.chooseFile(second);
    d.clickButton(IDC_EVLOG_BROWSE);
    EXPECT_EQ(d.text(IDC_EVLOG_PATH), second);
    EXPECT_NE(d.GetLoggerId(), firstId);
    EXPECT_NE(d.GetLoggerId(), 0u);
    EXPECT_TRUE(hasStartHeader(second));
    // Every scripted file choice and answer has been used.
    EXPECT_EQ(prompter.unanswered(), 0);
}

TEST_F(EventLogDlgTest, BrowseAsksBeforeItEmptiesAnotherExistingFile)
{
    const std::string open = dir + "/open.log", other = dir + "/other.log";
    store(open, 1, 0);
    CEventLogDlg &d = start();
    ULONG id = d.GetLoggerId();
    ASSERT_NE(id, 0u);
    writeFile(other, "keep me\r\n");

    // Picking another existing file asks before replacing it. No keeps the file, the path and the
    // id; Yes empties the file, writes the header and gives a new id.
    prompter.chooseFile(other).answer(IDNO);
    d.clickButton(IDC_EVLOG_BROWSE);
    ASSERT_EQ(prompter.messageTexts().size(), 1u);
    EXPECT_EQ(prompter.messageTexts()[0], other + " already exists.\nDo you want to replace it?");
    EXPECT_EQ(readFile(other), "keep me\r\n");
    EXPECT_EQ(d.text(IDC_EVLOG_PATH), open);
    EXPECT_EQ(d.GetLoggerId(), id);

    prompter.chooseFile(other).answer(IDYES);
    d.clickButton(IDC_EVLOG_BROWSE);
    EXPECT_EQ(d.text(IDC_EVLOG_PATH), other);
    EXPECT_EQ(readFile(other).find("keep me"), std::string::npos);
    EXPECT_TRUE(hasStartHeader(other));
    EXPECT_NE(d.GetLoggerId(), id);
}

TEST_F(EventLogDlgTest, AFailedOpenKeepsTheIdOfTheLogStillInUse)
{
    const std::string open = dir + "/open.log";
    store(open, 1, 0);
    CEventLogDlg &d = start();
    ULONG id = d.GetLoggerId();
    ASSERT_NE(id, 0u);
    // A component attached to the log, as the main program's components are.
    CDebugLogClient component(LogClientVariant::Full);
    // A client attached by id, as the main program's components are.
    ASSERT_TRUE(component.Connect(id));

    prompter.chooseFile(dir + "/missing/x.log");
    // The folder does not exist, so the open fails. The box is unchecked, but the old id stays, so
    // attached components still write to the old file and new clients can still connect.
    d.clickButton(IDC_EVLOG_BROWSE);
    EXPECT_FALSE(d.isChecked(IDC_EVLOG_ENABLED));
    EXPECT_FALSE(d.isEnabled(IDC_EVLOG_CLEAR));
    EXPECT_EQ(d.GetLoggerId(), id);

    component.AppendText("still written").EndEntry(kLogFlush);
    component.IsLogOpen(); // a call with a reply: the entries posted before it are on disk
    EXPECT_NE(readFile(open).find("still written"), std::string::npos);
    CDebugLogClient late(LogClientVariant::Full);
    EXPECT_TRUE(late.Connect(d.GetLoggerId()));
}

TEST_F(EventLogDlgTest, TurningOffReleasesTheDialogButKeepsTheId)
{
    const std::string path = dir + "/kept.log";
    store(path, 1, 0);
    CEventLogDlg &d = start();
    ULONG id = d.GetLoggerId();
    CDebugLogClient component(LogClientVariant::Full);
    ASSERT_TRUE(component.Connect(id));

    // Turning the log off unchecks the dialog, but the logger keeps the file open under the same
    // id, so entries still reach it.
    d.clickButton(IDC_EVLOG_ENABLED);
    EXPECT_FALSE(d.IsEnabled());
    EXPECT_FALSE(d.isEnabled(IDC_EVLOG_CLEAR));
    EXPECT_EQ(d.GetLoggerId(), id);
    component.AppendText("after off").EndEntry(kLogFlush);
    component.IsLogOpen(); // a call with a reply: the entries posted before it are on disk
    EXPECT_NE(readFile(path).find("after off"), std::string::npos);

    // On again: the same path, the log still open in the logger.
    d.clickButton(IDC_EVLOG_ENABLED);
    EXPECT_TRUE(d.IsEnabled());
    EXPECT_NE(d.GetLoggerId(), 0u);
}

TEST_F(EventLogDlgTest, UniqueFileNameBecomesTheStoredPathAndIsReopenedAtTheNextStart)
{
    const std::string plain = dir + "/events.log";
    // Because the clock is set to fixedTime, this is the name the dialog itself computes.
    const std::string unique = MakeUniqueFileName(plain, fixedTime());
    ASSERT_NE(unique, plain);
    store(plain, 0, 0);
    {
        CEventLogDlg &d = start();
        // Unique on with no log open: the date-stamped form is opened and kept.
        d.clickButton(IDC_EVLOG_UNIQUE);
        EXPECT_EQ(d.text(IDC_EVLOG_PATH), unique);
        EXPECT_FALSE(d.IsEnabled());
        d.clickButton(IDC_EVLOG_ENABLED);
        EXPECT_TRUE(d.IsEnabled());
        EXPECT_EQ(d.GetPath(), unique);
        EXPECT_TRUE(hasStartHeader(unique));
        EXPECT_FALSE(exists(plain));
        d.Shutdown();
        dlg.reset();
    }
    // Leftover content stands in for an earlier run; the next start must empty it and write a
    // fresh header.
    writeFile(unique, "old run\r\n");
    CEventLogDlg &again = start();
    EXPECT_TRUE(again.IsEnabled());
    EXPECT_EQ(again.GetPath(), unique);
    EXPECT_EQ(readFile(unique).find("old run"), std::string::npos);
    EXPECT_TRUE(hasStartHeader(unique));
}

TEST_F(EventLogDlgTest, ClearLogAsksAndEmptiesTheFileOnOk)
{
    const std::string path = dir + "/clear.log";
    store(path, 1, 0);
    CEventLogDlg &d = start();
    ASSERT_TRUE(hasStartHeader(path));

    // Clear asks an OK/Cancel question. Cancel leaves the file as it is, and OK empties it
    // completely.
    prompter.answer(IDCANCEL);
    d.clickButton(IDC_EVLOG_CLEAR);
    ASSERT_EQ(prompter.prompts().size(), 1u);
    EXPECT_EQ(prompter.prompts()[0].text, "Clear Event Log?");
    EXPECT_EQ(prompter.prompts()[0].icon(), MB_ICONQUESTION);
    EXPECT_EQ(prompter.prompts()[0].buttons(), MB_OKCANCEL);
    EXPECT_TRUE(hasStartHeader(path));

    prompter.answer(IDOK);
    d.clickButton(IDC_EVLOG_CLEAR);
    EXPECT_EQ(readFile(path), "");
}

TEST_F(EventLogDlgTest, ShutdownWritesTheThreeSettings)
{
    struct Case {
        bool enable;
        bool unique;
    } cases[] = {{true, false}, {false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.enable);
        const std::string path = dir + "/saved.log";
        store(path, c.enable ? 1 : 0, 0);
        CEventLogDlg &d = start();
        if (c.unique)
            d.clickButton(IDC_EVLOG_UNIQUE);
        std::string expectedPath = d.GetPath();
        // The key is deleted just before Shutdown, so every value read back was written by
        // Shutdown itself.
        RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
        d.Shutdown();
        dlg.reset();

        CRegKey key;
        ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ), ERROR_SUCCESS);
        auto dword = [&](const char *name) {
            // The value starts at all ones, so a 0 read back must have come from the registry.
            DWORD type = REG_NONE, value = 0xFFFFFFFF;
            ULONG size = sizeof value;
            EXPECT_EQ(key.QueryValue(name, &type, &value, &size), ERROR_SUCCESS) << name;
            EXPECT_EQ(type, DWORD(REG_DWORD)) << name;
            return value;
        };
        EXPECT_EQ(dword("Enable Event Log"), c.enable ? 1u : 0u);
        EXPECT_EQ(dword("Unique Event Path File Name"), c.unique ? 1u : 0u);
        DWORD type = REG_NONE;
        // The stored path must fit in 300 bytes, terminator included.
        char text[300] = {};
        ULONG size = sizeof text;
        ASSERT_EQ(key.QueryValue("Event Log", &type, text, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, DWORD(REG_SZ));
        // For REG_SZ the size counts the terminating NUL.
        EXPECT_EQ(size, expectedPath.size() + 1);
        EXPECT_EQ(std::string(text), expectedPath);
    }
}

TEST_F(EventLogDlgTest, Picture)
{
    store(dir + "/picture.log", 1, 1);
    dlg = std::make_unique<CEventLogDlg>(&prompter);
    dlg->Start();
    script.then([](telvane::ui::Dialog &d) {
        EXPECT_EQ(d.windowTitle(), "Event Debug Log");
        // Lets pending events run briefly so the picture is taken after the dialog has painted.
        telvane::ui::testing::processEventsFor(30);
        EXPECT_FALSE(telvane::ui::testing::savePng(d, "EventLogDlg").empty());
        telvane::ui::testing::pressButton(d, IDOK);
    });
    EXPECT_EQ(dlg->doModal(), IDOK);
    // Zero pending steps shows that the scripted step really ran inside doModal.
    EXPECT_EQ(script.pendingSteps(), 0);
}

} // namespace

namespace {

// Uses the main dialog fixture, with the same logger started once for the suite.
class MainDialogEventLogTest : public MainDialogTest {
protected:
    static void SetUpTestSuite() { startLogger(); }
};

TEST_F(MainDialogEventLogTest, TheMainDialogStartsWritesIntoAndEndsTheEventLog)
{
    const std::string first = dir + "/main.log", second = dir + "/later.log";
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
        key.SetStringValue("Event Log", first.c_str());
        key.SetDWORDValue("Enable Event Log", 1);
    }
    CTelvaneDlg &main = create();
    ULONG id = main.m_eventLog.GetLoggerId();
    ASSERT_NE(id, 0u);
    // The main dialog writes under the id of the event log it started.
    EXPECT_EQ(main.m_ulLoggerId, id);
    main.LogText("from the main dialog");
    main.m_log.IsLogOpen(); // a call with a reply: the entries posted before it are on disk
    EXPECT_NE(readFile(first).find("from the main dialog"), std::string::npos);

    // A log opened from the menu takes the main dialog's entries from then on.
    prompter.chooseFile(second);
    // This step runs inside the event log dialog that the menu item opens.
    script.then([](Dialog &d) {
        d.clickButton(IDC_EVLOG_BROWSE);
        telvane::ui::testing::pressButton(d, IDOK);
    });
    main.selectMenuItem(ID_EVENT_LOG);
    EXPECT_EQ(script.pendingSteps(), 0);
    // After the switch the main dialog uses the new log's id, and its later entries go only to the
    // new file.
    EXPECT_NE(main.m_ulLoggerId, id);
    EXPECT_EQ(main.m_ulLoggerId, main.m_eventLog.GetLoggerId());
    main.LogText("after the switch");
    main.m_log.IsLogOpen();
    EXPECT_NE(readFile(second).find("after the switch"), std::string::npos);
    EXPECT_EQ(readFile(first).find("after the switch"), std::string::npos);

    // The main dialog's Shutdown stores the path switched to from the menu, not the one it started
    // with.
    main.Shutdown();
    CRegKey key;
    std::string stored;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(key.QueryStringValue("Event Log", stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, second);
}

} // namespace
