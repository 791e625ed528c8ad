// Linked into every binary on its own (hidden symbols): each library and
// executable counts its own live objects.
#include <atomic>

#include "com/Object.h"

namespace telvane::com {
namespace {
std::atomic<LONG> lockCount{0};
std::atomic<void (*)()> idleCallback{nullptr};
} // namespace

LONG moduleLock()
{
    return ++lockCount;
}

LONG moduleUnlock()
{
    LONG n = --lockCount;
    if (n == 0)
        if (auto cb = idleCallback.load())
            cb();
    return n;
}

LONG moduleLockCount()
{
    return lockCount.load();
}

void setModuleIdleCallback(void (*cb)())
{
    idleCallback.store(cb);
}

} // namespace telvane::com
