/*
 * Loads in-process server libraries with dlopen and calls their DllGetClassObject. It keeps one
 * entry per loaded handle in a process-wide table under one mutex. Every call into a library pins
 * its entry for the length of the call. freeUnusedLibraries closes only unpinned entries whose
 * DllCanUnloadNow answers S_OK. The shared_ptr keeps an entry's data alive for a Pin even after
 * the table erases it.
 */
#include "com/LibraryTable.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <vector>

namespace telvane::com::detail {
namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void **);
using CanUnloadNowFn = HRESULT (*)();

struct Library {
    std::string path;
    void *handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;
    int pins = 0; // calls running inside the library; it is never unloaded under them
};

struct Table {
    std::mutex lock;
    std::vector<std::shared_ptr<Library>> libraries;
};

// Libraries are never unloaded at exit: objects of theirs may still be released
// by other static destructors.
Table &table()
{
    static Table t;
    return t;
}

// Holds a library loaded for the duration of a call into it.
class Pin {
public:
    explicit Pin(std::shared_ptr<Library> lib) : lib_(std::move(lib)) {}
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;
    ~Pin()
    {
        // The decrement is made under the table lock, because freeUnusedLibraries reads pins under
        // it.
        std::lock_guard g(table().lock);
        --lib_->pins;
    }
    Library *operator->() const { return lib_.get(); }

private:
    std::shared_ptr<Library> lib_;
};

HRESULT load(const std::string &path, std::shared_ptr<Library> &out)
{
    Table &t = table();
    {
        // A path already in the table is pinned and shared without another dlopen.
        std::lock_guard g(t.lock);
        for (auto &lib : t.libraries)
            if (lib->path == path) {
                ++lib->pins;
                out = lib;
                return S_OK;
            }
    }
    struct stat st {};
    // stat and dlopen run outside the lock, so a slow load does not hold up other lookups; a
    // missing, empty or non-regular path fails before dlopen.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return CO_E_DLLNOTFOUND;
    // RTLD_NOW resolves all symbols now, so an unresolved one fails here as CO_E_ERRORINDLL rather
    // than in a later call.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return CO_E_ERRORINDLL;
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    // DllGetClassObject is required; DllCanUnloadNow may be absent.
    if (!getClassObject) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }

    std::lock_guard g(t.lock);
    // Another thread, or another spelling of the same path, may have loaded it meanwhile.
    for (auto &lib : t.libraries)
        if (lib->handle == handle) {
            // dlopen of a library already loaded returns its existing handle with its reference
            // count raised, so this dlclose only undoes that extra reference.
            dlclose(handle);
            ++lib->pins;
            out = lib;
            return S_OK;
        }
    auto lib = std::make_shared<Library>();
    lib->path = path;
    lib->handle = handle;
    lib->getClassObject = getClassObject;
    lib->canUnloadNow = canUnloadNow;
    // The entry starts pinned once, for the caller that loaded it.
    lib->pins = 1;
    t.libraries.push_back(lib);
    out = std::move(lib);
    return S_OK;
}

} // namespace

HRESULT inprocGetClassObject(const std::string &path, REFCLSID clsid, REFIID riid, void **ppv)
{
    *ppv = nullptr;
    std::shared_ptr<Library> lib;
    HRESULT hr = load(path, lib);
    if (FAILED(hr))
        return hr;
    // The Pin takes over the pin that load added and drops it when the call returns.
    Pin pin(std::move(lib));
    return pin->getClassObject(clsid, riid, ppv);
}

HRESULT inprocCreateInstance(const std::string &path, REFCLSID clsid, IUnknown *outer, REFIID riid,
                             void **ppv)
{
    *ppv = nullptr;
    std::shared_ptr<Library> lib;
    HRESULT hr = load(path, lib);
    if (FAILED(hr))
        return hr;
    Pin pin(std::move(lib));
    IClassFactory *factory = nullptr;
    hr = pin->getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void **>(&factory));
    if (FAILED(hr))
        return hr;
    if (!factory)
        return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    return hr;
}

void freeUnusedLibraries()
{
    Table &t = table();
    std::lock_guard g(t.lock);
    for (auto it = t.libraries.begin(); it != t.libraries.end();) {
        Library &lib = **it;
        // A library without DllCanUnloadNow cannot tell: it stays.
        if (lib.pins == 0 && lib.canUnloadNow && lib.canUnloadNow() == S_OK) {
            dlclose(lib.handle);
            it = t.libraries.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t loadedLibraryCount()
{
    std::lock_guard g(table().lock);
    return table().libraries.size();
}

} // namespace telvane::com::detail
