#pragma once
// The transaction lock of the port components: re-entrant, and unlike
// std::recursive_mutex it tells a caller that does not hold it instead of
// corrupting itself, because IIOAbstract3::Unlock comes from outside and may be
// unbalanced.

#include <condition_variable>
#include <mutex>
#include <thread>

class CPortLock {
public:
    void lock()
    {
        std::unique_lock guard(m_mutex);
        auto self = std::this_thread::get_id();
        if (m_count > 0 && m_owner == self) {
            ++m_count;
            return;
        }
        m_free.wait(guard, [this] { return m_count == 0; });
        m_owner = self;
        m_count = 1;
    }

    // False when the calling thread does not hold the lock.
    bool unlock()
    {
        std::unique_lock guard(m_mutex);
        if (m_count == 0 || m_owner != std::this_thread::get_id())
            return false;
        if (--m_count == 0) {
            m_owner = {};
            guard.unlock();
            m_free.notify_one();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    unsigned m_count = 0;
};

// Holds a CPortLock for a scope.
class CPortLockGuard {
public:
    explicit CPortLockGuard(CPortLock &lock) : m_lock(lock) { m_lock.lock(); }
    ~CPortLockGuard() { m_lock.unlock(); }
    CPortLockGuard(const CPortLockGuard &) = delete;
    CPortLockGuard &operator=(const CPortLockGuard &) = delete;

private:
    CPortLock &m_lock;
};
