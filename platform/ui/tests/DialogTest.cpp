// The dialog layer with real widgets, offscreen: controls by id, combo data,
// timers, OK/Cancel, keys, menus, spins, scripted answers and pictures.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>

#include "ui/Dialog.h"
#include "ui/UpDown.h"
#include "ui/testing/DialogScript.h"

using namespace telvane::ui;
using namespace telvane::ui::testing;

namespace {

constexpr int kCombo = 300;
constexpr int kEdit = 301;
constexpr int kApply = 302;
constexpr int kCheck = 303;
constexpr int kRadio1 = 304;
constexpr int kRadio2 = 305;
constexpr int kRadio3 = 306;
constexpr int kProgress = 307;
constexpr int kSpin = 308;
constexpr int kWhen = 309;
constexpr int kMenuA = 40001;
constexpr int kMenuB = 40002;
// A timer id, separate from the control ids, that onTimer counts.
constexpr int kTimer = 7;

// Built in code the way a .ui file builds it: controls carry "ctrlId".
class SampleDialog : public Dialog {
public:
    // expected is handed to indexControls; the death test passes an id that no control carries.
    explicit SampleDialog(const std::vector<int> &expected = {kCombo, kEdit, IDOK, IDCANCEL})
    {
        // Set first: the death test expects this name to lead the missing-id message.
        widget()->setObjectName("SampleDialog");
        auto *layout = new QVBoxLayout(widget());
        auto add = [&](QWidget *w, int id) {
            w->setProperty("ctrlId", id);
            layout->addWidget(w);
        };
        add(new QComboBox, kCombo);
        add(new QLineEdit, kEdit);
        add(new QPushButton("Apply"), kApply);
        add(new QCheckBox("Check"), kCheck);
        add(new QRadioButton("One"), kRadio1);
        add(new QRadioButton("Two"), kRadio2);
        add(new QRadioButton("Three"), kRadio3);
        add(new QProgressBar, kProgress);
        add(new UpDown, kSpin);
        add(new QDateTimeEdit, kWhen);
        auto *ok = new QPushButton("OK");
        // The Enter test relies on an unswallowed Enter ending the dialog with IDOK through onOK.
        ok->setDefault(true);
        add(ok, IDOK);
        add(new QPushButton("Cancel"), IDCANCEL);
        indexControls(expected);
        setMenu({{"&File", {{kMenuA, "&A"}, {0, ""}, {kMenuB, "&B"}}}});
    }
    int ticks = 0;
    int applied = 0;
    int cancels = 0;
    std::vector<std::pair<int, Notify>> notes;
    std::vector<int> commands;
    std::string okText;
    // Read by onSpinDelta to veto spin presses in the spin test.
    bool refuseSpin = false;

private:
    bool onInitDialog() override
    {
        setWindowTitle("Sample");
        comboAddString(kCombo, "one", 10);
        comboAddString(kCombo, "two", 20);
        // Item data 10 and 20 and selection index 1 are what the first test reads back.
        comboSetCurSel(kCombo, 1);
        // A 20 ms period; the first test waits for two ticks, about 40 ms.
        setTimer(kTimer, 20);
        return true;
    }
    void onCommand(int id) override
    {
        // Counts only Apply, while commands keeps every id, menu items included.
        applied += id == kApply;
        commands.push_back(id);
    }
    void onNotify(int id, Notify code) override { notes.emplace_back(id, code); }
    bool onSpinDelta(int id, int delta) override { return !refuseSpin; }
    void onTimer(int id) override { ticks += id == kTimer; }
    void onOK() override
    {
        okText = text(kEdit);
        endDialog(IDOK);
    }
    void onCancel() override
    {
        ++cancels;
        endDialog(IDCANCEL);
    }
};

void sendKey(QWidget *w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

} // namespace

TEST(UiDialog, ControlsByIdAndOk)
{
    // The step runs while doModal() shows the dialog, after onInitDialog, and must end it.
    DialogScript script;
    SampleDialog dlg;
    script.then([&](Dialog &d) {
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
        // Ticks arrive only while events are processed; the default limit is 5000 ms.
        EXPECT_TRUE(processEventsUntil([&] { return dlg.ticks >= 2; }));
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
    // The single step was consumed.
    EXPECT_EQ(script.pendingSteps(), 0);
}

TEST(UiDialog, CancelEscapeAndUnscriptedDialogs)
{
    DialogScript script;
    // Two steps for three dialogs: a and b take them in order, and c finds none.
    script.then([](Dialog &d) { pressButton(d, IDCANCEL); });
    script.then([](Dialog &d) { sendKey(d.control(kEdit), Qt::Key_Escape); });
    {
        SampleDialog a, b, c;
        EXPECT_EQ(a.doModal(), IDCANCEL);
        EXPECT_EQ(b.doModal(), IDCANCEL);
        EXPECT_EQ(b.cancels, 1);          // Escape went through onCancel
        EXPECT_EQ(c.doModal(), IDCANCEL); // no step left: cancelled, counted
    }
    // Only c counts as unexpected.
    EXPECT_EQ(script.unexpectedDialogs(), 1);
}

TEST(UiDialog, EnterIsSwallowedOnlyWhenAsked)
{
    DialogScript script;
    // One script is reused: each pass queues one step for its own dialog.
    for (bool swallow : {true, false}) {
        SampleDialog dlg;
        dlg.setSwallowEnter(swallow);
        bool stillOpen = false;
        script.then([&](Dialog &d) {
            sendKey(d.control(kEdit), Qt::Key_Return);
            sendKey(d.control(kCombo), Qt::Key_Enter);
            // Read after both keys, Return in the edit and Enter in the combo.
            stillOpen = d.widget()->isVisible();
            if (stillOpen)
                pressButton(d, IDCANCEL);
        });
        int result = dlg.doModal();
        EXPECT_EQ(stillOpen, swallow);
        // When swallowed, the step cancels; otherwise Enter has already ended the dialog with OK.
        EXPECT_EQ(result, swallow ? IDCANCEL : IDOK);
    }
}

TEST(UiDialog, CloseBoxFollowsTheSystemCloseItem)
{
    DialogScript script;
    SampleDialog dlg;
    bool openAfterClose = false;
    script.then([&](Dialog &d) {
        // With the system close disabled, close() leaves the dialog open; re-enabled, close()
        // cancels through onCancel exactly once.
        d.enableSystemClose(false);
        d.widget()->close();
        openAfterClose = d.widget()->isVisible();
        d.enableSystemClose(true);
        d.widget()->close();
    });
    EXPECT_EQ(dlg.doModal(), IDCANCEL);
    EXPECT_TRUE(openAfterClose);
    EXPECT_EQ(dlg.cancels, 1);
}

TEST(UiDialog, ChecksRadiosProgressNumbersAndNotifications)
{
    SampleDialog dlg;
    // create() builds the dialog without a modal run, so no script is needed.
    ASSERT_TRUE(dlg.create());
    dlg.setCheck(kCheck, true);
    EXPECT_TRUE(dlg.isChecked(kCheck));
    dlg.checkRadioButton(kRadio1, kRadio3, kRadio2);
    EXPECT_EQ(dlg.checkedRadioButton(kRadio1, kRadio3), kRadio2);
    dlg.checkRadioButton(kRadio1, kRadio3, kRadio3);
    EXPECT_FALSE(dlg.isChecked(kRadio2));
    EXPECT_EQ(dlg.checkedRadioButton(kRadio1, kRadio3), kRadio3);
    // Checking id 0 clears the whole group.
    dlg.checkRadioButton(kRadio1, kRadio3, 0);
    EXPECT_EQ(dlg.checkedRadioButton(kRadio1, kRadio3), 0);

    dlg.progressSetRange(kProgress, 0, 100);
    dlg.progressSetPos(kProgress, 42);
    EXPECT_EQ(dlg.progressPos(kProgress), 42);

    struct Case {
        const char *text;
        bool ok;
        UINT value;
    };
    // getUInt takes the full 32-bit range but refuses overflow, a sign, trailing letters, empty
    // text and a leading space; on failure v keeps its 7.
    const Case cases[] = {
        {"0", true, 0},           {"60000", true, 60000}, {"4294967295", true, 4294967295u},
        {"4294967296", false, 7}, {"-1", false, 7},       {"12abc", false, 7},
        {"", false, 7},           {" 1", false, 7}};
    for (const Case &c : cases) {
        dlg.setText(kEdit, c.text);
        UINT v = 7;
        EXPECT_EQ(dlg.getUInt(kEdit, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }

    dlg.setDateTimeRange(kWhen, 946684800, 4102444800); // 2000 .. 2100
    dlg.setDateTime(kWhen, 1156341909);
    EXPECT_EQ(dlg.dateTime(kWhen), 1156341909);
    // Times are seconds since the epoch; a value below the range is clamped to its start.
    dlg.setDateTime(kWhen, 100); // before the range: its start
    EXPECT_EQ(dlg.dateTime(kWhen), 946684800);

    dlg.show(kApply, false);
    EXPECT_FALSE(dlg.isShown(kApply));
    dlg.show(kApply, true);
    EXPECT_TRUE(dlg.isShown(kApply));

    dlg.userSelect(kCombo, 0);
    dlg.userType(kEdit, "5");
    dlg.userLeave(kEdit);
    // Only the user* calls notify, so these programmatic changes must add nothing to notes.
    dlg.comboSetCurSel(kCombo, 1); // not the user: no notification
    dlg.setText(kEdit, "6");
    std::vector<std::pair<int, Notify>> want = {
        {kCombo, Notify::SelChange}, {kEdit, Notify::EditChange}, {kEdit, Notify::KillFocus}};
    EXPECT_EQ(dlg.notes, want);
}

TEST(UiDialog, SpinsMoveWithinTheirRangeUnlessTheOwnerRefuses)
{
    SampleDialog dlg;
    ASSERT_TRUE(dlg.create());
    dlg.spinSetBase(kSpin, 10);
    dlg.spinSetRange(kSpin, 1, 247);
    // Clamped to the high end, 247; an up press there stays at 247, and a down press gives 246.
    dlg.spinSetPos(kSpin, 300);
    EXPECT_EQ(dlg.spinPos(kSpin), 247);
    dlg.userSpin(kSpin, +1);
    EXPECT_EQ(dlg.spinPos(kSpin), 247);
    dlg.userSpin(kSpin, -1);
    EXPECT_EQ(dlg.spinPos(kSpin), 246);
    dlg.refuseSpin = true;
    // onSpinDelta now refuses, so the press is dropped.
    dlg.userSpin(kSpin, -1);
    EXPECT_EQ(dlg.spinPos(kSpin), 246);
}

TEST(UiDialog, MenuItemsAreCommandsWithChecksAndGreying)
{
    SampleDialog dlg;
    ASSERT_TRUE(dlg.create());
    // Selecting B runs onCommand; checking and greying A issue no command, so commands ends as
    // just kMenuB.
    dlg.selectMenuItem(kMenuB);
    dlg.checkMenuItem(kMenuA, true);
    EXPECT_TRUE(dlg.isMenuItemChecked(kMenuA));
    dlg.checkMenuItem(kMenuA, false);
    EXPECT_FALSE(dlg.isMenuItemChecked(kMenuA));
    dlg.enableMenuItem(kMenuA, false);
    EXPECT_FALSE(dlg.isMenuItemEnabled(kMenuA));
    EXPECT_TRUE(dlg.isMenuItemEnabled(kMenuB));
    EXPECT_EQ(dlg.commands, std::vector<int>{kMenuB});
}

TEST(UiDialogDeathTest, AMissingControlIdEndsTheProgramNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "fast"); // the test runs first, before any thread
    // 4711 is no control's id, so indexControls must end the program with a message naming the
    // dialog and the id.
    EXPECT_DEATH(SampleDialog({kCombo, 4711}), "SampleDialog: control ids: missing 4711");
}
