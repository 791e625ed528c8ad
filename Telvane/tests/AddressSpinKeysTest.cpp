// The network scan's address spins from the keyboard: Tab reaches each after its edit,
// the arrow keys step it by the dialog's own rules, and a screen reader hears each by
// its own label.

#include "MainDialogFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>

#include "ui/testing/DialogScript.h"

using telvane::ui::Dialog;
using telvane::ui::testing::processEventsUntil;

namespace {
// A key stroke as the window gives it: to whatever has the focus.
void strike(int key)
{
    // The key is sent straight to the focus widget and handled at once, so each step can check the
    // result before the next stroke.
    QWidget *target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// The address controls are line edits; the cast gives null for any other kind of control.
std::string text(Dialog &d, int id)
{
    return qobject_cast<QLineEdit *>(d.control(id))->text().toStdString();
}
} // namespace

TEST_F(MainDialogTest, AddressSpinsAreReachedByTabAndSteppedByTheArrowKeys)
{
    {
        // These values are written before the dialog is built so that its start-up reads them.
        // Mode 8 turns network discovery on, and the address range is set to 100..101.
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDWORDValue("Network Discovery", 8), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDWORDValue("MinMBAddr", 100), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDWORDValue("MaxMBAddr", 101), ERROR_SUCCESS);
    }
    dlg = std::make_unique<CTelvaneDlg>(&prompter, dir);
    script.then([&](Dialog &d) {
        d.widget()->activateWindow();
        // Key events reach the focus widget only once the dialog is the active window.
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == d.widget(); }));
        d.control(IDC_MIN_ADDR)->setFocus(Qt::TabFocusReason);

        strike(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), d.control(IDC_MIN_ADDR_SPIN));
        // 101 equals the maximum, which is still allowed.
        strike(Qt::Key_Up);
        EXPECT_EQ(text(d, IDC_MIN_ADDR), "101");
        strike(Qt::Key_Up); // 102 would pass the maximum: both move up
        EXPECT_EQ(text(d, IDC_MIN_ADDR), "102");
        EXPECT_EQ(text(d, IDC_MAX_ADDR), "102");
        // Stepping down moves only the minimum, through 101 to 100, while the maximum stays at
        // 102.
        strike(Qt::Key_Down);
        strike(Qt::Key_Down);
        EXPECT_EQ(text(d, IDC_MIN_ADDR), "100");
        EXPECT_EQ(d.spinPos(IDC_MIN_ADDR_SPIN), 100);

        strike(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), d.control(IDC_MAX_ADDR));
        strike(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), d.control(IDC_MAX_ADDR_SPIN));
        // The maximum steps from 102 to 103.
        strike(Qt::Key_Up);
        EXPECT_EQ(text(d, IDC_MAX_ADDR), "103");
        EXPECT_EQ(d.spinPos(IDC_MAX_ADDR_SPIN), 103);
        telvane::ui::testing::savePng(d, "MainDialogAddressSpinFocused");

        // Back from the spin with Shift+Tab lands on its edit.
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &back);
        EXPECT_EQ(QApplication::focusWidget(), d.control(IDC_MAX_ADDR));

        struct Heard {
            int id;
            const char *name;
            double value;
        };
        // Each spin must be announced as a spin box named by its label, with its current value and
        // the range 1..247.
        for (const Heard &h : {Heard{IDC_MIN_ADDR_SPIN, "Min MB Addr.", 100},
                               Heard{IDC_MAX_ADDR_SPIN, "Max MB Addr.", 103}}) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(d.control(h.id));
            ASSERT_NE(a, nullptr) << h.name;
            EXPECT_EQ(a->role(), QAccessible::SpinBox) << h.name;
            EXPECT_EQ(a->text(QAccessible::Name).toStdString(), h.name);
            ASSERT_NE(a->valueInterface(), nullptr) << h.name;
            EXPECT_EQ(a->valueInterface()->currentValue().toDouble(), h.value) << h.name;
            EXPECT_EQ(a->valueInterface()->minimumValue().toInt(), 1) << h.name;
            EXPECT_EQ(a->valueInterface()->maximumValue().toInt(), 247) << h.name;
        }
        // Escape cancels the dialog.
        strike(Qt::Key_Escape);
    });
    EXPECT_EQ(dlg->doModal(), telvane::ui::IDCANCEL);
    // The stepped address range is kept in the settings even though the dialog was cancelled.
    EXPECT_EQ(dlg->m_settings.m_dwMinAddr, 100u);
    EXPECT_EQ(dlg->m_settings.m_dwMaxAddr, 103u);
}
