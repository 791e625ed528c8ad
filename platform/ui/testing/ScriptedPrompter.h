#pragma once
// A prompter for tests: answers message boxes and file dialogs from a script, shows
// nothing, and records every prompt (texts, icons, buttons, file requests) and the
// wait cursor. Thread-safe: workers may prompt while the test thread reads.
//
//   ScriptedPrompter p;
//   p.answer(IDYES).chooseFile("/tmp/x.fLg");
//   CTelvaneDlg dlg(&p); ...
//   EXPECT_EQ(p.prompts().at(0).text, "No devices were discovered");

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/Prompter.h"

namespace telvane::ui::testing {

struct Prompt {
    enum Kind { Message, OpenFile, SaveFile } kind;
    std::string text; // message text, or the file dialog's title
    UINT type = 0;    // message box buttons and icon
    FileRequest request;

    UINT icon() const { return type & MB_ICONMASK; }
    UINT buttons() const { return type & MB_TYPEMASK; }
};

class ScriptedPrompter : public IPrompter {
public:
    // The answer of the next message box (IDOK, IDCANCEL, IDYES, IDNO).
    ScriptedPrompter &answer(int id);
    // The next file dialog picks this path; cancelFile cancels it.
    ScriptedPrompter &chooseFile(const std::string &path);
    ScriptedPrompter &cancelFile();

    std::vector<Prompt> prompts() const;
    std::vector<std::string> messageTexts() const;
    // Prompts that found no scripted answer (a message box then answers OK or No, a
    // file dialog is cancelled).
    int unanswered() const;
    int waitCursorDepth() const;
    int waitCursorTurnedOn() const;
    void clear();

    int messageBox(const std::string &text, UINT type, const std::string &caption) override;
    bool fileDialog(const FileRequest &request, std::string *path) override;
    void setWaitCursor(bool on) override;

private:
    mutable std::mutex m_mutex;
    std::deque<int> m_answers;
    std::deque<std::optional<std::string>> m_files;
    std::vector<Prompt> m_prompts;
    int m_unanswered = 0;
    int m_cursorDepth = 0;
    int m_cursorOn = 0;
};

} // namespace telvane::ui::testing
