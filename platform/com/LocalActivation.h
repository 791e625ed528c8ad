#pragma once
// The seam between in-process activation and the out-of-process transport.
// CoGetClassObject and CoCreateInstance call getLocalClassObject for
// CLSCTX_LOCAL_SERVER. The transport defines it; until it is linked in, a weak
// default answers from the registry alone.
//
// HKCR\CLSID\{clsid}\LocalServer32 holds the server's command line: the
// executable's path, in double quotes when it contains white space.

#include "com/Unknown.h"

namespace telvane::com::detail {

// The class object of a local server for riid (normally IClassFactory).
// REGDB_E_CLASSNOTREG when the class has no LocalServer32 key.
HRESULT getLocalClassObject(REFCLSID clsid, REFIID riid, void **ppv);

} // namespace telvane::com::detail
