// The dialog layer with real widgets, offscreen: controls by id, combo data,
// timers, OK/Cancel, scripted answers, pictures, and calls from a worker thread.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ui/Dialog.h"
#include "ui/UiThread.h"
#include "ui/testing/DialogScript.h"

using namespace telvane::ui;
using namespace telvane::ui::testing;

namespace {

constexpr int kCombo = 300;
constexpr int kEdit = 301;
constexpr int kApply = 302;
constexpr int kTimer = 7;

// Built in code the way a .ui file builds it: controls carry "ctrlId".
class SampleDialog : public Dialog {
public:
    SampleDialog()
    {
        auto *layout = new QVBoxLayout(widget());
        auto add = [&](QWidget *w, int id) {
            w->setProperty("ctrlId", id);
            layout->addWidget(w);
        };
        add(new QComboBox, kCombo);
        add(new QLineEdit, kEdit);
        add(new QPushButton("Apply"), kApply);
        add(new QPushButton("OK"), IDOK);
        add(new QPushButton("Cancel"), IDCANCEL);
        indexControls();
    }
    int ticks = 0;
    int applied = 0;
    std::string okText;

private:
    bool onInitDialog() override
    {
        setWindowTitle("Sample");
        comboAddString(kCombo, "one", 10);
        comboAddString(kCombo, "two", 20);
        comboSetCurSel(kCombo, 1);
        setTimer(kTimer, 20);
        return true;
    }
    void onCommand(int id) override { applied += id == kApply; }
    void onTimer(int id) override { ticks += id == kTimer; }
    void onOK() override
    {
        okText = text(kEdit);
        endDialog(IDOK);
    }
};

} // namespace

TEST(UiDialog, ControlsByIdAndOk)
{
    DialogScript script;
    SampleDialog dlg;
    script.then([](Dialog &d) {
        EXPECT_EQ(d.windowTitle(), "Sample");
        EXPECT_EQ(d.comboGetCount(kCombo), 2);
        EXPECT_EQ(d.comboGetCurSel(kCombo), 1);
        EXPECT_EQ(d.comboGetItemData(kCombo, 0), 10);
        EXPECT_EQ(d.comboGetText(kCombo, 1), "two");
        d.comboSetCurSel(kCombo, 5); // out of range: no selection
        EXPECT_EQ(d.comboGetCurSel(kCombo), -1);
        EXPECT_EQ(d.control(999), nullptr);
        d.setText(kEdit, "typed");
        pressButton(d, kApply);
        EXPECT_EQ(d.timerPeriod(kTimer), 20);
        processEventsFor(120);
        std::string png = savePng(d, "SampleDialog");
        EXPECT_FALSE(png.empty());
        EXPECT_TRUE(std::filesystem::exists(png));
        pressButton(d, IDOK);
    });
    EXPECT_EQ(dlg.doModal(), IDOK);
    EXPECT_EQ(dlg.okText, "typed");
    EXPECT_EQ(dlg.applied, 1);
    EXPECT_GE(dlg.ticks, 2);
    EXPECT_EQ(dlg.timerPeriod(kTimer), -1); // stopped with the dialog
    EXPECT_EQ(script.pendingSteps(), 0);
}

TEST(UiDialog, CancelEscapeAndUnscriptedDialogs)
{
    DialogScript script;
    script.then([](Dialog &d) { pressButton(d, IDCANCEL); });
    script.then([](Dialog &d) { d.widget()->reject(); }); // Esc or the close box
    {
        SampleDialog a, b, c;
        EXPECT_EQ(a.doModal(), IDCANCEL);
        EXPECT_EQ(b.doModal(), IDCANCEL);
        EXPECT_EQ(c.doModal(), IDCANCEL); // no step left: cancelled, counted
    }
    EXPECT_EQ(script.unexpectedDialogs(), 1);
}

TEST(UiDialog, WorkerThreadRunsTheDialogOnTheUserInterfaceThread)
{
    ensureApplication();
    DialogScript script;
    std::thread::id uiThread = std::this_thread::get_id();
    std::thread::id ranOn;
    script.then([&](Dialog &d) {
        ranOn = std::this_thread::get_id();
        pressButton(d, IDOK);
    });
    int result = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        runOnUiThread([&] {
            SampleDialog dlg;
            result = dlg.doModal();
        });
        done = true;
    });
    while (!done)
        processEventsFor(10);
    worker.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(ranOn, uiThread);
}
