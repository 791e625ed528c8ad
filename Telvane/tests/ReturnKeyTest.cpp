// Return and keypad Enter in every dialog of the program: they press its default button
// (its OK, or a page's forward button), or the push button that has the focus; the main
// dialog swallows them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

#include "AboutDlg.h"
#include "CommOptionsDlg.h"
#include "DlgDownloadInterval.h"
#include "DlgFlashOptions.h"
#include "EventLogDlg.h"
#include "FlashDefaults.h"
#include "FlashPageDlg.h"
#include "IrDAFailureDlg.h"
#include "MainDialogFixture.h"
#include "PasswordDlg.h"
#include "RangeFile.h"
#include "SerialNumberDlg.h"
#include "SystemModeSettings.h"
#include "TelvaneResources.h"

using telvane::ui::Dialog;
using telvane::ui::IDCANCEL;
using telvane::ui::IDOK;

namespace {

// Keypad Enter is told apart from Return by the keypad modifier that comes with it.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char *name;
};
const Key kKeys[] = {{Qt::Key_Return, Qt::NoModifier, "Return"},
                     {Qt::Key_Enter, Qt::KeypadModifier, "keypad Enter"}};

// Shows the dialog, lets `prepare` type into it, presses the key where the focus is,
// and returns how the dialog ended (-1: the key left it open).
int pressIn(telvane::ui::testing::DialogScript &script, Dialog &d, const Key &key,
            const std::function<void(Dialog &)> &prepare)
{
    // The step runs once the modal dialog is showing. doModal only returns after the step ends the
    // dialog or the key does.
    script.then([&](Dialog &) {
        // Waiting for activation makes the focus widget below belong to this dialog.
        d.widget()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d.widget()));
        if (prepare)
            prepare(d);
        QWidget *focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && d.widget()->isAncestorOf(focus));
        // If nothing inside has focus, the key goes to the dialog widget itself, so the test can
        // still end.
        QTest::keyClick(focus ? focus : d.widget(), key.key, key.modifiers);
        // If the key left the dialog open, it is closed with -1 so doModal returns and the caller
        // sees that nothing was pressed.
        if (d.widget()->isVisible())
            d.endDialog(-1);
    });
    return d.doModal();
}

void typeInto(Dialog &d, int id, const char *text)
{
    QWidget *edit = d.control(id);
    // Focus is given as tabbing would, before typing.
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(edit, text);
}

} // namespace

