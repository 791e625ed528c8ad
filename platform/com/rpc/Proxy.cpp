#include "com/rpc/Proxy.h"

#include <atomic>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "com/LocalActivation.h"
#include "com/Memory.h"
#include "com/rpc/Channel.h"
#include "com/rpc/Protocol.h"
#include "com/rpc/ProxyStubTable.h"

namespace telvane::com::rpc {

// The layout a caller sees: the vtable pointer first, as for any interface.
struct InterfaceProxy {
    // Placed first so a pointer to this struct works as the interface pointer; iid goes into every
    // Call header sent through it.
    void *const *vtable = nullptr;
    ProxyManager *manager = nullptr;
    IID iid{};
};

struct ProxyManager {
    std::shared_ptr<Channel> channel;
    ULONGLONG id = 0;
    std::atomic<ULONG> refs{0};
    // How many times the server has handed this id to us; the final Release gives back exactly
    // that many.
    ULONG exports = 0; // guarded by channel->managersMutex
    bool isClassObject = false;
    CLSID clsid{};
    std::mutex mutex;
    InterfaceProxy identity;
    std::vector<std::unique_ptr<InterfaceProxy>> interfaces;

    // Refuses a count already at zero: that manager is on its way to delete itself and must not
    // come back. A failed compare_exchange_weak reloads n for the retry.
    bool tryAddRef()
    {
        ULONG n = refs.load();
        while (n != 0)
            if (refs.compare_exchange_weak(n, n + 1))
                return true;
        return false;
    }
    ULONG release();
    HRESULT interfaceFor(REFIID riid, bool askServer, void **ppv);
};

namespace {

HRESULT unknownQueryInterface(InterfaceProxy *self, const IID &riid, void **ppv);
ULONG unknownAddRef(InterfaceProxy *self)
{
    return ++self->manager->refs;
}
ULONG unknownRelease(InterfaceProxy *self)
{
    return self->manager->release();
}

HRESULT factoryCreateInstance(InterfaceProxy *self, IUnknown *outer, const IID &riid, void **ppv);
HRESULT factoryLockServer(InterfaceProxy *self, BOOL lock);

// The pointer handed out is data() + 2, so the zero and the type_info sit just before slot 0, and
// QueryInterface, AddRef and Release come first as in every interface.
std::vector<void *> builtinVtable(const std::type_info &type, std::initializer_list<void *> extra)
{
    std::vector<void *> v = {nullptr, const_cast<std::type_info *>(&type),
                             reinterpret_cast<void *>(&unknownQueryInterface),
                             reinterpret_cast<void *>(&unknownAddRef),
                             reinterpret_cast<void *>(&unknownRelease)};
    v.insert(v.end(), extra);
    return v;
}

void *const *unknownVtable()
{
    static const std::vector<void *> v = builtinVtable(typeid(IUnknown), {});
    return v.data() + 2;
}

void *const *classFactoryVtable()
{
    static const std::vector<void *> v =
        builtinVtable(typeid(IClassFactory), {reinterpret_cast<void *>(&factoryCreateInstance),
                                              reinterpret_cast<void *>(&factoryLockServer)});
    return v.data() + 2;
}

// A request with no body, answered with an HRESULT (and what follows it).
bool request(ProxyManager *m, protocol::Kind kind, REFIID iid, Reader &reply, HRESULT &hr,
             const void *body = nullptr, std::size_t bodySize = 0)
{
    Writer w;
    protocol::writeRequestHeader(w, kind, m->id, iid, 0);
    if (body)
        w.put(body, bodySize);
    if (!m->channel->call(w, reply)) {
        hr = RPC_E_DISCONNECTED;
        return false;
    }
    // The HRESULT follows length (4), kind (1) and id (4): 13 - 4 = 9 bytes in. True only means a
    // reply was read; hr may still be a failure.
    reply.seek(protocol::kReplyHeaderSize - sizeof(HRESULT));
    if (!reply.getValue(hr)) {
        hr = RPC_E_SERVERFAULT;
        return false;
    }
    return true;
}

HRESULT unknownQueryInterface(InterfaceProxy *self, const IID &riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    return self->manager->interfaceFor(riid, true, ppv);
}

HRESULT remoteCreateInstance(ProxyManager *m, REFIID riid, void **ppv)
{
    Reader reply;
    HRESULT hr = S_OK;
    if (!request(m, protocol::Kind::CreateInstance, riid, reply, hr) || FAILED(hr))
        return hr;
    ULONGLONG id = 0;
    if (!reply.getValue(id))
        return RPC_E_SERVERFAULT;
    return adoptObject(m->channel, id, riid, ppv, nullptr);
}

HRESULT factoryCreateInstance(InterfaceProxy *self, IUnknown *outer, const IID &riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ProxyManager *m = self->manager;
    HRESULT hr = remoteCreateInstance(m, riid, ppv);
    // The server closed between handing out its class object and this call: a
    // fresh server takes the activation, so none is lost at shut-down.
    static thread_local int depth = 0;
    // depth counts retries on this thread: the retried CreateInstance can land here again on the
    // new proxy and retry once more, and a third failure is returned as is. If no class object is
    // obtained, the first hr stands.
    if ((hr == CO_E_SERVER_STOPPING || hr == RPC_E_DISCONNECTED) && m->isClassObject && depth < 2) {
        IClassFactory *factory = nullptr;
        ++depth;
        HRESULT again = telvane::com::detail::getLocalClassObject(
            m->clsid, IID_IClassFactory, reinterpret_cast<void **>(&factory));
        if (SUCCEEDED(again) && factory) {
            hr = factory->CreateInstance(nullptr, riid, ppv);
            factory->Release();
        }
        --depth;
    }
    return hr;
}

HRESULT factoryLockServer(InterfaceProxy *self, BOOL lock)
{
    Reader reply;
    HRESULT hr = S_OK;
    // The result is not needed: on failure request has already put RPC_E_DISCONNECTED or
    // RPC_E_SERVERFAULT in hr.
    request(self->manager, protocol::Kind::LockServer, IID_IClassFactory, reply, hr, &lock,
            sizeof lock);
    return hr;
}

} // namespace

ULONG ProxyManager::release()
{
    ULONG n = --refs;
    if (n != 0)
        return n;
    ULONG given;
    {
        std::lock_guard lock(channel->managersMutex);
        auto it = channel->managers.find(id);
        // adoptObject may already have put a new manager under this id after this one reached
        // zero; that one stays in the map.
        if (it != channel->managers.end() && it->second == this)
            channel->managers.erase(it);
        given = exports;
    }
    if (channel->alive()) {
        Writer w;
        protocol::writeRequestHeader(w, protocol::Kind::Release, id, GUID_NULL, 0);
        w.putValue(DWORD(given));
        channel->post(w);
    }
    delete this;
    return 0;
}

// Each pointer returned adds one reference. IUnknown is the identity proxy, answered locally; an
// IID unknown to ProxyStubTable gives E_NOINTERFACE without a round trip.
HRESULT ProxyManager::interfaceFor(REFIID riid, bool askServer, void **ppv)
{
    if (IsEqualIID(riid, IID_IUnknown)) {
        ++refs;
        *ppv = &identity;
        return S_OK;
    }
    {
        std::lock_guard lock(mutex);
        for (auto &p : interfaces)
            if (IsEqualIID(p->iid, riid)) {
                ++refs;
                *ppv = p.get();
                return S_OK;
            }
    }
    void *const *vtable = nullptr;
    if (IsEqualIID(riid, IID_IClassFactory)) {
        vtable = classFactoryVtable();
    } else {
        const detail::InterfaceRuntime *rt = nullptr;
        if (FAILED(detail::findInterface(riid, &rt)))
            return E_NOINTERFACE;
        vtable = rt->vtable.data() + 2;
    }
    // The server is asked outside mutex, so two threads may both ask; the search repeated under
    // the lock keeps a single proxy per IID.
    if (askServer) {
        Reader reply;
        HRESULT hr = S_OK;
        if (!request(this, protocol::Kind::QueryInterface, riid, reply, hr) || FAILED(hr))
            return hr;
    }
    std::lock_guard lock(mutex);
    InterfaceProxy *found = nullptr;
    for (auto &p : interfaces)
        if (IsEqualIID(p->iid, riid))
            found = p.get();
    if (!found) {
        auto p = std::make_unique<InterfaceProxy>();
        p->vtable = vtable;
        p->manager = this;
        p->iid = riid;
        found = p.get();
        interfaces.push_back(std::move(p));
    }
    ++refs;
    *ppv = found;
    return S_OK;
}

// The manager is created with one reference, or given one, so it stays alive while interfaceFor
// runs. If interfaceFor fails on a new manager, the release below reaches zero and posts a Release
// carrying this handout.
HRESULT adoptObject(const std::shared_ptr<Channel> &channel, ULONGLONG id, REFIID riid, void **ppv,
                    const CLSID *clsid)
{
    ProxyManager *m = nullptr;
    {
        std::lock_guard lock(channel->managersMutex);
        auto it = channel->managers.find(id);
        // A manager on its way out (count 0) gives back its own references; a new one
        // takes this one.
        if (it != channel->managers.end() && it->second->tryAddRef()) {
            m = it->second;
        } else {
            m = new ProxyManager;
            m->channel = channel;
            m->id = id;
            m->refs = 1;
            m->identity.vtable = unknownVtable();
            m->identity.manager = m;
            m->identity.iid = IID_IUnknown;
            channel->managers[id] = m;
        }
        ++m->exports;
        if (clsid) {
            m->isClassObject = true;
            m->clsid = *clsid;
        }
    }
    HRESULT hr = m->interfaceFor(riid, false, ppv);
    m->release();
    return hr;
}

namespace detail {

void *proxyQueryInterfaceEntry()
{
    return reinterpret_cast<void *>(&unknownQueryInterface);
}
void *proxyAddRefEntry()
{
    return reinterpret_cast<void *>(&unknownAddRef);
}
void *proxyReleaseEntry()
{
    return reinterpret_cast<void *>(&unknownRelease);
}

void beginCall(void *proxy, std::size_t slot, Writer &w)
{
    auto *p = static_cast<InterfaceProxy *>(proxy);
    protocol::writeRequestHeader(w, protocol::Kind::Call, p->manager->id, p->iid, DWORD(slot));
}

bool postingOneWay()
{
    return oneWayActive();
}

HRESULT postCall(void *proxy, Writer &w)
{
    auto *p = static_cast<InterfaceProxy *>(proxy);
    return queueOneWay(p->manager->channel, w) ? S_OK : RPC_E_DISCONNECTED;
}

bool disconnected(void *proxy)
{
    return !static_cast<InterfaceProxy *>(proxy)->manager->channel->alive();
}

// True only when the byte after the HRESULT says out-values follow; hr holds the server's result,
// or RPC_E_DISCONNECTED or RPC_E_SERVERFAULT when no usable reply came.
bool sendCall(void *proxy, Writer &w, Reader &reply, HRESULT &hr)
{
    auto *p = static_cast<InterfaceProxy *>(proxy);
    if (!p->manager->channel->call(w, reply)) {
        hr = RPC_E_DISCONNECTED;
        return false;
    }
    reply.seek(protocol::kReplyHeaderSize - sizeof(HRESULT));
    BYTE outs = 0;
    if (!reply.getValue(hr) || !reply.getValue(outs)) {
        hr = RPC_E_SERVERFAULT;
        return false;
    }
    return outs != 0;
}

// A presence byte, then for a non-null string its byte length and bytes: null takes 1 byte, a
// 6-byte string 1 + 4 + 6 = 11.
void putBstr(Writer &w, BSTR b)
{
    w.putValue(BYTE(b != nullptr));
    if (!b)
        return;
    DWORD bytes = SysStringByteLen(b);
    w.putValue(bytes);
    w.put(b, bytes);
}

bool getBstr(Reader &r, BSTR &out)
{
    BYTE present = 0;
    if (!r.getValue(present))
        return false;
    if (!present) {
        out = nullptr;
        return true;
    }
    DWORD bytes = 0;
    if (!r.getValue(bytes))
        return false;
    const BYTE *p = r.take(bytes);
    if (!p)
        return false;
    out = SysAllocStringByteLen(reinterpret_cast<const char *>(p), bytes);
    return out != nullptr;
}

bool getBlock(Reader &r, std::size_t elementSize, void *&out)
{
    BYTE present = 0;
    if (!r.getValue(present))
        return false;
    out = nullptr;
    if (!present)
        return true;
    ULONGLONG count = 0;
    // The count is checked against what is left before multiplying, so the product cannot
    // overflow: with 10 bytes left and 4-byte elements at most 2 pass.
    if (!r.getValue(count) || count > r.remaining() / elementSize)
        return false;
    std::size_t bytes = count * elementSize;
    const BYTE *p = r.take(bytes);
    // A present but empty block still gets 1 byte, so it stays non-null and distinct from an
    // absent one; free it with CoTaskMemFree.
    out = CoTaskMemAlloc(bytes ? bytes : 1);
    if (!out)
        return false;
    if (bytes)
        std::memcpy(out, p, bytes);
    return true;
}

} // namespace detail
} // namespace telvane::com::rpc
