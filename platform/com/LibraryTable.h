#pragma once
// The in-process server libraries this process has loaded. A library stays
// loaded until CoFreeUnusedLibraries finds that it can be unloaded.

#include <string>

#include "com/Unknown.h"

namespace telvane::com::detail {

// Loads the library at `path` (once per process) and asks its DllGetClassObject
// for the class object. With `outer` or `createRiid` set, it creates an instance
// through the class factory instead, while the library is held loaded.
// CO_E_DLLNOTFOUND: no such file; CO_E_ERRORINDLL: not loadable or no export.
HRESULT inprocGetClassObject(const std::string &path, REFCLSID clsid, REFIID riid, void **ppv);
HRESULT inprocCreateInstance(const std::string &path, REFCLSID clsid, IUnknown *outer, REFIID riid,
                             void **ppv);

// Unloads every library whose DllCanUnloadNow answers S_OK and that no call is using.
void freeUnusedLibraries();

// How many libraries are loaded (for tests and diagnostics).
std::size_t loadedLibraryCount();

} // namespace telvane::com::detail
