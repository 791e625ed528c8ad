/*
 * Runs each body on its own std::thread, with a shared Signal set when the body returns. Start
 * first waits out any earlier thread, and Wait joins only after that signal.
 */
#include "WorkerThread.h"

#include <system_error>

bool CWorkerThread::Start(std::function<void()> body)
{
    Wait();
    auto done = std::make_shared<telvane::ui::Signal>();
    try {
        m_thread = std::thread([body = std::move(body), done] {
            body();
            done->set();
        });
    } catch (const std::system_error &) {
        return false;
    }
    m_done = std::move(done);
    return true;
}

void CWorkerThread::Wait()
{
    if (!m_thread.joinable())
        return;
    telvane::ui::waitFor(*m_done);
    m_thread.join();
    m_done.reset();
}
