#pragma once
// A modal dialog over Qt Widgets whose controls are found by their control ids.
// A dialog built from a .ui file gives every control it drives a dynamic
// property "ctrlId"; buttons 1 (OK) and 2 (Cancel) end the dialog, others reach
// onCommand. Create and run dialogs on the user-interface thread (runOnUiThread).
//
//   class CDlgFoo : public telvane::ui::Dialog {
//   public:
//       CDlgFoo() { m_ui.setupUi(widget()); indexControls(); }
//   private:
//       bool onInitDialog() override { setText(203, "x"); return true; }
//       Ui::DlgFoo m_ui;
//   };

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QDialog;
class QTimer;
class QWidget;

namespace telvane::ui {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

class Dialog {
public:
    Dialog();
    virtual ~Dialog();
    Dialog(const Dialog &) = delete;
    Dialog &operator=(const Dialog &) = delete;

    // Runs the dialog modally over `owner` (null: the active window) and returns
    // the code it was ended with.
    int doModal(QWidget *owner = nullptr);
    void endDialog(int result);

    QDialog *widget() const;
    // The control with that id, or null.
    QWidget *control(int id) const;

    void setWindowTitle(const std::string &title);
    std::string windowTitle() const;
    void setText(int id, const std::string &text);
    std::string text(int id) const;
    void enable(int id, bool on);
    bool isEnabled(int id) const;
    void show(int id, bool on);

    // Combo boxes; an index of -1 is no selection.
    int comboAddString(int id, const std::string &text, std::intptr_t data = 0);
    void comboResetContent(int id);
    int comboGetCount(int id) const;
    std::string comboGetText(int id, int index) const;
    std::intptr_t comboGetItemData(int id, int index) const;
    int comboGetCurSel(int id) const;
    void comboSetCurSel(int id, int index);

    // Timers by id; ticks reach onTimer while the dialog runs.
    void setTimer(int timerId, int periodMs);
    void killTimer(int timerId);
    // The period of a running timer, or -1.
    int timerPeriod(int timerId) const;

    // What a user's click on the button does (also for a disabled one: tests).
    void clickButton(int id);

protected:
    // Finds the controls carrying "ctrlId" (after setupUi) and binds the buttons.
    void indexControls();

    virtual bool onInitDialog() { return true; }
    virtual void onOK() { endDialog(IDOK); }
    virtual void onCancel() { endDialog(IDCANCEL); }
    virtual void onCommand(int id) {}
    virtual void onTimer(int timerId) {}

private:
    friend class DialogWidget;
    void command(int id);

    std::unique_ptr<QDialog> m_widget;
    std::map<int, QWidget *> m_controls;
    std::map<int, QTimer *> m_timers;
};

// Called with each dialog once it is shown and running modally (test harness).
using ModalHook = std::function<void(Dialog &)>;
void setModalHook(ModalHook hook);

} // namespace telvane::ui
