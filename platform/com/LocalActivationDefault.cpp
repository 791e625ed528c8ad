// Kept apart from the callers so the compiler cannot inline the weak default
// into them: the transport's strong definition must win at link time.
#include "com/Guid.h"
#include "com/LocalActivation.h"
#include "registry/Registry.h"

namespace telvane::com::detail {

__attribute__((weak)) HRESULT getLocalClassObject(REFCLSID clsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    std::string key = "CLSID\\" + formatGuid(clsid) + "\\LocalServer32";
    HKEY h = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    RegCloseKey(h);
    return CO_E_SERVER_EXEC_FAILURE;
}

} // namespace telvane::com::detail
