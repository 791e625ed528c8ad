/*
 * Implements the Reg* calls over the shared store reached through withStore and withWrite, with
 * each handle a heap RegKeyHandle holding a key id and the access granted at open. Every call
 * first turns its handle into a key id with keyOf, which accepts the three root handles directly
 * and any other handle only while it is in the process-wide table of open handles, and checks the
 * access the call needs. Inside the store callback each call then confirms with live that the key
 * still exists, so a key removed by another process yields ERROR_KEY_DELETED. Results leave
 * through copyName and copyData, which follow the platform's size-query and ERROR_MORE_DATA
 * conventions.
 */
#include "registry/Registry.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "registry/Store.h"

using namespace telvane::registry::detail;

// The record an HKEY points to; the root handles are fixed values and never point at one.
struct RegKeyHandle {
    KeyId key;
    // Already expanded by effectiveAccess, so checks compare plain KEY_* bits.
    REGSAM access;
};

namespace {

constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// Open handles, so a stale or foreign pointer is refused instead of followed.
struct HandleTable {
    std::mutex mutex;
    std::unordered_set<HKEY> open;
};

HandleTable &handles()
{
    // Allocated once and never destroyed, so handles closed while the program exits still find the
    // table.
    static HandleTable *t = new HandleTable;
    return *t;
}

// Turns generic rights into KEY_* bits: a request of 0x80000000 alone becomes 0x80000000 |
// KEY_READ, while any request carrying the all or maximum bit becomes KEY_ALL_ACCESS.
REGSAM effectiveAccess(REGSAM sam)
{
    if (sam & (kGenericAll | kMaximumAllowed))
        return KEY_ALL_ACCESS;
    if (sam & kGenericRead)
        sam |= KEY_READ;
    if (sam & kGenericWrite)
        sam |= KEY_WRITE;
    return sam;
}

// The key a handle names and whether it was opened with `need`.
LSTATUS keyOf(HKEY h, REGSAM need, KeyId &key, REGSAM *access = nullptr)
{
    // Roots are recognised by value before the table is consulted and always carry every access.
    KeyId root = h == HKEY_CLASSES_ROOT    ? kClassesRoot
                 : h == HKEY_CURRENT_USER  ? kCurrentUser
                 : h == HKEY_LOCAL_MACHINE ? kLocalMachine
                                           : 0;
    if (root) {
        key = root;
        if (access)
            *access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    HandleTable &t = handles();
    std::lock_guard lock(t.mutex);
    // Membership is tested before h is dereferenced, so a closed or made-up pointer is never read;
    // the lock also keeps RegCloseKey from freeing h meanwhile.
    if (!h || !t.open.count(h))
        return ERROR_INVALID_HANDLE;
    // need 0 passes any open handle, as opening, creating and deleting beneath a key do.
    if ((h->access & need) != need)
        return ERROR_ACCESS_DENIED;
    key = h->key;
    if (access)
        *access = h->access;
    return ERROR_SUCCESS;
}

bool isRoot(KeyId key)
{
    return key == kClassesRoot || key == kCurrentUser || key == kLocalMachine;
}

// The handle's key must still exist: another process may have deleted it.
LSTATUS live(Db &db, KeyId key)
{
    bool exists = false;
    if (LSTATUS r = db.keyExists(key, exists))
        return r;
    return exists ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

HKEY newHandle(KeyId key, REGSAM sam)
{
    // Kept in a unique_ptr until the insert succeeds, so a throwing insert frees the record.
    auto handle = std::make_unique<RegKeyHandle>(RegKeyHandle{key, effectiveAccess(sam)});
    HandleTable &t = handles();
    std::lock_guard lock(t.mutex);
    t.open.insert(handle.get());
    return handle.release();
}

std::string_view valueName(const char *name)
{
    return name ? std::string_view(name) : "";
}

// Copies a name into a caller's buffer of *chars characters (NUL included).
LSTATUS copyName(const std::string &name, char *out, DWORD *chars)
{
    if (!out || !chars)
        return ERROR_INVALID_PARAMETER;
    // Example: name "Foo" with *chars 3 gives ERROR_MORE_DATA and 4; with *chars 4 it copies and
    // sets 3.
    if (*chars < name.size() + 1) {
        *chars = DWORD(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '\0';
    *chars = DWORD(name.size());
    return ERROR_SUCCESS;
}

// Hands out a value's bytes the way the platform does: size only for null data,
// ERROR_MORE_DATA with the size needed for a short buffer.
LSTATUS copyData(const Value &v, DWORD *type, BYTE *data, DWORD *cbData)
{
    // cbData null with data null reports the type only and succeeds.
    if (data && !cbData)
        return ERROR_INVALID_PARAMETER;
    if (type)
        *type = v.type;
    if (!cbData)
        return ERROR_SUCCESS;
    DWORD size = DWORD(v.data.size());
    if (data) {
        if (*cbData < size) {
            *cbData = size;
            return ERROR_MORE_DATA;
        }
        // The bytes as stored: a string value carries the terminator it was written with.
        std::memcpy(data, v.data.data(), size); // NOLINT(bugprone-not-null-terminated-result)
    }
    *cbData = size;
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS RegOpenKeyEx(HKEY key, const char *subKey, DWORD options, REGSAM sam, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyId from = 0;
    if (LSTATUS r = keyOf(key, 0, from))
        return r;
    KeyId id = 0;
    // Read-only store access suffices; subKey null or empty resolves to from itself.
    LSTATUS r = withStore([&](Db &db) {
        if (LSTATUS l = live(db, from))
            return l;
        return resolvePath(db, from, subKey, id);
    });
    if (r == ERROR_SUCCESS)
        *result = newHandle(id, sam);
    return r;
}

LSTATUS RegCreateKeyEx(HKEY key, const char *subKey, DWORD reserved, char *cls, DWORD options,
                       REGSAM sam, void *security, PHKEY result, DWORD *disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyId from = 0;
    REGSAM parentAccess = 0;
    if (LSTATUS r = keyOf(key, 0, from, &parentAccess))
        return r;
    KeyId id = 0;
    bool created = false;
    // Lookup and creation run in one write so no other writer can create the key between them.
    LSTATUS r = withWrite([&](Db &db) {
        if (LSTATUS l = live(db, from))
            return l;
        KeyId existing = 0;
        LSTATUS found = resolvePath(db, from, subKey, existing);
        if (found == ERROR_SUCCESS) {
            id = existing;
            return ERROR_SUCCESS;
        }
        if (found != ERROR_FILE_NOT_FOUND)
            return found;
        // An existing key opens without KEY_CREATE_SUB_KEY; only making a new one needs it.
        if (!(parentAccess & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        return createPath(db, from, subKey, id, created);
    });
    if (r != ERROR_SUCCESS)
        return r;
    *result = newHandle(id, sam);
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key)
{
    // Root handles are not in the table and need no release.
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    HandleTable &t = handles();
    std::unique_ptr<RegKeyHandle> owned;
    {
        std::lock_guard lock(t.mutex);
        // The record is removed from the table under the lock and freed by owned as the function
        // returns, after the lock is released.
        if (!key || !t.open.erase(key))
            return ERROR_INVALID_HANDLE;
        owned.reset(key);
    }
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueEx(HKEY key, const char *name, DWORD *reserved, DWORD *type, BYTE *data,
                        DWORD *cbData)
{
    KeyId id = 0;
    if (LSTATUS r = keyOf(key, KEY_QUERY_VALUE, id))
        return r;
    // Checked before touching the store; copyData repeats the check for its other callers.
    if (data && !cbData)
        return ERROR_INVALID_PARAMETER;
    Value v;
    LSTATUS r = withStore([&](Db &db) {
        LSTATUS q = db.value(id, valueName(name), v);
        // Whether the key is live is asked only when the value is missing, to tell a deleted key
        // from an absent value.
        if (q == ERROR_FILE_NOT_FOUND && live(db, id) == ERROR_KEY_DELETED)
            return ERROR_KEY_DELETED;
        return q;
    });
    if (r != ERROR_SUCCESS)
        return r;
    return copyData(v, type, data, cbData);
}

LSTATUS RegSetValueEx(HKEY key, const char *name, DWORD reserved, DWORD type, const BYTE *data,
                      DWORD cbData)
{
    KeyId id = 0;
    if (LSTATUS r = keyOf(key, KEY_SET_VALUE, id))
        return r;
    // Null data is allowed only with cbData 0, which stores an empty value.
    if (!data && cbData)
        return ERROR_INVALID_PARAMETER;
    return withWrite([&](Db &db) {
        if (LSTATUS l = live(db, id))
            return l;
        return db.setValue(id, valueName(name), type, data, cbData);
    });
}

LSTATUS RegDeleteValue(HKEY key, const char *name)
{
    KeyId id = 0;
    if (LSTATUS r = keyOf(key, KEY_SET_VALUE, id))
        return r;
    return withWrite([&](Db &db) {
        if (LSTATUS l = live(db, id))
            return l;
        return db.deleteValue(id, valueName(name));
    });
}

LSTATUS RegDeleteKey(HKEY key, const char *subKey)
{
    KeyId from = 0;
    if (LSTATUS r = keyOf(key, 0, from))
        return r;
    return withWrite([&](Db &db) {
        if (LSTATUS l = live(db, from))
            return l;
        KeyId id = 0;
        if (LSTATUS r = resolvePath(db, from, subKey, id))
            return r;
        // subKey null or empty names from itself, so this also stops a root handle from deleting
        // its own key.
        if (isRoot(id))
            return ERROR_ACCESS_DENIED;
        bool children = false;
        if (LSTATUS r = db.hasChildren(id, children))
            return r;
        // A key with subkeys is refused; RegDeleteTree removes whole branches.
        if (children)
            return ERROR_ACCESS_DENIED;
        return db.deleteKey(id);
    });
}

LSTATUS RegDeleteTree(HKEY key, const char *subKey)
{
    KeyId from = 0;
    if (LSTATUS r = keyOf(key, 0, from))
        return r;
    // An empty subKey means clearing the key's own contents while keeping the key.
    bool self = !subKey || !*subKey;
    return withWrite([&](Db &db) {
        if (LSTATUS l = live(db, from))
            return l;
        KeyId id = 0;
        if (LSTATUS r = resolvePath(db, from, subKey, id))
            return r;
        // Everything below is removed before the key itself is judged.
        if (LSTATUS r = db.deleteBelow(id))
            return r;
        // For a root reached through a non-empty subKey the contents are already gone when
        // ERROR_ACCESS_DENIED comes back.
        if (self || isRoot(id))
            return self ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
        return db.deleteKey(id);
    });
}

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char *name, DWORD *cchName, DWORD *reserved, char *cls,
                     DWORD *cchClass, void *lastWrite)
{
    KeyId id = 0;
    if (LSTATUS r = keyOf(key, KEY_ENUMERATE_SUB_KEYS, id))
        return r;
    if (!name || !cchName)
        return ERROR_INVALID_PARAMETER;
    std::string child;
    LSTATUS r = withStore([&](Db &db) {
        if (LSTATUS l = live(db, id))
            return l;
        return db.childAt(id, index, child);
    });
    if (r != ERROR_SUCCESS)
        return r;
    // The class output is only ever emptied; lastWrite is left untouched.
    if (cls && cchClass && *cchClass)
        cls[0] = '\0';
    if (cchClass)
        *cchClass = 0;
    return copyName(child, name, cchName);
}

LSTATUS RegEnumValue(HKEY key, DWORD index, char *name, DWORD *cchName, DWORD *reserved,
                     DWORD *type, BYTE *data, DWORD *cbData)
{
    KeyId id = 0;
    if (LSTATUS r = keyOf(key, KEY_QUERY_VALUE, id))
        return r;
    if (!name || !cchName || (data && !cbData))
        return ERROR_INVALID_PARAMETER;
    Value v;
    LSTATUS r = withStore([&](Db &db) {
        if (LSTATUS l = live(db, id))
            return l;
        return db.valueAt(id, index, v);
    });
    if (r != ERROR_SUCCESS)
        return r;
    // Both copies are attempted; a name error takes precedence, so a short name buffer reports
    // ERROR_MORE_DATA even when the data fitted.
    LSTATUS named = copyName(v.name, name, cchName);
    LSTATUS copied = copyData(v, type, data, cbData);
    return named != ERROR_SUCCESS ? named : copied;
}

LSTATUS RegQueryInfoKey(HKEY key, DWORD *subKeys, DWORD *maxSubKeyLen, DWORD *values,
                        DWORD *maxValueNameLen, DWORD *maxValueLen)
{
    KeyId id = 0;
    // Needs KEY_QUERY_VALUE even for the subkey counts; each null output pointer is simply
    // skipped.
    if (LSTATUS r = keyOf(key, KEY_QUERY_VALUE, id))
        return r;
    KeyInfo info;
    LSTATUS r = withStore([&](Db &db) {
        if (LSTATUS l = live(db, id))
            return l;
        return db.info(id, info);
    });
    if (r != ERROR_SUCCESS)
        return r;
    if (subKeys)
        *subKeys = info.subKeys;
    if (maxSubKeyLen)
        *maxSubKeyLen = info.maxSubKeyLen;
    if (values)
        *values = info.values;
    if (maxValueNameLen)
        *maxValueNameLen = info.maxValueNameLen;
    if (maxValueLen)
        *maxValueLen = info.maxValueLen;
    return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY key)
{
    KeyId id = 0;
    if (LSTATUS r = keyOf(key, 0, id))
        return r;
    return withStore([&](Db &db) {
        if (LSTATUS l = live(db, id))
            return l;
        // Runs through withStore rather than withWrite.
        return db.checkpoint();
    });
}

namespace telvane::registry {

// Thin forwards to the store layer; none of them keeps state here.
std::string storePath()
{
    return detail::storePathFromEnvironment();
}

std::string storeProblem()
{
    return detail::currentStoreProblem();
}

std::string storeProblemMet()
{
    return detail::lastStoreProblem();
}

} // namespace telvane::registry
