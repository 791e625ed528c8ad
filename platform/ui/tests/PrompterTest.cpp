// The standard prompter with real Qt widgets, answered through the harness: message
// boxes from any thread with the platform's icons and buttons, file dialogs, and
// the filter conversion; the scripted prompter's record.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <thread>

#include "TestEnv.h"
#include "ui/BusyCursor.h"
#include "ui/Prompter.h"
#include "ui/UiThread.h"
#include "ui/testing/DialogScript.h"
#include "ui/testing/ScriptedPrompter.h"

using namespace telvane::ui;
using namespace telvane::ui::testing;

namespace {
// Pictures of the standard prompter's widgets go with the dialogs' pictures.
[[maybe_unused]] const bool g_pictures = [] {
#ifdef TELVANE_SCREENSHOT_DIR
    setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
    return true;
}();
} // namespace

TEST(UiPrompter, MessageBoxesShowTheIconAndButtonsOfTheirType)
{
    ensureApplication();
    struct Case {
        UINT type;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        int press;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, QMessageBox::Critical, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok, IDOK},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         IDNO},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         IDYES},
        {MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel,
         IDCANCEL},
        {MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, IDOK},
    };
    DialogScript script;
    for (const Case &c : cases) {
        script.thenPrompt([&](QDialog &d) {
            auto &box = static_cast<QMessageBox &>(d);
            EXPECT_EQ(box.icon(), c.icon);
            EXPECT_EQ(box.standardButtons(), c.buttons);
            EXPECT_EQ(messageText(d), "Text\nline two");
            EXPECT_EQ(box.windowTitle().toStdString(), "Caption");
            answerMessage(d, c.press);
        });
        EXPECT_EQ(standardPrompter().messageBox("Text\nline two", c.type, "Caption"), c.press);
    }
    EXPECT_EQ(script.pendingSteps(), 0);
}

TEST(UiPrompter, AWorkersMessageBoxIsShownOnTheUserInterfaceThread)
{
    ensureApplication();
    DialogScript script;
    std::thread::id shownOn;
    script.thenPrompt([&](QDialog &d) {
        shownOn = std::this_thread::get_id();
        EXPECT_EQ(messageText(d), "Download Failed: x");
        savePng(d, "MessageBoxError");
        answerMessage(d, IDOK);
    });
    int answer = 0;
    Signal done;
    std::thread worker([&] {
        answer = standardPrompter().messageBox("Download Failed: x", MB_ICONERROR, "");
        done.set();
    });
    waitFor(done);
    worker.join();
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(shownOn, std::this_thread::get_id());
}

TEST(UiPrompter, FileDialogsStartInTheGivenFolderWithTheFilters)
{
    ensureApplication();
    std::string dir = telvane::test::makeTempDir("files");
    telvane::test::writeFile(dir + "/a.bin", "x");
    DialogScript script;
    script.thenPrompt([&](QDialog &d) {
        auto &f = static_cast<QFileDialog &>(d);
        EXPECT_EQ(f.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(f.directory().absolutePath().toStdString(), dir);
        EXPECT_EQ(f.nameFilters(), QStringList({"Bin File (*.bin)", "Any (*.a *.b)"}));
        EXPECT_EQ(f.defaultSuffix().toStdString(), "bin");
        savePng(d, "SaveFileDialog");
        chooseFile(d, dir + "/new");
    });
    FileRequest r;
    r.open = false;
    r.title = "Save";
    r.initialDir = dir;
    r.fileName = "proposed.bin";
    r.filter = "Bin File (*.bin)|*.bin|Any|*.a;*.b||";
    r.defaultExt = "bin";
    std::string path;
    ASSERT_TRUE(standardPrompter().fileDialog(r, &path));
    EXPECT_EQ(path, dir + "/new.bin");

    script.thenPrompt([&](QDialog &d) { d.reject(); });
    r.open = true;
    EXPECT_FALSE(standardPrompter().fileDialog(r, &path));
}

TEST(UiPrompter, FiltersBecomeQtNameFilters)
{
    struct Case {
        const char *filter;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"Bin File (*.bin)|*.bin||", {"Bin File (*.bin)"}},
        {"Any File (*.*)|*.*||", {"Any File (*.*)"}},
        {"Logs|*.fLg;*.iLg|Text (*.txt)|*.txt||", {"Logs (*.fLg *.iLg)", "Text (*.txt)"}},
        {"Logs (*.a;*.b)|*.a;*.b||", {"Logs (*.a *.b)"}},
        {"", {}},
        {"Lonely||", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qtNameFilters(c.filter), c.want) << c.filter;
}

TEST(UiPrompter, BusyCursorTurnsThroughItsFramesWhileOn)
{
    ensureApplication();
    BusyCursor &cursor = BusyCursor::instance();
    {
        WaitCursor outer(standardPrompter());
        WaitCursor inner(standardPrompter());
        EXPECT_TRUE(cursor.isOn());
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
        int first = cursor.frame();
        EXPECT_TRUE(processEventsUntil([&] { return cursor.frame() != first; }, 2000));
    }
    EXPECT_FALSE(cursor.isOn());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    cursor.off(); // off when not on does nothing
    EXPECT_FALSE(cursor.isOn());
}

TEST(UiPrompter, ScriptedPrompterAnswersInOrderAndRecords)
{
    ScriptedPrompter p;
    p.answer(IDYES).chooseFile("/x/y.bin").cancelFile();
    EXPECT_EQ(p.messageBox("Sure?", MB_YESNO | MB_ICONQUESTION, ""), IDYES);
    EXPECT_EQ(p.messageBox("Again?", MB_YESNO | MB_ICONQUESTION, ""), IDNO); // unscripted
    std::string path;
    FileRequest r;
    r.title = "Open";
    EXPECT_TRUE(p.fileDialog(r, &path));
    EXPECT_EQ(path, "/x/y.bin");
    EXPECT_FALSE(p.fileDialog(r, &path));
    {
        WaitCursor c(p);
        EXPECT_EQ(p.waitCursorDepth(), 1);
    }
    EXPECT_EQ(p.waitCursorDepth(), 0);
    EXPECT_EQ(p.waitCursorTurnedOn(), 1);
    auto prompts = p.prompts();
    ASSERT_EQ(prompts.size(), 4u);
    EXPECT_EQ(prompts[0].icon(), MB_ICONQUESTION);
    EXPECT_EQ(prompts[0].buttons(), MB_YESNO);
    EXPECT_EQ(prompts[2].kind, Prompt::OpenFile);
    EXPECT_EQ(p.unanswered(), 1);
    EXPECT_EQ(p.messageTexts(), (std::vector<std::string>{"Sure?", "Again?"}));
}
