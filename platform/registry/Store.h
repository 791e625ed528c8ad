#pragma once
// The SQLite store behind the registry calls (internal to telvane_registry).
// Keys form a tree of rows; names are kept as first written plus a folded copy that
// lookups and the enumeration order use. Every Db call expects the store lock held,
// which withStore/withWrite take.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/Registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace telvane::registry::detail {

using KeyId = std::int64_t;
constexpr KeyId kClassesRoot = 1;
constexpr KeyId kCurrentUser = 2;
constexpr KeyId kLocalMachine = 3;

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data; // the exact bytes
};

struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;
    DWORD values = 0;
    DWORD maxValueNameLen = 0;
    DWORD maxValueLen = 0;
};

// ASCII case folding, enough for the names the components use.
std::string fold(std::string_view name);

class Db {
public:
    explicit Db(sqlite3 *db) : m_db(db) {}
    ~Db();
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    LSTATUS exec(const char *sql);
    LSTATUS keyExists(KeyId id, bool &exists);
    // ERROR_FILE_NOT_FOUND when parent has no such child.
    LSTATUS child(KeyId parent, std::string_view name, KeyId &id);
    LSTATUS addChild(KeyId parent, std::string_view name, KeyId &id);
    LSTATUS hasChildren(KeyId id, bool &any);
    // The key and its values (children must be gone).
    LSTATUS deleteKey(KeyId id);
    // Every key below id and the values of id and of those keys.
    LSTATUS deleteBelow(KeyId id);
    LSTATUS childAt(KeyId parent, DWORD index, std::string &name);
    LSTATUS info(KeyId key, KeyInfo &info);

    LSTATUS value(KeyId key, std::string_view name, Value &v);
    LSTATUS valueAt(KeyId key, DWORD index, Value &v);
    LSTATUS values(KeyId key, std::vector<Value> &out);
    LSTATUS setValue(KeyId key, std::string_view name, DWORD type, const BYTE *data, size_t size);
    // ERROR_FILE_NOT_FOUND when there is no such value.
    LSTATUS deleteValue(KeyId key, std::string_view name);

    LSTATUS checkpoint();

private:
    sqlite3_stmt *prepare(const char *sql);

    sqlite3 *m_db;
    std::vector<std::pair<const char *, sqlite3_stmt *>> m_statements;
};

// Runs fn under the process-wide store lock, opening the store on first use.
LSTATUS withStore(const std::function<LSTATUS(Db &)> &fn);
// The same inside one BEGIN IMMEDIATE transaction, committed only when fn succeeds.
LSTATUS withWrite(const std::function<LSTATUS(Db &)> &fn);
// Runs fn in a write transaction on an already locked store.
LSTATUS writeTransaction(Db &db, const std::function<LSTATUS(Db &)> &fn);

// The store file: $TELVANE_REGISTRY, $XDG_CONFIG_HOME/telvane/registry.db, ~/.config/...
std::string storePathFromEnvironment();

// Why a store cannot be used (texts in StoreProblem.cpp, one for each name).
enum class StoreFault {
    NoPlace,       // no path: neither TELVANE_REGISTRY nor HOME
    FolderNotMade, // what: the folder; detail: the system's reason
    NotReached,    // detail: the system's reason
    NotCreated,    // detail: the system's reason
    NotAFile,
    Foreign,   // detail: the owner's uid
    Shared,    // detail: the mode
    NotAStore, // not a database, or a damaged one
    DiskFull,
    FolderReadOnly, // what: the folder
    FileReadOnly,
    NotOpened, // detail: SQLite's reason
    Busy,      // another process held the write lock past the wait
    NotWritten,
    NotRead,
    OutOfMemory,
};
std::string storeFaultText(StoreFault fault, const std::string &what = "",
                           const std::string &detail = "");
// The sentence that names the store's file and the reason.
std::string storeProblemText(const std::string &path, const std::string &why);
// Why the store cannot be used, trying to open it when it is not open; "" when it can.
std::string currentStoreProblem();
// Why the last opening failed, without trying again; "" when the store is open.
std::string lastStoreProblem();

// Walks "a\b\c" from `from` (empty levels are skipped).
LSTATUS resolvePath(Db &db, KeyId from, const char *subKey, KeyId &id);
LSTATUS createPath(Db &db, KeyId from, const char *subKey, KeyId &id, bool &created);

// Written into a freshly opened store (SystemKeys.cpp).
void synthesiseSystemKeys(Db &db);
// Enters serial devices not yet in the serial-port map (SerialMap.cpp).
LSTATUS scanSerialDevices(Db &db);

} // namespace telvane::registry::detail
