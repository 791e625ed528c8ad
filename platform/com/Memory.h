/*
 * Declares the task allocator's allocate, resize and free calls, and TaskMem, a move-only owner
 * that frees its block with CoTaskMemFree when destroyed, move-assigned over or reset through
 * put(), and gives it up unfreed through release().
 */
#pragma once
// The task allocator: blocks handed across interfaces are allocated here and
// freed by the receiver.

#include <cstddef>

void *CoTaskMemAlloc(std::size_t cb);
void *CoTaskMemRealloc(void *pv, std::size_t cb);
void CoTaskMemFree(void *pv);

namespace telvane::com {

// Owns a CoTaskMemAlloc'ed block.
template <class T> class TaskMem {
public:
    TaskMem() = default;
    explicit TaskMem(T *p) : p_(p) {}
    TaskMem(const TaskMem &) = delete;
    TaskMem &operator=(const TaskMem &) = delete;
    TaskMem(TaskMem &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    TaskMem &operator=(TaskMem &&o) noexcept
    {
        if (this != &o) {
            CoTaskMemFree(p_);
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~TaskMem() { CoTaskMemFree(p_); }
    T *get() const { return p_; }
    // Frees any block held before handing out the slot, so a call that fills the out-parameter
    // cannot leak the previous block.
    T **put()
    {
        CoTaskMemFree(p_);
        p_ = nullptr;
        return &p_;
    }
    T *release()
    {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    T &operator[](std::size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_ = nullptr;
};

} // namespace telvane::com
