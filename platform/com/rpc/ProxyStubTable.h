#pragma once
// The proxy/stub tables of this process, found through HKCR\Interface\{iid}
// and the registered proxy/stub library, checked and indexed by vtable slot.

#include <vector>

#include "com/rpc/ProxyStub.h"

namespace telvane::com::rpc::detail {

struct InterfaceRuntime {
    const PSInterface *table = nullptr;
    std::vector<const MethodEntry *> bySlot;
    // offset to top, type, then the slots; a proxy's vtable pointer is &vtable[2].
    std::vector<void *> vtable;
};

// The table of riid, loaded on first use. E_NOINTERFACE when no proxy/stub is
// registered for it or its table is not complete.
HRESULT findInterface(REFIID riid, const InterfaceRuntime **out);

// The proxy's IUnknown entries (Proxy.cpp), the first three slots of every proxy.
void *proxyQueryInterfaceEntry();
void *proxyAddRefEntry();
void *proxyReleaseEntry();

} // namespace telvane::com::rpc::detail
