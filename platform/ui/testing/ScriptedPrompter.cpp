/*
 * Replays queued answers to message boxes and file dialogs under one mutex, recording each prompt
 * before answering it. A prompt that finds its queue empty falls back to a negative or plain
 * answer and raises the unanswered count. A scripted file cancel is not counted.
 */
#include "ui/testing/ScriptedPrompter.h"

namespace telvane::ui::testing {

ScriptedPrompter &ScriptedPrompter::answer(int id)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(id);
    return *this;
}

ScriptedPrompter &ScriptedPrompter::chooseFile(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_files.emplace_back(path);
    return *this;
}

ScriptedPrompter &ScriptedPrompter::cancelFile()
{
    std::lock_guard lock(m_mutex);
    m_files.emplace_back(std::nullopt);
    return *this;
}

std::vector<Prompt> ScriptedPrompter::prompts() const
{
    std::lock_guard lock(m_mutex);
    return m_prompts;
}

std::vector<std::string> ScriptedPrompter::messageTexts() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const Prompt &p : m_prompts)
        if (p.kind == Prompt::Message)
            texts.push_back(p.text);
    return texts;
}

int ScriptedPrompter::unanswered() const
{
    std::lock_guard lock(m_mutex);
    return m_unanswered;
}

int ScriptedPrompter::waitCursorDepth() const
{
    std::lock_guard lock(m_mutex);
    return m_cursorDepth;
}

int ScriptedPrompter::waitCursorTurnedOn() const
{
    std::lock_guard lock(m_mutex);
    return m_cursorOn;
}

void ScriptedPrompter::clear()
{
    // Queued answers and the wait-cursor counts survive clear().
    std::lock_guard lock(m_mutex);
    m_prompts.clear();
    m_unanswered = 0;
}

int ScriptedPrompter::messageBox(const std::string &text, UINT type, const std::string &)
{
    std::lock_guard lock(m_mutex);
    m_prompts.push_back({Prompt::Message, text, type, {}});
    if (m_answers.empty()) {
        ++m_unanswered;
        UINT buttons = type & MB_TYPEMASK;
        // The fallback looks only at the button bits: MB_YESNOCANCEL gives IDNO, MB_OKCANCEL gives
        // IDCANCEL, and MB_OK gives IDOK.
        return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDNO
               : buttons == MB_OKCANCEL                         ? IDCANCEL
                                                                : IDOK;
    }
    // A scripted answer is returned as it is, even if the box has no such button.
    int id = m_answers.front();
    m_answers.pop_front();
    return id;
}

bool ScriptedPrompter::fileDialog(const FileRequest &request, std::string *path)
{
    std::lock_guard lock(m_mutex);
    m_prompts.push_back(
        {request.open ? Prompt::OpenFile : Prompt::SaveFile, request.title, 0, request});
    if (m_files.empty()) {
        ++m_unanswered;
        return false;
    }
    std::optional<std::string> choice = m_files.front();
    m_files.pop_front();
    // A scripted cancel leaves *path untouched and is not counted as unanswered.
    if (!choice)
        return false;
    *path = *choice;
    return true;
}

void ScriptedPrompter::setWaitCursor(bool on)
{
    std::lock_guard lock(m_mutex);
    if (on) {
        ++m_cursorDepth;
        ++m_cursorOn;
    } else if (m_cursorDepth > 0) {
        --m_cursorDepth;
    }
}

} // namespace telvane::ui::testing
