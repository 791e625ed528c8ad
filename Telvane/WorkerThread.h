#pragma once
// One worker thread of a device operation. Waiting for it on the user-interface
// thread keeps the event loop running, so the window paints and the worker's message
// boxes are answered while the thread finishes.

#include <functional>
#include <memory>
#include <thread>

#include "ui/UiThread.h"

class CWorkerThread {
public:
    CWorkerThread() = default;
    ~CWorkerThread() { Wait(); }
    CWorkerThread(const CWorkerThread &) = delete;
    CWorkerThread &operator=(const CWorkerThread &) = delete;

    // Starts body on a new thread; false when no thread could be created (nothing runs).
    bool Start(std::function<void()> body);
    // Whether a thread was started and not yet waited for.
    bool Exists() const { return m_thread.joinable(); }
    // Whether the body has returned (a started thread only).
    bool HasFinished() const { return m_done && m_done->isSet(); }
    // Waits for the body without a time limit and releases the thread; nothing when
    // none exists.
    void Wait();

private:
    std::thread m_thread;
    std::shared_ptr<telvane::ui::Signal> m_done;
};
