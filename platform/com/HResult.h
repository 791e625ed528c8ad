/*
 * Builds and takes apart HRESULTs, with the severity in bit 31, the facility in bits 16 to 28 and
 * the code in the low 16 bits, and tests success by sign. Also names the HRESULTs and platform
 * error numbers in use, maps one to the other with HRESULT_FROM_WIN32, and reaches the calling
 * thread's last error.
 */
#pragma once
// HRESULT values and the platform's error numbers.

#include "com/Types.h"

constexpr HRESULT MAKE_HRESULT(unsigned sev, unsigned fac, unsigned code)
{
    // MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, 5) is 0x80070005, E_ACCESSDENIED; code is cut
    // to 16 bits, so a code of 0x10005 gives the same.
    return static_cast<HRESULT>((DWORD(sev) << 31) | (DWORD(fac) << 16) | DWORD(code & 0xFFFF));
}
constexpr bool SUCCEEDED(HRESULT hr)
{
    // Only the sign matters: S_FALSE succeeds, so a test against S_OK and SUCCEEDED can disagree.
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}
constexpr DWORD HRESULT_CODE(HRESULT hr)
{
    return DWORD(hr) & 0xFFFF;
}
constexpr DWORD HRESULT_FACILITY(HRESULT hr)
{
    // Thirteen facility bits: E_INVALIDARG gives 7 (FACILITY_WIN32), while E_UNEXPECTED gives 0.
    return (DWORD(hr) >> 16) & 0x1FFF;
}
constexpr DWORD HRESULT_SEVERITY(HRESULT hr)
{
    return (DWORD(hr) >> 31) & 1;
}

constexpr unsigned SEVERITY_SUCCESS = 0;
constexpr unsigned SEVERITY_ERROR = 1;
constexpr unsigned FACILITY_NULL = 0;
constexpr unsigned FACILITY_RPC = 1;
constexpr unsigned FACILITY_DISPATCH = 2;
constexpr unsigned FACILITY_ITF = 4;
constexpr unsigned FACILITY_WIN32 = 7;

constexpr HRESULT hr_(DWORD v)
{
    // Turns an unsigned hex bit pattern such as 0x80004005 into the negative HRESULT with the same
    // bits.
    return static_cast<HRESULT>(v);
}

constexpr HRESULT S_OK = 0;
// A success code other than S_OK, so SUCCEEDED(S_FALSE) is true.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hr_(0x80004001);
constexpr HRESULT E_NOINTERFACE = hr_(0x80004002);
constexpr HRESULT E_POINTER = hr_(0x80004003);
constexpr HRESULT E_ABORT = hr_(0x80004004);
constexpr HRESULT E_FAIL = hr_(0x80004005);
constexpr HRESULT E_UNEXPECTED = hr_(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = hr_(0x80070005);
constexpr HRESULT E_HANDLE = hr_(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = hr_(0x8007000E);
// Has the same bits as HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), since 87 is 0x57.
constexpr HRESULT E_INVALIDARG = hr_(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = hr_(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr_(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = hr_(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = hr_(0x80040151);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr_(0x80040154);
constexpr HRESULT REGDB_E_IIDNOTREG = hr_(0x80040155);
constexpr HRESULT CO_E_NOTINITIALIZED = hr_(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = hr_(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = hr_(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = hr_(0x800401F9);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = hr_(0x80080005);
constexpr HRESULT CO_E_OBJNOTREG = hr_(0x800401FB);
constexpr HRESULT RPC_E_DISCONNECTED = hr_(0x80010108);
constexpr HRESULT RPC_E_SERVERFAULT = hr_(0x80010105);
constexpr HRESULT RPC_E_CHANGED_MODE = hr_(0x80010106);
constexpr HRESULT SELFREG_E_CLASS = hr_(0x80040201);
constexpr HRESULT SELFREG_E_TYPELIB = hr_(0x80040200);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hr_(0x8002802B);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hr_(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hr_(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hr_(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = hr_(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hr_(0x80020006);
// DispatchArgs::expect returns this when the argument count is not the one required.
constexpr HRESULT DISP_E_BADPARAMCOUNT = hr_(0x8002000E);
// dispatchResult reports this when a dispatch member itself fails, and the member's code goes into
// EXCEPINFO.
constexpr HRESULT DISP_E_EXCEPTION = hr_(0x80020009);
constexpr HRESULT DISP_E_BADINDEX = hr_(0x8002000B);

// The platform's error numbers (GetLastError, registry results).
constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_INVALID_FUNCTION = 1;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_PATH_NOT_FOUND = 3;
constexpr LSTATUS ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LSTATUS ERROR_INVALID_DATA = 13;
constexpr LSTATUS ERROR_OUTOFMEMORY = 14;
constexpr LSTATUS ERROR_WRITE_FAULT = 29;
constexpr LSTATUS ERROR_READ_FAULT = 30;
constexpr LSTATUS ERROR_GEN_FAILURE = 31;
constexpr LSTATUS ERROR_SHARING_VIOLATION = 32;
constexpr LSTATUS ERROR_HANDLE_EOF = 38;
constexpr LSTATUS ERROR_FILE_EXISTS = 80;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_BROKEN_PIPE = 109;
constexpr LSTATUS ERROR_DISK_FULL = 112;
constexpr LSTATUS ERROR_SEM_TIMEOUT = 121;
constexpr LSTATUS ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LSTATUS ERROR_INVALID_NAME = 123;
constexpr LSTATUS ERROR_MOD_NOT_FOUND = 126;
constexpr LSTATUS ERROR_PROC_NOT_FOUND = 127;
constexpr LSTATUS ERROR_ALREADY_EXISTS = 183;
constexpr LSTATUS ERROR_MORE_DATA = 234;
constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
constexpr LSTATUS ERROR_OPERATION_ABORTED = 995;
constexpr LSTATUS ERROR_IO_PENDING = 997;
constexpr LSTATUS ERROR_BADDB = 1009;
constexpr LSTATUS ERROR_BADKEY = 1010;
constexpr LSTATUS ERROR_CANTOPEN = 1011;
constexpr LSTATUS ERROR_CANTREAD = 1012;
constexpr LSTATUS ERROR_CANTWRITE = 1013;
constexpr LSTATUS ERROR_REGISTRY_CORRUPT = 1015;
constexpr LSTATUS ERROR_KEY_DELETED = 1018;
constexpr LSTATUS ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr LSTATUS ERROR_TIMEOUT = 1460;
constexpr LSTATUS ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr LSTATUS ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

constexpr HRESULT HRESULT_FROM_WIN32(LSTATUS e)
{
    // Zero and negative values pass through unchanged, so ERROR_SUCCESS becomes S_OK and a value
    // already in HRESULT form stays as it is. A positive error keeps its low 16 bits under
    // facility 7 with the error bit set, so ERROR_ACCESS_DENIED (5) becomes 0x80070005,
    // E_ACCESSDENIED.
    return e <= 0
               ? static_cast<HRESULT>(e)
               : static_cast<HRESULT>((DWORD(e) & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// The calling thread's last platform error, as the platform keeps it.
DWORD GetLastError();
// Sets the value that GetLastError returns afterwards on the same thread.
void SetLastError(DWORD error);
