#pragma once
// The prompter: every message box, open/save file dialog and wait cursor of a dialog
// program goes through one object of this interface, injected into each dialog
// (Dialog::prompter()). The standard prompter shows Qt's own widgets and may be
// called from any thread: from a worker the box is shown on the user-interface thread
// while the worker waits. Tests put a ScriptedPrompter (ui/testing) in its place.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "com/Types.h"

namespace telvane::ui {

// Buttons, icons and answers, with the platform's values.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONMASK = 0xF0;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// One open or save dialog. The filter is in the "Desc|pattern|Desc|pattern||" form.
struct FileRequest {
    bool open = true;
    std::string title;
    std::string initialDir; // "" for the current directory
    std::string fileName;   // proposed name, without directory
    std::string filter;
    std::string defaultExt; // without the dot; appended when the name has none
    bool overwritePrompt = false;
};

class IPrompter {
public:
    virtual ~IPrompter() = default;
    // Shows text with the buttons and icon of `type`; returns IDOK, IDCANCEL, IDYES or
    // IDNO. An empty caption is the program's name.
    virtual int messageBox(const std::string &text, UINT type, const std::string &caption) = 0;
    // True with the chosen full path in *path when the user picked a file.
    virtual bool fileDialog(const FileRequest &request, std::string *path) = 0;
    // The animated wait cursor, counted: each on needs its off.
    virtual void setWaitCursor(bool on) = 0;
};

// The process's standard prompter (Qt widgets).
IPrompter &standardPrompter();

// Qt's name filters for a "Desc|pattern||" filter: "Desc (patterns)" each, the patterns
// split at ";" and "*.*" made "*" (every file). The file dialog hides the parenthesised
// patterns, so it shows each description as given.
std::vector<std::string> qtNameFilters(const std::string &filter);

// Turns the wait cursor on for a scope.
class WaitCursor {
public:
    explicit WaitCursor(IPrompter &prompter) : m_prompter(prompter)
    {
        m_prompter.setWaitCursor(true);
    }
    ~WaitCursor() { m_prompter.setWaitCursor(false); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    IPrompter &m_prompter;
};

} // namespace telvane::ui

class QDialog;
namespace telvane::ui {
// Called with each message box and file dialog of the standard prompter once it runs
// (the offscreen harness answers them through it).
using PromptHook = std::function<void(QDialog &)>;
void setPromptHook(PromptHook hook);
} // namespace telvane::ui
