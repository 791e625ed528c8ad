#pragma once
// What a component binary declares about its classes, and the entry points a
// library exports. In one source file of a component library:
//
//   const telvane::com::ClassInfo kCoFooClass = {
//       .clsid = CLSID_CoFoo, .name = "CoFoo Object", .progId = "Varn.Foo.1",
//       .versionIndependentProgId = "Varn.Foo", .threadingModel = "Both",
//       .typeLib = LIBID_Foo, .appId = APPID_Foo, .appIdName = "Foo", .programmable = true,
//       .createFactory = &telvane::com::createClassFactory<CoFoo>};
//   const telvane::com::TypeLibInfo kFooTypeLib = {LIBID_Foo, "1.0", "Foo 1.0 Type Library"};
//   TELVANE_COM_LIBRARY(&kFooTypeLib, &kCoFooClass)

#include <span>
#include <string>

#include "com/Guid.h"
#include "com/HResult.h"

namespace telvane::com {

struct TypeLibInfo {
    GUID libid{};
    const char *version = "1.0";
    const char *name = nullptr; // "VarnSerial 1.0 Type Library"
};

struct ClassInfo {
    CLSID clsid{};
    const char *name = nullptr;                     // default value of HKCR\CLSID\{clsid}
    const char *progId = nullptr;                   // versioned ProgID, or null
    const char *versionIndependentProgId = nullptr; // with CurVer -> progId, or null
    const char *threadingModel = nullptr;           // in-process classes: "Both", "Apartment", ...
    GUID typeLib{};                                 // GUID_NULL: none
    GUID appId{};                                   // GUID_NULL: none
    const char *appIdName = nullptr;                // default value of HKCR\AppID\{appId}
    bool programmable = false;
    bool localServer = false; // LocalServer32 instead of InprocServer32
    HRESULT (*createFactory)(REFIID riid, void **ppv) = nullptr;
};

// Writes (or removes) the keys of every class and the type library, with the
// server path `modulePath` in InprocServer32 / LocalServer32.
HRESULT registerClasses(std::span<const ClassInfo *const> classes, const TypeLibInfo *typeLib,
                        const std::string &modulePath);
HRESULT unregisterClasses(std::span<const ClassInfo *const> classes, const TypeLibInfo *typeLib,
                          const std::string &modulePath);

HRESULT libraryGetClassObject(std::span<const ClassInfo *const> classes, REFCLSID clsid,
                              REFIID riid, void **ppv);

// The file of the binary that holds `address` (dladdr), or of the executable for null.
std::string modulePathOf(const void *address);

} // namespace telvane::com

#define TELVANE_COM_EXPORT extern "C" __attribute__((visibility("default")))

#define TELVANE_COM_LIBRARY(typeLibPtr, ...)                                                       \
    namespace {                                                                                    \
    /* Internal linkage: its address always lies in this library, whatever the                     \
       global symbol scope holds (the path written at registration). */                            \
    const telvane::com::ClassInfo *const kTelvaneLibraryClasses[] = {__VA_ARGS__};                 \
    const telvane::com::TypeLibInfo *const kTelvaneLibraryTypeLib = (typeLibPtr);                  \
    }                                                                                              \
    TELVANE_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void **ppv)          \
    {                                                                                              \
        return telvane::com::libraryGetClassObject(kTelvaneLibraryClasses, clsid, riid, ppv);      \
    }                                                                                              \
    TELVANE_COM_EXPORT HRESULT DllCanUnloadNow()                                                   \
    {                                                                                              \
        return telvane::com::moduleLockCount() == 0 ? S_OK : S_FALSE;                              \
    }                                                                                              \
    TELVANE_COM_EXPORT HRESULT DllRegisterServer()                                                 \
    {                                                                                              \
        return telvane::com::registerClasses(kTelvaneLibraryClasses, kTelvaneLibraryTypeLib,       \
                                             telvane::com::modulePathOf(kTelvaneLibraryClasses));  \
    }                                                                                              \
    TELVANE_COM_EXPORT HRESULT DllUnregisterServer()                                               \
    {                                                                                              \
        return telvane::com::unregisterClasses(                                                    \
            kTelvaneLibraryClasses, kTelvaneLibraryTypeLib,                                        \
            telvane::com::modulePathOf(kTelvaneLibraryClasses));                                   \
    }
