#pragma once
// The offscreen test harness: answers the dialogs the code under test shows,
// one scripted step per dialog in the order they appear, and saves pictures of
// them. Linking it makes Qt run offscreen unless QT_QPA_PLATFORM is set.

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "ui/Dialog.h"

namespace telvane::ui::testing {

class DialogScript {
public:
    using Step = std::function<void(Dialog &)>;
    DialogScript();
    ~DialogScript();
    DialogScript(const DialogScript &) = delete;
    DialogScript &operator=(const DialogScript &) = delete;

    // The next dialog shown gets this step; a step ends the dialog (pressButton).
    DialogScript &then(Step step);
    int pendingSteps() const;
    // Dialogs shown with no step left; each was cancelled.
    int unexpectedDialogs() const;

private:
    void answer(Dialog &dialog);

    mutable std::mutex m_mutex;
    std::deque<Step> m_steps;
    int m_unexpected = 0;
};

// Presses a button by its control id, as a user would.
void pressButton(Dialog &dialog, int id);
// Runs the event loop for `ms` milliseconds (timers tick meanwhile).
void processEventsFor(int ms);
// Saves a PNG of the dialog as `name`.png in the working folder and, when
// TELVANE_SCREENSHOT_DIR is set, there too. Returns the first path, or "" on failure.
std::string savePng(Dialog &dialog, const std::string &name);

} // namespace telvane::ui::testing
