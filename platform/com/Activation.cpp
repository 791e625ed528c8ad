// Apartments, object creation through the registry store, and GUID / ProgID texts.
#include "com/Activation.h"

#include <atomic>
#include <cstring>
#include <string>

#include "com/Bstr.h"
#include "com/LibraryTable.h"
#include "com/LocalActivation.h"
#include "com/Memory.h"
#include "com/RegistryText.h"

namespace {

using telvane::com::formatGuid;

struct Apartment {
    // Nesting depth of this thread's initialisations; zero means the thread never joined an
    // apartment.
    int count = 0;
    DWORD model = COINIT_MULTITHREADED;
};

// Each thread keeps its own depth and model, so CoUninitialize on one thread never affects
// another.
thread_local Apartment apartment;
// Threads that joined the multithreaded apartment: while there are any, a thread
// that never initialised runs in it implicitly, as on the platform.
std::atomic<int> mtaThreads{0};

// A thread counts as initialised if it joined an apartment itself, or implicitly while any thread
// is in the multithreaded apartment.
bool initialised()
{
    return apartment.count > 0 || mtaThreads.load() > 0;
}

std::string clsidKey(REFCLSID clsid)
{
    return "CLSID\\" + formatGuid(clsid);
}

// The library path of an InprocServer32 entry; surrounding quotes are dropped.
bool inprocServerPath(REFCLSID clsid, std::string &path)
{
    // The null value name reads the key's default value, which holds the server library path.
    if (!telvane::com::detail::queryText(HKEY_CLASSES_ROOT, clsidKey(clsid) + "\\InprocServer32",
                                         nullptr, path))
        return false;
    // For example, "\"/opt/x.so\"" becomes "/opt/x.so"; a lone quote or a one-character value is
    // left unchanged.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        path = path.substr(1, path.size() - 2);
    return true;
}

// Inproc first, then the local server, as far as clsContext allows.
template <class Inproc, class Local>
HRESULT activate(REFCLSID clsid, DWORD clsContext, Inproc inproc, Local local)
{
    if (!initialised())
        return CO_E_NOTINITIALIZED;
    // A context with neither server bit set (for example, remote only) reports the class as
    // unregistered, while a zero context is invalid.
    if (!(clsContext & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)))
        return clsContext ? REGDB_E_CLASSNOTREG : E_INVALIDARG;
    if (!telvane::com::detail::keyExists(HKEY_CLASSES_ROOT, clsidKey(clsid)))
        return REGDB_E_CLASSNOTREG;
    // Starting at REGDB_E_CLASSNOTREG makes a missing InprocServer32 entry count as a load
    // failure, which still allows the local server to be tried.
    HRESULT hr = REGDB_E_CLASSNOTREG;
    if (clsContext & CLSCTX_INPROC_SERVER) {
        std::string path;
        if (inprocServerPath(clsid, path)) {
            hr = inproc(path);
            if (SUCCEEDED(hr))
                return hr;
        }
    }
    // Only a library that could not be loaded falls back; the factory's own answer stands.
    bool loadFailed = hr == REGDB_E_CLASSNOTREG || hr == CO_E_DLLNOTFOUND || hr == CO_E_ERRORINDLL;
    if ((clsContext & CLSCTX_LOCAL_SERVER) && loadFailed) {
        HRESULT localHr = local();
        // The local answer wins unless it also says "not registered" while inproc had a more
        // specific error; for example, CO_E_DLLNOTFOUND followed by REGDB_E_CLASSNOTREG returns
        // CO_E_DLLNOTFOUND.
        if (localHr != REGDB_E_CLASSNOTREG || hr == REGDB_E_CLASSNOTREG)
            return localHr;
    }
    return hr;
}

HRESULT guidFromText(LPCOLESTR text, GUID *guid)
{
    if (!guid)
        return E_INVALIDARG;
    // A null text is accepted and yields GUID_NULL.
    if (!text) {
        *guid = GUID_NULL;
        return S_OK;
    }
    std::u16string_view w(text);
    // Only the braced 38-character form is accepted here; the layout of the digits is checked by
    // parseGuid.
    if (w.size() != 38 || w.front() != u'{')
        return CO_E_CLASSSTRING;
    std::string narrow;
    for (char16_t c : w) {
        // Any non-ASCII unit is rejected before narrowing, so a wide character cannot be truncated
        // into one that looks valid.
        if (c > 0x7F)
            return CO_E_CLASSSTRING;
        narrow.push_back(static_cast<char>(c));
    }
    auto parsed = telvane::com::parseGuid(narrow);
    if (!parsed)
        return CO_E_CLASSSTRING;
    *guid = *parsed;
    return S_OK;
}

HRESULT taskMemText(const std::string &utf8, LPOLESTR *out)
{
    std::u16string w = telvane::com::utf8ToUtf16(utf8);
    // One extra unit is allocated for the NUL; the caller owns the text and frees it with
    // CoTaskMemFree.
    auto *p = static_cast<LPOLESTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
    if (!p)
        return E_OUTOFMEMORY;
    std::memcpy(p, w.data(), w.size() * sizeof(OLECHAR));
    p[w.size()] = u'\0';
    *out = p;
    return S_OK;
}

