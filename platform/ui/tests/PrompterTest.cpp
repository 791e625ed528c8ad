// The standard prompter with real Qt widgets, answered through the harness: message
// boxes from any thread with the platform's icons and buttons, file dialogs, and
// the filter conversion; the scripted prompter's record.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>

#include <set>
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
    // This runs during static initialization; the last argument 0 leaves an existing
    // TELVANE_SCREENSHOT_DIR in the environment untouched.
    setenv("TELVANE_SCREENSHOT_DIR", TELVANE_SCREENSHOT_DIR, 0);
#endif
    return true;
}();

// What a file dialog shows: its filters' texts, and the names listed in its folder.
std::vector<std::string> filterTexts(QFileDialog &f)
{
    // Reads the filter combo by its object name; if the dialog has no such combo, the list comes
    // back empty.
    std::vector<std::string> texts;
    if (auto *combo = f.findChild<QComboBox *>("fileTypeCombo"))
        for (int i = 0; i < combo->count(); ++i)
            texts.push_back(combo->itemText(i).toStdString());
    return texts;
}

// Collects the display text of each row under the list view's root index, which is the folder
// shown. No view or no model gives an empty set.
std::set<std::string> listedNames(QFileDialog &f)
{
    std::set<std::string> names;
    auto *view = f.findChild<QListView *>("listView");
    if (!view || !view->model())
        return names;
    QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
        names.insert(model->index(row, 0, view->rootIndex()).data().toString().toStdString());
    return names;
}
} // namespace

// Each MB_ type maps to a Qt icon and button set, and the pressed button comes back as the
// matching ID value; both IDNO and IDYES are tried on the same question box.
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
        // The step is queued before messageBox is called. It checks the icon, buttons, text with
        // its line break, and caption before answering.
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
    // Every queued step was used: one message box per case.
    EXPECT_EQ(script.pendingSteps(), 0);
}

// A worker's messageBox blocks the worker while the box runs on the user-interface thread, which
// keeps serving it inside waitFor.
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
        // MB_ICONERROR alone carries no button flags, yet the box still gets an OK button, as the
        // IDOK answer shows.
        answer = standardPrompter().messageBox("Download Failed: x", MB_ICONERROR, "");
        done.set();
    });
    waitFor(done);
    worker.join();
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(shownOn, std::this_thread::get_id());
}

// A save dialog opens in initialDir and shows each filter's description with its pattern hidden.
// It also adds defaultExt, so choosing new yields new.bin.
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
        EXPECT_EQ(filterTexts(f), (std::vector<std::string>{"Bin File (*.bin)", "Any"}));
        EXPECT_EQ(f.defaultSuffix().toStdString(), "bin");
        savePng(d, "SaveFileDialog");
        chooseFile(d, dir + "/new");
    });
    FileRequest r;
    r.open = false;
    r.title = "Save";
    r.initialDir = dir;
    r.fileName = "proposed.bin";
    // Description and pattern pairs are separated by bars, and a double bar ends the list; the
    // second pattern holds two extensions joined by a semicolon.
    r.filter = "Bin File (*.bin)|*.bin|Any|*.a;*.b||";
    r.defaultExt = "bin";
    std::string path;
    ASSERT_TRUE(standardPrompter().fileDialog(r, &path));
    EXPECT_EQ(path, dir + "/new.bin");

    // Rejecting makes fileDialog return false, and the same holds for the request switched to
    // open.
    script.thenPrompt([&](QDialog &d) { d.reject(); });
    r.open = true;
    EXPECT_FALSE(standardPrompter().fileDialog(r, &path));
}

// Patterns match without regard to case, as DATA.LOG under *.log and Day1.FLG under *.fLg show.
// Blanks around a part are dropped, and *.* also lists files with no extension, such as README.
TEST(UiPrompter, FileDialogsShowEachDescriptionOnceAndStarDotStarListsEveryFile)
{
    ensureApplication();
    std::string dir = telvane::test::makeTempDir("listing");
    for (const char *name : {"README", "events.log", "notes.txt", "DATA.LOG", "Day1.FLG"})
        telvane::test::writeFile(dir + "/" + name, "x");
    struct Case {
        const char *filter;
        std::vector<std::string> shown;
        std::set<std::string> listed; // under the first filter
    };
    const Case cases[] = {
        {"Any File (*.*)|*.*||",
         {"Any File (*.*)"},
         {"README", "events.log", "notes.txt", "DATA.LOG", "Day1.FLG"}},
        // The event log's own filter: a blank before its pattern.
        {"Event Log Files (*.log) | *.log||",
         {"Event Log Files (*.log)"},
         {"events.log", "DATA.LOG"}},
        {"Logs|*.log;*.txt|Any File (*.*)|*.*||",
         {"Logs", "Any File (*.*)"},
         {"events.log", "DATA.LOG", "notes.txt"}},
        {"Free Form Log Files (*.fLg)|*.fLg||", {"Free Form Log Files (*.fLg)"}, {"Day1.FLG"}},
    };
    DialogScript script;
    for (const Case &c : cases) {
        // Filled inside the step, then compared after the dialog closes, so that a mismatch is
        // reported against its filter.
        std::set<std::string> listed;
        script.thenPrompt([&](QDialog &d) {
            auto &f = static_cast<QFileDialog &>(d);
            EXPECT_EQ(filterTexts(f), c.shown) << c.filter;
            // The folder is read in the background: wait for what it must list.
            processEventsUntil([&] { return listedNames(f) == c.listed; }, 3000);
            listed = listedNames(f);
            // Only the Any File case saves a picture.
            if (std::string(c.filter).rfind("Any File", 0) == 0)
                savePng(d, "OpenFileDialogAnyFile");
            d.reject();
        });
        FileRequest r;
        r.title = "Open Log File";
        r.initialDir = dir;
        r.filter = c.filter;
        std::string path;
        // The step always rejects, so every call returns false.
        EXPECT_FALSE(standardPrompter().fileDialog(r, &path));
        EXPECT_EQ(listed, c.listed) << c.filter;
    }
}

// An empty string, a description with no pattern, and a lone bar all convert to an empty filter
// list.
TEST(UiPrompter, FiltersWithoutPatternsGiveNone)
{
    for (const char *filter : {"", "Lonely||", "|"})
        EXPECT_TRUE(qtNameFilters(filter).empty()) << filter;
}

// Wait cursors nest. The busy cursor is on, and overrides the application cursor, while either one
// lives; its frame advances while events are processed; it turns off after the outer one ends.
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

// Scripted answers are used in order, and a message box with none left returns IDNO and counts as
// unanswered. Both message boxes and both file dialogs are recorded, four prompts in all, and each
// message type is split into icon and buttons.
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
    // cancelFile was the next scripted answer, so the second file dialog fails.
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