TEST_F(MainDialogTest, ReturnAndKeypadEnterPressTheDefaultButtonOfEveryDialog)
{
    // The interval dialog below gets a one-hour span starting at this device time.
    const std::time_t start = DeviceTimeToMoment(825753600);
    struct Case {
        const char *title;
        std::function<std::unique_ptr<Dialog>()> make;
        std::function<void(Dialog &)> prepare;  // typing before the key; null: none
        std::function<bool(Dialog &)> accepted; // what OK did, beyond IDOK; null: nothing
    };
    const Case cases[] = {
        {"Enter System Mode Password",
         [&] { return std::make_unique<CPasswordDlg>(&prompter, SystemPassword{}); },
         [](Dialog &d) { typeInto(d, IDC_PASSWORD, kDefaultSystemPassword); },
         [](Dialog &d) { return static_cast<CPasswordDlg &>(d).IsAccepted(); }},
        {"Addional Communication Options",
         [&] {
             return std::make_unique<CCommOptionsDlg>(&prompter, 1, 0, 8, 0, false,
                                                      SystemPassword{});
         },
         [](Dialog &d) { d.control(IDC_OPT_RTU)->setFocus(Qt::TabFocusReason); }, nullptr},
        {"Event Debug Log", [&] { return std::make_unique<CEventLogDlg>(&prompter); }, nullptr,
         nullptr},
        {"Device to Flash", [&] { return std::make_unique<CFlashDefaults>(&prompter); }, nullptr,
         [](Dialog &d) { return d.isChecked(IDC_FLASH_RZ500); }},
        {"Flash Files",
         [&] { return std::make_unique<CDlgFlashOptions>(kFlashTypeModbus, &prompter); },
         [](Dialog &d) { d.control(IDC_APP_CHECK)->setFocus(Qt::TabFocusReason); }, nullptr},
        {"RZ500 Hardware Setup",
         [&] { return std::make_unique<CFlashPageDlg>(IDD_RZ500_HARDWARE_SETUP, &prompter); },
         nullptr, nullptr},
        {"Step 3: Move the jumpers...",
         [&] { return std::make_unique<CFlashPageDlg>(IDD_6093K_STEP3, &prompter); }, nullptr,
         nullptr},
        {"Put the Rz500 into Normal Mode",
         [&] { return std::make_unique<CFlashPageDlg>(IDD_RZ500_NORMAL_MODE, &prompter); }, nullptr,
         nullptr},
        {"Set Rz500 Serial Number",
         [&] { return std::make_unique<CSerialNumberDlg>(&prompter, "12 34 56 78 9A BC"); },
         [](Dialog &d) {
             auto *edit = qobject_cast<QLineEdit *>(d.control(IDC_SN_BYTE5));
             edit->setFocus(Qt::TabFocusReason);
             // Selecting all first lets "7F" replace "BC". The third word, built from the fifth
             // and sixth bytes with the fifth high, then becomes 0x9A7F.
             edit->selectAll();
             QTest::keyClicks(edit, "7F");
         },
         [](Dialog &d) { return static_cast<CSerialNumberDlg &>(d).GetWords()[2] == 0x9A7F; }},
        {"About Telvane", [&] { return std::make_unique<CAboutDlg>(&prompter); }, nullptr, nullptr},
        {"Download Interval",
         [&] { return std::make_unique<CDlgDownloadInterval>(start, start + 3600, &prompter); },
         [](Dialog &d) { d.control(IDC_END_TIME)->setFocus(Qt::TabFocusReason); }, nullptr},
        {"IrDA Connect Failure Recovery",
         [&] { return std::make_unique<CIrDAFailureDlg>(&prompter); }, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        for (const Key &key : kKeys) {
            SCOPED_TRACE(std::string(c.title) + ", " + key.name);
            // Each key gets a new dialog, so typing or state from the first press cannot carry
            // over.
            std::unique_ptr<Dialog> d = c.make();
            EXPECT_EQ(pressIn(script, *d, key, c.prepare), IDOK);
            // The title confirms the case built the dialog it names.
            EXPECT_EQ(d->windowTitle(), c.title);
            if (c.accepted) {
                EXPECT_TRUE(c.accepted(*d));
            }
        }
    }
    // Every dialog that appeared was one the script expected.
    EXPECT_EQ(script.unexpectedDialogs(), 0);
}

TEST_F(MainDialogTest, ReturnOnAFocusedButtonPressesThatButton)
{
    for (const Key &key : kKeys) {
        SCOPED_TRACE(key.name);
        CCommOptionsDlg d(&prompter, 1, 0, 8, 0, false, SystemPassword{});
        // With Cancel focused, the key presses Cancel instead of the default OK.
        EXPECT_EQ(pressIn(script, d, key,
                          [](Dialog &dlg) { dlg.control(IDCANCEL)->setFocus(Qt::TabFocusReason); }),
                  IDCANCEL);
    }
}

TEST_F(MainDialogTest, TheMainDialogSwallowsReturnAndKeypadEnterEverywhere)
{
    for (const Key &key : kKeys) {
        // "Open" would ask for a file, "Close" would end the dialog.
        for (int id : {IDC_READ_TIMEOUT, IDC_PORT, IDC_OPEN_FILE, IDOK}) {
            SCOPED_TRACE(std::string(key.name) + " in control " + std::to_string(id));
            // A new main dialog for each control, with the focus placed on that control before the
            // key.
            dlg = std::make_unique<CTelvaneDlg>(&prompter, dir);
            EXPECT_EQ(pressIn(script, *dlg, key,
                              [id](Dialog &d) { d.control(id)->setFocus(Qt::TabFocusReason); }),
                      -1);
            // No prompt may appear either, so the Open button did not ask for a file.
            EXPECT_TRUE(prompter.prompts().empty());
        }
    }
}
