#pragma once
// When the server process ends: after idleMs with no live object, no lock and no
// activation. The class-object operations are passed in so the rule can be shown
// without a process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "com/Types.h"

struct ServerLifetimeOps {
    std::function<LONG()> liveCount;     // objects and LockServer locks
    std::function<void()> suspend;       // CoSuspendClassObjects
    std::function<bool()> beginShutdown; // true: stop serving for good
    std::function<void()> resume;        // CoResumeClassObjects
};

class CServerLifetime {
public:
    CServerLifetime(DWORD idleMs, ServerLifetimeOps ops);

    // An activation came, or the count fell to 0: start the wait again.
    void Signal();
    // Returns once the server has stopped serving. An activation that comes while
    // the class objects are suspended resumes them, so no client goes off to start
    // a second server with ids of its own.
    void RunUntilIdle();

private:
    const std::chrono::milliseconds m_idle;
    const ServerLifetimeOps m_ops;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_activity = false;
};
