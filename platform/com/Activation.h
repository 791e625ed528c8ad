#pragma once
// Creating objects: apartments, CoCreateInstance through the registry store,
// ProgIDs, and the class-object table of local servers.

#include "com/Unknown.h"

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
};

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_SERVER = 0x1 | 0x4 | 0x10,
    CLSCTX_ALL = 0x1 | 0x2 | 0x4 | 0x10,
};

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
};

HRESULT CoInitialize(void *reserved);
HRESULT CoInitializeEx(void *reserved, DWORD coInit);
void CoUninitialize();

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD clsContext, REFIID riid,
                         void **ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void *serverInfo, REFIID riid,
                         void **ppv);
void CoFreeUnusedLibraries();

HRESULT CLSIDFromString(LPCOLESTR text, CLSID *clsid);
HRESULT IIDFromString(LPCOLESTR text, IID *iid);
// *text is CoTaskMemAlloc'ed: "{...}" upper case.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR *text);
HRESULT StringFromIID(REFIID iid, LPOLESTR *text);
// Writes "{...}" and its NUL into buf; returns the characters written including the NUL, 0 when cch
// is short.
int StringFromGUID2(REFGUID guid, LPOLESTR buf, int cch);
// Follows CurVer of a version-independent ProgID.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID *clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR *progId);

// Server side of local activation.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *classObject, DWORD clsContext, DWORD flags,
                              DWORD *cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();
// Inside a call from another process: RPC_E_CALL_CANCELED once the caller's connection
// has closed (the client went away), so a long operation can stop and let go of what it
// holds. S_OK otherwise, also outside such a call.
HRESULT CoTestCancel();
