#pragma once
// The offscreen test harness: answers the dialogs the code under test shows, one
// scripted step per dialog in the order they appear, and saves pictures of them.
// Dialogs (ui::Dialog) take a Step; the standard prompter's message boxes and file
// dialogs take a PromptStep. Linking it makes Qt run offscreen unless
// QT_QPA_PLATFORM is set.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

#include "ui/Dialog.h"

class QDialog;

namespace telvane::ui::testing {

class DialogScript {
public:
    using Step = std::function<void(Dialog &)>;
    using PromptStep = std::function<void(QDialog &)>;
    DialogScript();
    ~DialogScript();
    DialogScript(const DialogScript &) = delete;
    DialogScript &operator=(const DialogScript &) = delete;

    // The next dialog shown gets this step; a step ends the dialog (pressButton).
    DialogScript &then(Step step);
    // The next message box or file dialog of the standard prompter gets this step.
    DialogScript &thenPrompt(PromptStep step);
    int pendingSteps() const;
    // Dialogs shown with no step left, or with a step of the other kind; each was cancelled.
    int unexpectedDialogs() const;

private:
    // The next step if it is of that kind; else none, counted as unexpected.
    template <class T> T take();
    void answer(Dialog &dialog);
    void answerPrompt(QDialog &dialog);

    mutable std::mutex m_mutex;
    std::deque<std::variant<Step, PromptStep>> m_steps;
    int m_unexpected = 0;
};

// Presses a button by its control id, as a user would.
void pressButton(Dialog &dialog, int id);
// Runs the event loop for `ms` milliseconds (timers tick meanwhile).
void processEventsFor(int ms);
// Runs the event loop until `done` is true or `ms` have passed; returns done().
bool processEventsUntil(const std::function<bool()> &done, int ms = 5000);
// Saves a PNG of the dialog as `name`.png in the working folder and, when
// TELVANE_SCREENSHOT_DIR is set, there too. Returns the first path, or "" on failure.
std::string savePng(Dialog &dialog, const std::string &name);
std::string savePng(QWidget &widget, const std::string &name);

// Standard prompter widgets: the text of a message box, pressing one of its answers
// (IDOK, IDCANCEL, IDYES, IDNO), and choosing a path in or cancelling a file dialog.
std::string messageText(QDialog &box);
void answerMessage(QDialog &box, int answer);
void chooseFile(QDialog &fileDialog, const std::string &path);

} // namespace telvane::ui::testing
