#pragma once
// A smart pointer that holds one reference on a COM interface.

#include <type_traits>
#include <utility>

#include "com/Unknown.h"

namespace telvane::com {

template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    explicit ComPtr(T *p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr &o) : ComPtr(o.p_) {}
    ComPtr(ComPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { reset(); }

    ComPtr &operator=(const ComPtr &o)
    {
        if (this != &o) {
            ComPtr tmp(o);
            swap(tmp);
        }
        return *this;
    }
    ComPtr &operator=(ComPtr &&o) noexcept
    {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ComPtr &operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    // Adopts a pointer whose reference the caller already owns.
    static ComPtr adopt(T *p)
    {
        ComPtr r;
        r.p_ = p;
        return r;
    }

    void reset()
    {
        if (T *p = std::exchange(p_, nullptr))
            p->Release();
    }
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    T &operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held, returns the slot.
    T **put()
    {
        reset();
        return &p_;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }
    T *detach() { return std::exchange(p_, nullptr); }
    void swap(ComPtr &o) noexcept { std::swap(p_, o.p_); }

    template <class U> HRESULT as(ComPtr<U> &out) const
    {
        if (!p_)
            return E_POINTER;
        return p_->QueryInterface(uuidof<U>(), out.putVoid());
    }
    template <class U> ComPtr<U> as() const
    {
        ComPtr<U> out;
        as(out);
        return out;
    }
    // Hands a new reference to an out parameter.
    HRESULT copyTo(T **pp) const
    {
        if (!pp)
            return E_POINTER;
        *pp = p_;
        if (p_)
            p_->AddRef();
        return S_OK;
    }

private:
    T *p_ = nullptr;
};

} // namespace telvane::com
