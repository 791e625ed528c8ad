#pragma once
// The registry store: keys and typed values kept in one SQLite database shared by
// every process ($TELVANE_REGISTRY, else $XDG_CONFIG_HOME/telvane/registry.db,
// else ~/.config/telvane/registry.db). The calls are shaped after the platform's
// and return its error numbers (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA, ...).
// Names are UTF-8 and compared case-insensitively; REG_SZ data are the bytes given
// (UTF-8, the terminating NUL kept when it was written). A store file that other users
// may read or write, or that another user owns, is refused, and every call then gives
// ERROR_ACCESS_DENIED. The store is closed at exit; the last process to close it leaves
// everything in the file itself.
//
// Keys the platform provides itself are synthesised from Linux facts:
//   HKLM\HARDWARE\DEVICEMAP\SERIALCOMM                         serial-port map
//   HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor\0       Identifier, VendorIdentifier, ~MHz
//   HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion         ProductName, CurrentVersion, ...

#include <functional>
#include <string>

#include "com/HResult.h"
#include "com/Types.h"

struct RegKeyHandle;
using HKEY = RegKeyHandle *;
using PHKEY = HKEY *;
using REGSAM = DWORD;

// The predefined keys are fixed handle values that never point anywhere.
// NOLINTBEGIN(performance-no-int-to-ptr)
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t(0x80000000));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t(0x80000002));
// NOLINTEND(performance-no-int-to-ptr)

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// subKey may be null or "" (a new handle to the key itself); "\" separates levels.
// A handle whose key was deleted (by any process) gives ERROR_KEY_DELETED. Calls check the
// access the handle was opened with (KEY_QUERY_VALUE to read values, KEY_SET_VALUE to write
// them, KEY_ENUMERATE_SUB_KEYS, KEY_CREATE_SUB_KEY) and give ERROR_ACCESS_DENIED without it;
// the root handles have every access and need no close. Every key is kept (no volatile keys).
LSTATUS RegOpenKeyEx(HKEY key, const char *subKey, DWORD options, REGSAM sam, PHKEY result);
LSTATUS RegCreateKeyEx(HKEY key, const char *subKey, DWORD reserved, char *cls, DWORD options,
                       REGSAM sam, void *security, PHKEY result, DWORD *disposition);
LSTATUS RegCloseKey(HKEY key);
// name null or "" is the default value. data null: only type and size. *cbData short:
// ERROR_MORE_DATA with *cbData set to the size needed.
LSTATUS RegQueryValueEx(HKEY key, const char *name, DWORD *reserved, DWORD *type, BYTE *data,
                        DWORD *cbData);
LSTATUS RegSetValueEx(HKEY key, const char *name, DWORD reserved, DWORD type, const BYTE *data,
                      DWORD cbData);
LSTATUS RegDeleteValue(HKEY key, const char *name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKey(HKEY key, const char *subKey);
// Deletes subKey (or, for null, every subkey and value of key) with everything below.
LSTATUS RegDeleteTree(HKEY key, const char *subKey);
// Subkeys and values are enumerated in name order. *cchName in characters including room for the
// NUL, on success the length without it; too short: ERROR_MORE_DATA with the room needed.
// ERROR_NO_MORE_ITEMS past the end.
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char *name, DWORD *cchName, DWORD *reserved, char *cls,
                     DWORD *cchClass, void *lastWrite);
LSTATUS RegEnumValue(HKEY key, DWORD index, char *name, DWORD *cchName, DWORD *reserved,
                     DWORD *type, BYTE *data, DWORD *cbData);
LSTATUS RegQueryInfoKey(HKEY key, DWORD *subKeys, DWORD *maxSubKeyLen, DWORD *values,
                        DWORD *maxValueNameLen, DWORD *maxValueLen);
LSTATUS RegFlushKey(HKEY key);

