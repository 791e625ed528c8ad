/*
 * Finds and builds the client's view of proxy/stub tables. A library's DllGetClassObject hands out
 * a ProxyStubFactory over its list of tables. Registration writes the Interface keys that point
 * each IID at that library. findInterface follows those keys back: it loads the library, fetches
 * the table and turns it into an InterfaceRuntime holding a proxy vtable. Runtimes and factories
 * are cached for the life of the process under one mutex, so each IID keeps one runtime and each
 * library stays loaded once one of its tables is in use.
 */
#include "com/rpc/ProxyStubTable.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "com/LibraryTable.h"
#include "com/Object.h"
#include "com/RegistryText.h"
#include "registry/Registry.h"

namespace telvane::com::rpc {
namespace {

class ProxyStubFactory : public ComObject<ProxyStubFactory, IProxyStubFactory> {
public:
    static constexpr bool countsInModule = false;
    std::span<const PSInterface *const> interfaces;

    // A linear search over the library's list: null entries are skipped and the first table with a
    // matching IID wins. *table is cleared first, so a miss leaves it null.
    HRESULT GetInterface(REFIID riid, const PSInterface **table) override
    {
        if (!table)
            return E_POINTER;
        *table = nullptr;
        for (const PSInterface *p : interfaces)
            if (p && IsEqualIID(p->iid, riid)) {
                *table = p;
                return S_OK;
            }
        return E_NOINTERFACE;
    }
};

std::string interfaceKey(REFIID iid)
{
    return "Interface\\" + formatGuid(iid);
}

} // namespace

HRESULT psGetClassObject(REFCLSID psClsid, std::span<const PSInterface *const> interfaces,
                         REFCLSID clsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(clsid, psClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    // A fresh factory is made for each request. It refers to the caller's span, which
    // TELVANE_PS_LIBRARY points at a namespace-scope array of the library.
    auto factory = ProxyStubFactory::make();
    factory->interfaces = interfaces;
    return factory->QueryInterface(riid, ppv);
}

HRESULT registerProxyStub(REFCLSID psClsid, const char *name,
                          std::span<const PSInterface *const> interfaces, const std::string &path)
{
    ClassInfo info{.clsid = psClsid, .name = name, .threadingModel = "Both"};
    const ClassInfo *const classes[] = {&info};
    HRESULT hr = registerClasses(classes, nullptr, path);
    if (FAILED(hr))
        return hr;
    std::string ps = formatGuid(psClsid);
    // NumMethods counts IUnknown's three slots plus the table's methods, base interfaces'
    // included. IFoo2 of the header's example, with six inherited methods and one of its own,
    // writes 10. A failure on any interface returns SELFREG_E_CLASS at once, leaving the
    // interfaces before it written.
    for (const PSInterface *p : interfaces) {
        CRegKey key;
        if (key.Create(HKEY_CLASSES_ROOT, interfaceKey(p->iid).c_str()) != ERROR_SUCCESS ||
            key.SetStringValue(nullptr, p->name ? p->name : "") != ERROR_SUCCESS ||
            key.SetKeyValue("ProxyStubClsid32", ps.c_str()) != ERROR_SUCCESS ||
            key.SetKeyValue("NumMethods", std::to_string(3 + p->methods.size()).c_str()) !=
                ERROR_SUCCESS)
            return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT unregisterProxyStub(REFCLSID psClsid, std::span<const PSInterface *const> interfaces,
                            const std::string &path)
{
    std::string ps = formatGuid(psClsid);
    for (const PSInterface *p : interfaces) {
        std::string current;
        // An interface that another library has taken over stays registered.
        if (telvane::com::detail::queryText(
                HKEY_CLASSES_ROOT, interfaceKey(p->iid) + "\\ProxyStubClsid32", nullptr, current) &&
            parseGuid(current) == std::optional<GUID>(psClsid))
            RegDeleteTree(HKEY_CLASSES_ROOT, interfaceKey(p->iid).c_str());
    }
    ClassInfo info{.clsid = psClsid, .threadingModel = "Both"};
    const ClassInfo *const classes[] = {&info};
    return unregisterClasses(classes, nullptr, path);
}

namespace detail {
namespace {

struct Tables {
    std::mutex mutex;
    std::unordered_map<IID, std::unique_ptr<InterfaceRuntime>> byIid;
    // One reference on each library's factory keeps the library and its tables loaded.
    std::unordered_map<CLSID, ComPtr<IProxyStubFactory>> factories;
};

Tables &tables()
{
    // Never destroyed: proxies use their vtables up to the end of the process.
    static auto *t = new Tables;
    return *t;
}

HRESULT loadTable(REFIID riid, const PSInterface **table)
{
    using telvane::com::detail::queryText;
    std::string text;
    if (!queryText(HKEY_CLASSES_ROOT, interfaceKey(riid) + "\\ProxyStubClsid32", nullptr, text))
        return E_NOINTERFACE;
    auto ps = parseGuid(text);
    std::string path;
    if (!ps || !queryText(HKEY_CLASSES_ROOT, "CLSID\\" + formatGuid(*ps) + "\\InprocServer32",
                          nullptr, path))
        return E_NOINTERFACE;
    // A path stored inside a pair of double quotes loses them; a value that is a single quote
    // character has size 1 and stays as it is.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        path = path.substr(1, path.size() - 2);
    ComPtr<IProxyStubFactory> factory;
    {
        std::lock_guard lock(tables().mutex);
        auto it = tables().factories.find(*ps);
        if (it != tables().factories.end())
            factory = it->second;
    }
    // Two threads may both load here. emplace keeps whichever factory was stored first, and the
    // other thread's reference is dropped when `factory` goes out of scope.
    if (!factory) {
        HRESULT hr = telvane::com::detail::inprocGetClassObject(path, *ps, IProxyStubFactory::iid,
                                                                factory.putVoid());
        if (FAILED(hr) || !factory)
            return E_NOINTERFACE;
        std::lock_guard lock(tables().mutex);
        tables().factories.emplace(*ps, factory);
    }
    HRESULT hr = factory->GetInterface(riid, table);
    // Every failure on the way, whether registry, load or lookup, reports E_NOINTERFACE.
    return SUCCEEDED(hr) && *table ? S_OK : E_NOINTERFACE;
}

// Every slot after IUnknown's holds exactly one method.
std::unique_ptr<InterfaceRuntime> index(const PSInterface *table)
{
    if (!table->valid)
        return nullptr;
    auto rt = std::make_unique<InterfaceRuntime>();
    rt->table = table;
    // For example, six methods give 9 slots; each method's slot must fall in 3..8 and be taken
    // only once. With six entries every slot is then filled, so the vtable loop below finds no
    // null. A slot of size_t(-1), as for a missing slot function, fails the upper bound.
    std::size_t slots = 3 + table->methods.size();
    rt->bySlot.assign(slots, nullptr);
    for (const MethodEntry &m : table->methods) {
        std::size_t s = m.slot ? m.slot() : std::size_t(-1);
        if (s < 3 || s >= slots || rt->bySlot[s] || !m.proxy || !m.stub)
            return nullptr;
        rt->bySlot[s] = &m;
    }
    // The layout follows the Itanium vtable: entry 0 is the offset to top (0), entry 1 the
    // type_info, and method slot s sits at entry 2 + s, beginning with IUnknown's three.
    rt->vtable.assign(2 + slots, nullptr);
    rt->vtable[1] = const_cast<std::type_info *>(table->type);
    rt->vtable[2] = proxyQueryInterfaceEntry();
    rt->vtable[3] = proxyAddRefEntry();
    rt->vtable[4] = proxyReleaseEntry();
    for (std::size_t s = 3; s < slots; ++s)
        rt->vtable[2 + s] = rt->bySlot[s]->proxy;
    return rt;
}

} // namespace

HRESULT findInterface(REFIID riid, const InterfaceRuntime **out)
{
    *out = nullptr;
    Tables &t = tables();
    {
        // A failed lookup is not remembered, so each later call reads the registry again.
        std::lock_guard lock(t.mutex);
        auto it = t.byIid.find(riid);
        if (it != t.byIid.end()) {
            *out = it->second.get();
            return S_OK;
        }
    }
    // Loaded outside the lock: loading a library may take a while.
    const PSInterface *table = nullptr;
    HRESULT hr = loadTable(riid, &table);
    if (FAILED(hr))
        return hr;
    auto rt = index(table);
    if (!rt)
        return E_NOINTERFACE;
    std::lock_guard lock(t.mutex);
    // If another thread indexed the same IID meanwhile, its runtime stays and this one is
    // discarded. Entries are never erased, so the pointer handed out stays valid.
    auto &slot = t.byIid[riid];
    if (!slot)
        slot = std::move(rt);
    *out = slot.get();
    return S_OK;
}

} // namespace detail
} // namespace telvane::com::rpc
