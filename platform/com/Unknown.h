#pragma once
// IUnknown and IClassFactory. An interface names its IID as a static member `iid`
// and its base interface as `Base`, so QueryInterface can walk the chain:
//
//   struct IFoo : IUnknown {
//       static constexpr IID iid = telvane::com::makeGuid("{...}");
//       using Base = IUnknown;
//       virtual HRESULT Bar(LONG x) = 0;
//   };

#include "com/Guid.h"
#include "com/HResult.h"

struct IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(REFIID riid, void **ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{00000001-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppv) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

template <class T> constexpr const IID &uuidof()
{
    return T::iid;
}

constexpr IID IID_IUnknown = IUnknown::iid;
constexpr IID IID_IClassFactory = IClassFactory::iid;

// Stores `p` into *ppv with the interface pointer adjusted to T.
#define IID_PPV_ARGS(pp)                                                                           \
    uuidof<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(),                     \
        reinterpret_cast<void **>(pp)