namespace telvane::registry {

// The path of the store this process uses.
std::string storePath();
// "" when the store can be used; else a sentence for the user that names its file and
// says why not (not a store or damaged, read-only, open to other users, another user's,
// its folder not made), trying to open it when it is not open. Nothing is printed: each
// program decides where its user reads it.
std::string storeProblem();
// The same sentence for a store this process tried to open and could not; "" when it never
// tried. It never opens the store (a server at its end must not make one again).
std::string storeProblemMet();
// The same sentence for a registry call that failed with `status` because of the store:
// why it could not be opened (not tried again), else what went wrong in it (the disk full,
// busy, damaged, ...).
// "" for a status that says nothing about the store (not found, a handle's access, ...).
std::string storeFailureText(LSTATUS status);

// Runs fn with the registry calls this thread makes inside it as one store transaction: their
// writes are all kept when fn returns ERROR_SUCCESS and the commit succeeds, else none is.
// Other threads' calls wait until it ends. ERROR_SHARING_VIOLATION: another process kept the
// store's write lock for longer than the wait for it.
LSTATUS inTransaction(const std::function<LSTATUS()> &fn);

// One value of a key as enumerated: its name as stored, its type and exact bytes.
struct ValueEntry {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};
// Call fn for each value, or each subkey's name, of an open key in the store's order, names
// and data of any length; the first status of fn other than ERROR_SUCCESS ends the walk and
// is returned. A key changed meanwhile is walked as it is found at each step.
LSTATUS forEachValue(HKEY key, const std::function<LSTATUS(const ValueEntry &)> &fn);
LSTATUS forEachSubkey(HKEY key, const std::function<LSTATUS(const std::string &)> &fn);

// Enters (or removes) a device path as COMn in the serial-port map. Number 0 keeps the
// path's number when it has one, else takes the first free one; a given number is taken
// from any other path that held it. Returns the number used, or 0 on failure.
UINT addSerialPort(const std::string &devicePath, UINT number = 0);
bool removeSerialPort(const std::string &devicePath);
// The device path registered for "COMn" (any case), or "" when there is none.
std::string serialDevicePath(const std::string &comName);

} // namespace telvane::registry

// A key handle that closes itself.
class CRegKey {
public:
    CRegKey() = default;
    CRegKey(const CRegKey &) = delete;
    CRegKey &operator=(const CRegKey &) = delete;
    CRegKey(CRegKey &&o) noexcept : m_hKey(o.m_hKey) { o.m_hKey = nullptr; }
    CRegKey &operator=(CRegKey &&o) noexcept;
    ~CRegKey() { Close(); }

    LSTATUS Open(HKEY parent, const char *subKey, REGSAM sam = KEY_READ | KEY_WRITE);
    LSTATUS Create(HKEY parent, const char *subKey, REGSAM sam = KEY_READ | KEY_WRITE);
    LSTATUS Close();
    operator HKEY() const { return m_hKey; }

    LSTATUS QueryValue(const char *name, DWORD *type, void *data, ULONG *cb) const;
    LSTATUS QueryDWORDValue(const char *name, DWORD &value) const;
    LSTATUS QueryQWORDValue(const char *name, ULONGLONG &value) const;
    // *chars in characters including the NUL.
    LSTATUS QueryStringValue(const char *name, char *value, ULONG *chars) const;
    LSTATUS QueryStringValue(const char *name, std::string &value) const;
    LSTATUS QueryBinaryValue(const char *name, void *value, ULONG *bytes) const;

    LSTATUS SetValue(const char *name, DWORD type, const void *data, ULONG cb);
    LSTATUS SetDWORDValue(const char *name, DWORD value);
    LSTATUS SetQWORDValue(const char *name, ULONGLONG value);
    // Stored with its terminating NUL, as the platform does.
    LSTATUS SetStringValue(const char *name, const char *value, DWORD type = REG_SZ);
    LSTATUS SetBinaryValue(const char *name, const void *value, ULONG bytes);
    // Sets the default value of subKey (created when missing).
    LSTATUS SetKeyValue(const char *subKey, const char *value, const char *name = nullptr);

    LSTATUS DeleteValue(const char *name);
    LSTATUS DeleteSubKey(const char *subKey);
    LSTATUS RecurseDeleteKey(const char *subKey);
    LSTATUS EnumKey(DWORD index, char *name, DWORD *chars) const;
    LSTATUS Flush();

    HKEY m_hKey = nullptr;
};
