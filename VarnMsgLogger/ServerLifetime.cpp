/*
 * Waits under one mutex for a whole idle period with no activity and no live objects, and starts
 * the period again whenever either shows up. With idleMs 5000 and the last busy pass at t, the
 * class objects are suspended at t+5000 at the earliest. A refused shutdown resumes them and
 * starts a new period.
 */
#include "VarnMsgLogger/ServerLifetime.h"

CServerLifetime::CServerLifetime(DWORD idleMs, ServerLifetimeOps ops)
    : m_idle(idleMs), m_ops(std::move(ops))
{
}

void CServerLifetime::Signal()
{
    std::lock_guard lock(m_mutex);
    m_activity = true;
    m_cv.notify_all();
}

void CServerLifetime::RunUntilIdle()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    auto idleSince = Clock::now();
    for (;;) {
        if (m_activity || m_ops.liveCount() != 0) {
            m_activity = false;
            idleSince = Clock::now();
            // The count falling to 0 signals; the time-out only guards a missed signal.
            m_cv.wait_for(lock, m_idle);
            continue;
        }
        if (Clock::now() < idleSince + m_idle) {
            m_cv.wait_until(lock, idleSince + m_idle);
            continue;
        }
        // Dropped so that Signal can run while the operations do.
        lock.unlock();
        m_ops.suspend();
        if (m_ops.beginShutdown())
            return;
        m_ops.resume();
        lock.lock();
        idleSince = Clock::now();
    }
}
