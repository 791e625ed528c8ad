#pragma once
// The object base: an atomic reference count, QueryInterface over the listed
// interfaces (and each one's Base chain), optional aggregation, and the count of
// live objects of the binary that drives DllCanUnloadNow and a server's idle exit.
//
//   class CoFoo : public telvane::com::ComObject<CoFoo, IFoo2, IBar> { ... };
//
// Hooks a class may declare:
//   static constexpr bool aggregatable = true;        // accept an outer unknown
//   static constexpr bool countsInModule = false;     // e.g. class factories
//   HRESULT finalConstruct();                          // after construction, may fail
//   HRESULT queryExtra(REFIID, void**);                // more interfaces (tear-offs)

#include <atomic>
#include <new>
#include <type_traits>

#include "com/ComPtr.h"
#include "com/Unknown.h"

namespace telvane::com {

// Live objects and LockServer locks of this binary. Hidden, so every library
// and executable keeps a count of its own.
__attribute__((visibility("hidden"))) LONG moduleLock();
__attribute__((visibility("hidden"))) LONG moduleUnlock();
__attribute__((visibility("hidden"))) LONG moduleLockCount();
// Called (on the releasing thread) each time the count falls to 0; servers use it
// to start their idle wait.
__attribute__((visibility("hidden"))) void setModuleIdleCallback(void (*cb)());

namespace detail {
template <class I> bool matchInterface(I *p, REFIID riid, void **ppv)
{
    if (IsEqualIID(riid, I::iid)) {
        *ppv = p;
        return true;
    }
    if constexpr (!std::is_same_v<typename I::Base, IUnknown>)
        return matchInterface<typename I::Base>(p, riid, ppv);
    else
        return false;
}

template <class T>
concept HasFinalConstruct = requires(T t)
{
    {
        t.finalConstruct()
        } -> std::same_as<HRESULT>;
};
template <class T>
concept HasQueryExtra = requires(T t, const IID &iid, void **pp)
{
    {
        t.queryExtra(iid, pp)
        } -> std::same_as<HRESULT>;
};
template <class T> constexpr bool isAggregatable()
{
    if constexpr (requires { T::aggregatable; })
        return T::aggregatable;
    else
        return false;
}
template <class T> constexpr bool countsInModule()
{
    if constexpr (requires { T::countsInModule; })
        return T::countsInModule;
    else
        return true;
}
} // namespace detail

template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (outer_)
            return outer_->QueryInterface(riid, ppv);
        return internalQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return outer_ ? outer_->AddRef() : internalAddRef(); }
    ULONG Release() override { return outer_ ? outer_->Release() : internalRelease(); }

    // The object's own IUnknown (the first interface, or the inner unknown when aggregated).
    IUnknown *identity()
    {
        return outer_ ? static_cast<IUnknown *>(&inner_)
                      : static_cast<IUnknown *>(static_cast<First *>(this));
    }

    // Creates an object and hands out riid (the class factory's CreateInstance).
    static HRESULT createInstance(IUnknown *outer, REFIID riid, void **ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer && (!detail::isAggregatable<Derived>() || !IsEqualIID(riid, IID_IUnknown)))
            return CLASS_E_NOAGGREGATION;
        Derived *obj = new (std::nothrow) Derived();
        if (!obj)
            return E_OUTOFMEMORY;
        obj->outer_ = outer;
        obj->internalAddRef();
        HRESULT hr = S_OK;
        if constexpr (detail::HasFinalConstruct<Derived>)
            hr = obj->finalConstruct();
        if (SUCCEEDED(hr)) {
            if (outer) {
                *ppv = &obj->inner_;
                return S_OK;
            }
            hr = obj->internalQueryInterface(riid, ppv);
        }
        obj->internalRelease();
        return hr;
    }

    // Creates an object for use inside this binary.
    template <class... Args> static ComPtr<Derived> make(Args &&...args)
    {
        Derived *obj = new Derived(std::forward<Args>(args)...);
        return ComPtr<Derived>::adopt((obj->internalAddRef(), obj));
    }

protected:
    ComObject()
    {
        if constexpr (detail::countsInModule<Derived>())
            moduleLock();
    }
    virtual ~ComObject()
    {
        if constexpr (detail::countsInModule<Derived>())
            moduleUnlock();
    }
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    IUnknown *outerUnknown() const { return outer_; }

private:
    HRESULT internalQueryInterface(REFIID riid, void **ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = identity();
            identity()->AddRef();
            return S_OK;
        }
        bool found = detail::matchInterface<First>(static_cast<First *>(this), riid, ppv) ||
                     (detail::matchInterface<Rest>(static_cast<Rest *>(this), riid, ppv) || ...);
        if (found) {
            AddRef();
            return S_OK;
        }
        if constexpr (detail::HasQueryExtra<Derived>)
            return static_cast<Derived *>(this)->queryExtra(riid, ppv);
        return E_NOINTERFACE;
    }
    ULONG internalAddRef() { return ++refs_; }
    ULONG internalRelease()
    {
        ULONG n = --refs_;
        if (n == 0)
            delete static_cast<Derived *>(this);
        return n;
    }

    struct Inner final : IUnknown {
        ComObject *self;
        explicit Inner(ComObject *s) : self(s) {}
        HRESULT QueryInterface(REFIID riid, void **ppv) override
        {
            return self->internalQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return self->internalAddRef(); }
        ULONG Release() override { return self->internalRelease(); }
    };

    std::atomic<ULONG> refs_{0};
    IUnknown *outer_ = nullptr;
    Inner inner_{this};
};

// A class factory for Derived; it does not keep the binary loaded by itself.
template <class Derived>
class ClassFactory : public ComObject<ClassFactory<Derived>, IClassFactory> {
public:
    static constexpr bool countsInModule = false;
    HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override
    {
        return Derived::createInstance(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            moduleLock();
        else
            moduleUnlock();
        return S_OK;
    }
};

template <class Derived> HRESULT createClassFactory(REFIID riid, void **ppv)
{
    return ClassFactory<Derived>::createInstance(nullptr, riid, ppv);
}

} // namespace telvane::com
