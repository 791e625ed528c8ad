#pragma once
// A dialog over Qt Widgets whose controls are found by their control ids.
//
// A dialog built from a .ui file gives every control its logic drives a dynamic
// property "ctrlId" (int). After setupUi the constructor calls indexControls with
// every id the logic uses: a missing or doubled id ends the program with a message
// naming it, so a .ui file that drifts from its logic fails on its first test.
// Buttons 1 (IDOK) and 2 (IDCANCEL) end the dialog through onOK/onCancel; other
// buttons and menu items reach onCommand; combo selections (by the user), edits
// typed into and edits left reach onNotify; spin arrows reach onSpinDelta. Escape
// and the caption's close box go to onCancel. Return and keypad Enter press the
// focused push button, else the default button the .ui file names.
//
// Create and run dialogs on the user-interface thread (ui/UiThread.h: invoke).
// Message boxes, file dialogs and the wait cursor go through prompter(), the
// standard one unless another was injected (tests inject a ScriptedPrompter).
//
//   class CDlgFoo : public telvane::ui::Dialog {
//   public:
//       CDlgFoo() { m_ui.setupUi(widget()); indexControls({IDOK, IDCANCEL, 203}); }
//   private:
//       bool onInitDialog() override { setText(203, "x"); return true; }
//       Ui::DlgFoo m_ui;
//   };

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/Types.h"
#include "ui/Prompter.h"

class QAction;
class QDialog;
class QMenuBar;
class QTimer;
class QWidget;

namespace telvane::ui {

enum class Notify {
    SelChange,  // a combo box selection made by the user
    EditChange, // text typed into an edit
    KillFocus,  // an edit left
};

// A menu bar: popups of items by command id (id 0 is a separator).
struct MenuItem {
    int id;
    std::string text;
};
struct MenuPopup {
    std::string title;
    std::vector<MenuItem> items;
};

class Dialog {
public:
    explicit Dialog(IPrompter *prompter = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog &) = delete;
    Dialog &operator=(const Dialog &) = delete;

    // Runs the dialog modally over `owner` (null: the active window) and returns
    // the code it was ended with.
    int doModal(QWidget *owner = nullptr);
    // Modeless: runs onInitDialog and leaves the window hidden (showWindow shows it).
    bool create(QWidget *owner = nullptr);
    void showWindow(bool on);
    void endDialog(int result);

    QDialog *widget() const;
    // The control with that id, or null.
    QWidget *control(int id) const;

    IPrompter &prompter() const { return *m_prompter; }
    void setPrompter(IPrompter *prompter);
    // A message box through the prompter, with the program's name as caption.
    int messageBox(const std::string &text, UINT type = MB_OK | MB_ICONERROR) const;

    void setWindowTitle(const std::string &title);
    std::string windowTitle() const;
    // The window icon, from a Qt resource (":/...").
    void setIcon(const std::string &resource);

    // Text of an edit, label, button, group box, combo box or text box.
    void setText(int id, const std::string &text);
    std::string text(int id) const;
    // Number edits hold unsigned decimal numbers: false (value untouched) when the
    // text is empty, not all digits or above 4294967295.
    bool getUInt(int id, UINT *value) const;
    void setUInt(int id, UINT value);
    // Lets an edit take digits only (up to ten).
    void setNumberEdit(int id);

    void enable(int id, bool on);
    bool isEnabled(int id) const;
    void show(int id, bool on);
    // Whether the control is set to show (true also while the dialog itself is hidden).
    bool isShown(int id) const;

    // Check boxes and radio buttons.
    void setCheck(int id, bool on);
    bool isChecked(int id) const;
    // Checks `id` and unchecks the others of first..last.
    void checkRadioButton(int first, int last, int id);
    // The checked id of first..last, or 0.
    int checkedRadioButton(int first, int last) const;

    // Combo boxes; an index of -1 is no selection.
    int comboAddString(int id, const std::string &text, std::intptr_t data = 0);
    void comboResetContent(int id);
    int comboGetCount(int id) const;
    std::string comboGetText(int id, int index) const;
    std::intptr_t comboGetItemData(int id, int index) const;
    int comboGetCurSel(int id) const;
    void comboSetCurSel(int id, int index);

    // Progress bars.
    void progressSetRange(int id, int low, int high);
    void progressSetPos(int id, int pos);
    int progressPos(int id) const;

    // Date-time pickers (QDateTimeEdit and its date and time editors), in local time.
    void setDateTime(int id, std::time_t t);
    std::time_t dateTime(int id) const;
    void setDateTimeRange(int id, std::time_t low, std::time_t high);

    // Up-down controls (ui/UpDown.h).
    void spinSetBase(int id, int base);
    void spinSetRange(int id, int low, int high);
    void spinSetPos(int id, int pos);
    int spinPos(int id) const;

    // The menu bar, its items by command id.
    void setMenu(const std::vector<MenuPopup> &popups);
    void checkMenuItem(int id, bool on);
    bool isMenuItemChecked(int id) const;
    void enableMenuItem(int id, bool on);
    bool isMenuItemEnabled(int id) const;
    // The caption's close box (the system menu's Close item); Escape still cancels.
    void enableSystemClose(bool on);
    bool isSystemCloseEnabled() const { return m_systemClose; }

    // Enter pressed in any control does nothing (no default button fires).
    void setSwallowEnter(bool on) { m_swallowEnter = on; }
    bool swallowsEnter() const { return m_swallowEnter; }

    // The client area scrolls when the screen is too small for it (a large scale on
    // a small screen); the window then opens and shrinks to what the screen holds.
    // Call after setupUi, before setMenu.
    void scrollWhenTooLarge();

    // A picture from a Qt resource stretched over the whole client area.
    void setBackgroundPicture(const std::string &resource);
    bool hasBackgroundPicture() const;

    // Timers by id; ticks reach onTimer while the dialog runs.
    void setTimer(int timerId, int periodMs);
    void killTimer(int timerId);
    // The period of a running timer, or -1.
    int timerPeriod(int timerId) const;

    // What the user's actions do (also on a disabled control: tests).
    void clickButton(int id);
    void selectMenuItem(int id);
    void userSelect(int id, int index);
    void userType(int id, const std::string &text);
    void userLeave(int id);
    void userSpin(int id, int delta);

protected:
    // Finds the controls carrying "ctrlId" (after setupUi), checks that every id in
    // `expected` is there, and binds them. Aborts on a missing or doubled id.
    void indexControls(const std::vector<int> &expected);

    virtual bool onInitDialog() { return true; }
    virtual void onOK() { endDialog(IDOK); }
    virtual void onCancel() { endDialog(IDCANCEL); }
    virtual void onCommand(int id) {}
    virtual void onNotify(int id, Notify code) {}
    // Before an arrow moves the spin; false keeps its position.
    virtual bool onSpinDelta(int id, int delta) { return true; }
    virtual void onTimer(int timerId) {}
    virtual void onSize(int width, int height) {}

private:
    friend class DialogWidget;
    void command(int id);
    QAction *menuAction(int id) const;

    IPrompter *m_prompter;
    std::unique_ptr<QDialog> m_widget;
    std::map<int, QWidget *> m_controls;
    std::map<int, QTimer *> m_timers;
    std::map<int, QAction *> m_menuItems;
    bool m_systemClose = true;
    bool m_swallowEnter = false;
};

// Called with each dialog once it is shown and running modally (test harness).
using ModalHook = std::function<void(Dialog &)>;
void setModalHook(ModalHook hook);

} // namespace telvane::ui