// ProgIDs are dotted names; a backslash would reach into another key.
bool validProgId(const std::string &progId)
{
    return !progId.empty() && progId.find('\\') == std::string::npos;
}

} // namespace

HRESULT CoInitialize(void *reserved)
{
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void *, DWORD coInit)
{
    // Only the apartment-threaded bit selects the model, so other flags are ignored; for example,
    // 0x6 becomes 0x2.
    DWORD model = coInit & COINIT_APARTMENTTHREADED;
    // A nested call must use the same model, returns S_FALSE, and still needs its own matching
    // CoUninitialize.
    if (apartment.count > 0) {
        if (apartment.model != model)
            return RPC_E_CHANGED_MODE;
        ++apartment.count;
        return S_FALSE;
    }
    apartment.count = 1;
    apartment.model = model;
    // Only a thread's first multithreaded initialisation adds to the shared count, so nested calls
    // do not inflate it.
    if (model == COINIT_MULTITHREADED)
        ++mtaThreads;
    return S_OK;
}

void CoUninitialize()
{
    // An unbalanced extra call is ignored rather than driving the depth below zero.
    if (apartment.count == 0)
        return;
    if (--apartment.count == 0 && apartment.model == COINIT_MULTITHREADED)
        --mtaThreads;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void *, REFIID riid, void **ppv)
{
    // The out slot is cleared first, so any failure path leaves *ppv null.
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    return activate(
        clsid, clsContext,
        [&](const std::string &path) {
            return telvane::com::detail::inprocGetClassObject(path, clsid, riid, ppv);
        },
        [&] { return telvane::com::detail::getLocalClassObject(clsid, riid, ppv); });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD clsContext, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    return activate(
        clsid, clsContext,
        [&](const std::string &path) {
            return telvane::com::detail::inprocCreateInstance(path, clsid, outer, riid, ppv);
        },
        [&]() -> HRESULT {
            // An object in another process cannot be aggregated.
            if (outer)
                return CLASS_E_NOAGGREGATION;
            // Local creation goes through the server's class factory, which is released as soon as
            // the instance has been requested.
            IClassFactory *factory = nullptr;
            HRESULT hr = telvane::com::detail::getLocalClassObject(
                clsid, IID_IClassFactory, reinterpret_cast<void **>(&factory));
            if (FAILED(hr))
                return hr;
            if (!factory)
                return E_UNEXPECTED;
            hr = factory->CreateInstance(nullptr, riid, ppv);
            factory->Release();
            return hr;
        });
}

void CoFreeUnusedLibraries()
{
    telvane::com::detail::freeUnusedLibraries();
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID *clsid)
{
    return guidFromText(text, clsid);
}

HRESULT IIDFromString(LPCOLESTR text, IID *iid)
{
    return guidFromText(text, iid);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR *text)
{
    if (!text)
        return E_INVALIDARG;
    *text = nullptr;
    return taskMemText(formatGuid(clsid), text);
}

HRESULT StringFromIID(REFIID iid, LPOLESTR *text)
{
    return StringFromCLSID(iid, text);
}

int StringFromGUID2(REFGUID guid, LPOLESTR buf, int cch)
{
    std::string s = formatGuid(guid);
    int needed = static_cast<int>(s.size()) + 1;
    // A null buffer or one smaller than the text plus its NUL writes nothing and returns 0.
    if (!buf || cch < needed)
        return 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        buf[i] = static_cast<OLECHAR>(s[i]);
    buf[s.size()] = u'\0';
    return needed;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID *clsid)
{
    if (!progId || !clsid)
        return E_INVALIDARG;
    *clsid = GUID_NULL;
    std::string name = telvane::com::utf16ToUtf8(progId);
    if (!validProgId(name))
        return CO_E_CLASSSTRING;
    using telvane::com::detail::queryText;
    std::string text;
    std::string current;
    // A version-independent ProgID names the current version; its own CLSID is the fallback.
    if (queryText(HKEY_CLASSES_ROOT, name + "\\CurVer", nullptr, current) && validProgId(current) &&
        queryText(HKEY_CLASSES_ROOT, current + "\\CLSID", nullptr, text)) {
        if (auto g = telvane::com::parseGuid(text)) {
            *clsid = *g;
            return S_OK;
        }
    }
    if (!queryText(HKEY_CLASSES_ROOT, name + "\\CLSID", nullptr, text))
        return CO_E_CLASSSTRING;
    auto g = telvane::com::parseGuid(text);
    if (!g)
        return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR *progId)
{
    if (!progId)
        return E_INVALIDARG;
    *progId = nullptr;
    std::string text;
    // An empty ProgID value counts as not registered, just like a missing one.
    if (!telvane::com::detail::queryText(HKEY_CLASSES_ROOT, clsidKey(clsid) + "\\ProgID", nullptr,
                                         text) ||
        text.empty())
        return REGDB_E_CLASSNOTREG;
    return taskMemText(text, progId);
}
