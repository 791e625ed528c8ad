#pragma once
// The busy cursor of a running operation, shown through the prompter. Turning it off
// when it is not on does nothing; it goes off with the object.

#include "ui/Prompter.h"

class CAnimatedCursor {
public:
    explicit CAnimatedCursor(telvane::ui::IPrompter &prompter) : m_prompter(prompter) {}
    ~CAnimatedCursor() { Restore(); }
    CAnimatedCursor(const CAnimatedCursor &) = delete;
    CAnimatedCursor &operator=(const CAnimatedCursor &) = delete;

    bool Set(bool on)
    {
        if (on != m_on) {
            m_prompter.setWaitCursor(on);
            m_on = on;
        }
        return true;
    }
    void Restore() { Set(false); }
    bool IsOn() const { return m_on; }

private:
    telvane::ui::IPrompter &m_prompter;
    bool m_on = false;
};
