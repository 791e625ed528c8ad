/*
 * Keeps the registry's key tree in one SQLite file and runs every registry call against it under a
 * single process-wide lock. withStore, withWrite and inTransaction each take that lock and go
 * through openedStore. On the first call, openStore locates the file from the environment and
 * makes its folders and a 0600 file when missing, refusing one that is not private. It then opens
 * one WAL connection, creates the schema and records the owning pid, so a forked child opens its
 * own connection. Db caches prepared statements per connection. The thread-local t_transaction
 * lets calls nested inside inTransaction reuse the open transaction without taking the lock again.
 */
#include "registry/Store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "file/PrivateFile.h"

namespace telvane::registry::detail {
namespace {

// Used both as SQLite's busy timeout and as the limit enterWalMode waits for the WAL switch.
constexpr int kBusyTimeoutMs = 10000;

LSTATUS fromSqlite(int rc)
{
    // Extended result codes keep the primary code in the low byte, so SQLITE_IOERR_WRITE (778)
    // masks to SQLITE_IOERR (10) and maps to ERROR_CANTWRITE.
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_SHARING_VIOLATION;
    case SQLITE_IOERR:
        return ERROR_CANTWRITE;
    default:
        return ERROR_CANTREAD;
    }
}

LSTATUS fromErrno(int e)
{
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
        return ERROR_DISK_FULL;
    default:
        return ERROR_CANTOPEN;
    }
}

// Resets a cached statement when the call that used it is done.
class Stmt {
public:
    explicit Stmt(sqlite3_stmt *s) : m_s(s) {}
    // Resetting returns the cached statement to the start for its next user, and clearing drops
    // bindings that point at caller memory bound with SQLITE_STATIC.
    ~Stmt()
    {
        if (m_s) {
            sqlite3_reset(m_s);
            sqlite3_clear_bindings(m_s);
        }
    }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    explicit operator bool() const { return m_s != nullptr; }
    sqlite3_stmt *get() const { return m_s; }

    void bind(int i, KeyId v) { sqlite3_bind_int64(m_s, i, v); }
    // SQLITE_STATIC means SQLite does not copy the text, so the bound string must stay alive until
    // the statement has been stepped.
    void bind(int i, std::string_view text)
    {
        // A null pointer would bind NULL instead of the empty text.
        sqlite3_bind_text(m_s, i, text.empty() ? "" : text.data(), int(text.size()), SQLITE_STATIC);
    }
    // A zero-size blob still gets a non-null pointer, so it binds an empty blob rather than NULL,
    // which vals.data (NOT NULL) would refuse.
    void bindBlob(int i, const BYTE *data, size_t size)
    {
        static const BYTE empty = 0;
        sqlite3_bind_blob64(m_s, i, size ? data : &empty, size, SQLITE_STATIC);
    }
    int step() { return sqlite3_step(m_s); }
    KeyId int64(int col) const { return sqlite3_column_int64(m_s, col); }
    // The column is read as a blob, so the exact bytes come back, embedded zeros included; a NULL
    // or empty column gives "".
    std::string text(int col) const
    {
        const void *p = sqlite3_column_blob(m_s, col);
        int n = sqlite3_column_bytes(m_s, col);
        return p ? std::string(static_cast<const char *>(p), size_t(n)) : std::string();
    }

private:
    sqlite3_stmt *m_s;
};

// Steps a statement that returns no rows.
LSTATUS run(Stmt &s)
{
    if (!s)
        return ERROR_CANTREAD;
    int rc = s.step();
    // A row counts as success, so a statement that happens to return rows is not reported as a
    // failure.
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : fromSqlite(rc);
}

// Steps a statement expected to return one row: ERROR_FILE_NOT_FOUND when it returns none.
LSTATUS row(Stmt &s)
{
    if (!s)
        return ERROR_CANTREAD;
    int rc = s.step();
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : fromSqlite(rc);
}

// The views point into subKey, so it must outlive the result; "\\Soft\\\\X\\" gives "Soft" and
// "X", and a null or all-backslash path gives no parts, which leaves callers at their starting
// key.
std::vector<std::string_view> splitPath(const char *subKey)
{
    std::vector<std::string_view> parts;
    if (!subKey)
        return parts;
    std::string_view rest(subKey);
    while (!rest.empty()) {
        size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        if (!part.empty())
            parts.push_back(part);
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return parts;
}

// UNIQUE(parent, fold) makes sibling names unique regardless of ASCII case. AUTOINCREMENT keeps
// deleted ids from being handed out again. The three roots have fixed ids 1 to 3 under parent 0,
// and INSERT OR IGNORE leaves them as they are on later opens.
const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(key, fold)) WITHOUT ROWID;
INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES
    (1, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root'),
    (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),
    (3, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine');
PRAGMA user_version = 1;
)sql";

struct StoreState {
    std::mutex mutex;
    std::unique_ptr<Db> db;
    sqlite3 *connection = nullptr;
    // The pid that opened db and connection; openedStore compares it to getpid() to spot a forked
    // child.
    pid_t owner = 0;
    std::string problem; // why the last open failed, for the user
    // Connections inherited through fork(); closing them would disturb the parent's.
    std::vector<std::unique_ptr<Db>> inherited;
};

// The transaction this thread runs through inTransaction; it holds the store lock meanwhile.
// Static TLS: a dynamic block of a library unloaded with a component trips LeakSanitizer.
[[gnu::tls_model("initial-exec")]] thread_local Db *t_transaction = nullptr;

StoreState &state()
{
    // Never destroyed: static destructors elsewhere may still read settings.
    static StoreState *s = new StoreState;
    return *s;
}

// Why the store cannot be used, as the user reads it (StoreProblem.cpp).
LSTATUS refuse(StoreState &s, LSTATUS r, const std::string &why)
{
    // Only records the text; openStore passes ERROR_SUCCESS here when it returns its own status
    // afterwards.
    s.problem = storeProblemText(storePathFromEnvironment(), why);
    return r;
}

LSTATUS refuseErrno(StoreState &s, StoreFault fault, const std::string &what, int e = errno)
{
    return refuse(s, fromErrno(e), storeFaultText(fault, what, std::strerror(e)));
}

// "registry.db" gives ".", "/x.db" gives "/", and "/a/b/c.db" gives "/a/b".
std::string folderOf(const std::string &file)
{
    const std::size_t cut = file.find_last_of('/');
    return cut == std::string::npos ? "." : cut == 0 ? "/" : file.substr(0, cut);
}

// The search starts at index 1, so a leading '/' yields no empty folder; for "/h/u/r.db" it makes
// "/h" then "/h/u", each 0700 when new, tolerating existing ones, and never the file itself.
LSTATUS makeFolders(StoreState &s, const std::string &file)
{
    size_t pos = 0;
    while ((pos = file.find('/', pos + 1)) != std::string::npos) {
        std::string dir = file.substr(0, pos);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return refuseErrno(s, StoreFault::FolderNotMade, dir);
    }
    return ERROR_SUCCESS;
}

// Refuses a store another user owns (root would run their commands) or others may open,
// leaving the file as it is.
LSTATUS checkFile(StoreState &s, const struct stat &st)
{
    const file::Privacy p = file::checkPrivate(st, file::FileKind::File, file::kOthersMayNotUse);
    char detail[32];
    switch (p.verdict) {
    case file::Privacy::Ours:
        return ERROR_SUCCESS;
    case file::Privacy::Foreign:
        std::snprintf(detail, sizeof detail, "%u", unsigned(p.owner));
        return refuse(s, ERROR_ACCESS_DENIED, storeFaultText(StoreFault::Foreign, "", detail));
    case file::Privacy::Shared:
        std::snprintf(detail, sizeof detail, "%04o", unsigned(p.mode));
        return refuse(s, ERROR_ACCESS_DENIED, storeFaultText(StoreFault::Shared, "", detail));
    // A path that vanished between stat and check, or is not a regular file, falls through to
    // NotAFile.
    case file::Privacy::Missing:
    case file::Privacy::WrongKind:
        break;
    }
    return refuse(s, ERROR_ACCESS_DENIED, storeFaultText(StoreFault::NotAFile));
}

// Creates the file 0600 when it is missing and refuses one that is not ours alone.
LSTATUS prepareFile(StoreState &s, const std::string &path)
{
    if (LSTATUS r = makeFolders(s, path))
        return r;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return checkFile(s, st);
    if (errno != ENOENT)
        return refuseErrno(s, StoreFault::NotReached, "");
    // O_EXCL fails if the file appeared meanwhile, and O_NOFOLLOW refuses a symbolic link as the
    // last component.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600); // whatever the umask
        close(fd);
        return ERROR_SUCCESS;
    }
    const int e = errno;
    if (e == EEXIST) {
        // Another process created it a moment ago.
        if (stat(path.c_str(), &st) != 0)
            return refuseErrno(s, StoreFault::NotReached, "");
        return checkFile(s, st);
    }
    const std::string folder = folderOf(path);
    // Names the folder only when it is really not writable; otherwise the system's reason is
    // reported.
    if ((e == EACCES || e == EROFS) && access(folder.c_str(), W_OK) != 0)
        return refuse(s, fromErrno(e), storeFaultText(StoreFault::FolderReadOnly, folder));
    return refuseErrno(s, StoreFault::NotCreated, "", e);
}

// What SQLite found wrong with a store it could not open; a file or folder that cannot be
// written is named as such, since SQLite only says that it cannot open or write.
std::string sqliteFault(LSTATUS r, sqlite3 *conn, const std::string &path)
{
    const int rc = sqlite3_errcode(conn) & 0xFF;
    if (r == ERROR_SHARING_VIOLATION || rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        return storeFaultText(StoreFault::Busy);
    if (r == ERROR_REGISTRY_CORRUPT || rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT)
        return storeFaultText(StoreFault::NotAStore);
    if (r == ERROR_DISK_FULL || rc == SQLITE_FULL)
        return storeFaultText(StoreFault::DiskFull);
    // Busy, damaged and full are recognised from the codes first; only then are the folder and the
    // file probed, because SQLite reports those cases just as a failure to open or write.
    const std::string folder = folderOf(path);
    if (access(folder.c_str(), W_OK) != 0)
        return storeFaultText(StoreFault::FolderReadOnly, folder);
    if (access(path.c_str(), W_OK) != 0)
        return storeFaultText(StoreFault::FileReadOnly);
    return storeFaultText(StoreFault::NotOpened, "", sqlite3_errmsg(conn));
}

// A fresh store is switched to WAL by taking the write lock from inside a read transaction,
// where SQLite answers busy at once rather than call the busy handler (waiting there could
// deadlock). When several processes meet a fresh store together, all but one are refused
// that way: wait for the one that switches, as long as the busy time-out would.
LSTATUS enterWalMode(sqlite3 *conn)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    // Waits 1, 2, 4 … 32 ms and then 50 ms between tries; after the time-out the last busy result
    // maps to ERROR_SHARING_VIOLATION.
    for (int delayMs = 1;; delayMs = std::min(2 * delayMs, 50)) {
        int rc = sqlite3_exec(conn, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        bool busy = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
        if (!busy || std::chrono::steady_clock::now() >= until)
            return fromSqlite(rc);
        sqlite3_sleep(delayMs);
    }
}

// Closing the store folds its WAL back into the file when no other process has it open,
// so that registry.db alone holds everything once its programs have ended.
void closeStoreAtExit()
{
    StoreState &s = state();
    // Busy means a call is running, or fork() copied a lock that no thread here will release:
    // leave the store open, as it was before.
    std::unique_lock lock(s.mutex, std::try_to_lock);
    // Also skipped in a forked child, whose inherited connection belongs to the parent.
    if (!lock || !s.db || s.owner != getpid())
        return;
    // The Db is destroyed before sqlite3_close because its cached statements must be finalized for
    // the close to succeed.
    s.db->checkpoint();
    s.db.reset();
    sqlite3_close(s.connection);
    s.connection = nullptr;
}

LSTATUS openStore(StoreState &s)
{
    std::string path = storePathFromEnvironment();
    if (path.empty())
        return refuse(s, ERROR_CANTOPEN, storeFaultText(StoreFault::NoPlace));
    if (LSTATUS r = prepareFile(s, path))
        return r;
    sqlite3 *conn = nullptr;
    // NOMUTEX leaves the connection unserialised; every use goes through s.mutex instead.
    int rc =
        sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The text is built while conn still holds SQLite's error code, which the close below
        // would discard.
        refuse(s, ERROR_SUCCESS, sqliteFault(fromSqlite(rc), conn, path));
        sqlite3_close(conn);
        return fromSqlite(rc);
    }
    sqlite3_busy_timeout(conn, kBusyTimeoutMs);
    auto db = std::make_unique<Db>(conn);
    LSTATUS r = enterWalMode(conn);
    if (r == ERROR_SUCCESS)
        r = db->exec("PRAGMA synchronous=NORMAL");
    if (r == ERROR_SUCCESS)
        r = writeTransaction(*db, [](Db &d) { return d.exec(kSchema); });
    if (r != ERROR_SUCCESS) {
        refuse(s, r, sqliteFault(r, conn, path));
        db.reset();
        sqlite3_close(conn);
        return r;
    }
    s.problem.clear();
    s.connection = conn;
    s.db = std::move(db);
    s.owner = getpid();
    // Registered once per process, although a forked child can open the store again.
    static std::once_flag closing;
    std::call_once(closing, [] { std::atexit(closeStoreAtExit); });
    // Runs after s.db is set and still under the lock, on the freshly opened connection.
    synthesiseSystemKeys(*s.db);
    return ERROR_SUCCESS;
}

} // namespace

// Only A–Z are lowered; other bytes, including UTF-8 sequences, are kept, so "HKEY_Local" folds to
// "hkey_local" but non-ASCII letters keep their case.
std::string fold(std::string_view name)
{
    std::string out(name);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Only finalizes statements; the connection itself is closed by whoever opened it.
Db::~Db()
{
    for (auto &[sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
}

// Statements are prepared once per connection and kept for its lifetime with
// SQLITE_PREPARE_PERSISTENT.
sqlite3_stmt *Db::prepare(const char *sql)
{
    // Compares pointers, not text: a hit needs the same literal, so each query text here is one
    // cached statement.
    for (auto &[text, stmt] : m_statements)
        if (text == sql)
            return stmt;
    sqlite3_stmt *stmt = nullptr;
    // A failed prepare is not cached, so the next call tries again.
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    m_statements.emplace_back(sql, stmt);
    return stmt;
}

LSTATUS Db::exec(const char *sql)
{
    return fromSqlite(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

LSTATUS Db::keyExists(KeyId id, bool &exists)
{
    Stmt s(prepare("SELECT 1 FROM keys WHERE id = ?1"));
    if (!s)
        return ERROR_CANTREAD;
    s.bind(1, id);
    LSTATUS r = row(s);
    exists = r == ERROR_SUCCESS;
    // A missing key is not an error here: exists becomes false and the call succeeds.
    return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
}

LSTATUS Db::child(KeyId parent, std::string_view name, KeyId &id)
{
    Stmt s(prepare("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2"));
    if (!s)
        return ERROR_CANTREAD;
    std::string folded = fold(name);
    s.bind(1, parent);
    s.bind(2, folded);
    LSTATUS r = row(s);
    if (r == ERROR_SUCCESS)
        id = s.int64(0);
    return r;
}

LSTATUS Db::addChild(KeyId parent, std::string_view name, KeyId &id)
{
    Stmt s(prepare("INSERT INTO keys(parent, name, fold) VALUES (?1, ?2, ?3)"));
    if (!s)
        return ERROR_CANTWRITE;
    std::string folded = fold(name);
    s.bind(1, parent);
    s.bind(2, name);
    s.bind(3, folded);
    // A name that folds like an existing sibling breaks UNIQUE(parent, fold); the constraint error
    // goes through fromSqlite like any other.
    LSTATUS r = run(s);
    if (r == ERROR_SUCCESS)
        id = sqlite3_last_insert_rowid(m_db);
    return r;
}

LSTATUS Db::hasChildren(KeyId id, bool &any)
{
    Stmt s(prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
    if (!s)
        return ERROR_CANTREAD;
    s.bind(1, id);
    LSTATUS r = row(s);
    any = r == ERROR_SUCCESS;
    return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
}

// Values go first, then the key row; children are not checked, so callers delete or refuse them
// beforehand.
LSTATUS Db::deleteKey(KeyId id)
{
    Stmt values(prepare("DELETE FROM vals WHERE key = ?1"));
    if (!values)
        return ERROR_CANTWRITE;
    values.bind(1, id);
    if (LSTATUS r = run(values))
        return r;
    Stmt key(prepare("DELETE FROM keys WHERE id = ?1"));
    if (!key)
        return ERROR_CANTWRITE;
    key.bind(1, id);
    return run(key);
}

LSTATUS Db::deleteBelow(KeyId id)
{
    // This CTE starts from id itself, so its values go too, while the key query below starts from
    // its children and leaves id in place.
    Stmt values(prepare(R"sql(
        WITH RECURSIVE sub(id) AS (
            SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)
        DELETE FROM vals WHERE key IN (SELECT id FROM sub))sql"));
    if (!values)
        return ERROR_CANTWRITE;
    values.bind(1, id);
    if (LSTATUS r = run(values))
        return r;
    Stmt keys(prepare(R"sql(
        WITH RECURSIVE sub(id) AS (
            SELECT id FROM keys WHERE parent = ?1
            UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)
        DELETE FROM keys WHERE id IN (SELECT id FROM sub))sql"));
    if (!keys)
        return ERROR_CANTWRITE;
    keys.bind(1, id);
    return run(keys);
}

LSTATUS Db::childAt(KeyId parent, DWORD index, std::string &name)
{
    // Each index reruns the query in folded order, so enumerating n children reads O(n²) rows; an
    // index past the end gives ERROR_NO_MORE_ITEMS.
    Stmt s(prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2"));
    if (!s)
        return ERROR_CANTREAD;
    s.bind(1, parent);
    s.bind(2, KeyId(index));
    LSTATUS r = row(s);
    if (r == ERROR_SUCCESS)
        name = s.text(0);
    return r == ERROR_FILE_NOT_FOUND ? ERROR_NO_MORE_ITEMS : r;
}

LSTATUS Db::info(KeyId key, KeyInfo &info)
{
    // Casting to BLOB makes length count bytes rather than characters, and coalesce turns the NULL
    // max of an empty key into 0.
    Stmt keys(prepare("SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) "
                      "FROM keys WHERE parent = ?1"));
    if (!keys)
        return ERROR_CANTREAD;
    keys.bind(1, key);
    // Aggregates always return one row, so row() only fails here on a SQLite error.
    if (LSTATUS r = row(keys))
        return r;
    info.subKeys = DWORD(keys.int64(0));
    info.maxSubKeyLen = DWORD(keys.int64(1));
    Stmt values(prepare("SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), "
                        "coalesce(max(length(data)), 0) FROM vals WHERE key = ?1"));
    if (!values)
        return ERROR_CANTREAD;
    values.bind(1, key);
    if (LSTATUS r = row(values))
        return r;
    info.values = DWORD(values.int64(0));
    info.maxValueNameLen = DWORD(values.int64(1));
    info.maxValueLen = DWORD(values.int64(2));
    return ERROR_SUCCESS;
}

// The name returned keeps its stored case, which may differ from the one asked for.
LSTATUS Db::value(KeyId key, std::string_view name, Value &v)
{
    Stmt s(prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2"));
    if (!s)
        return ERROR_CANTREAD;
    std::string folded = fold(name);
    s.bind(1, key);
    s.bind(2, folded);
    LSTATUS r = row(s);
    if (r == ERROR_SUCCESS) {
        v.name = s.text(0);
        v.type = DWORD(s.int64(1));
        v.data = s.text(2);
    }
    return r;
}

LSTATUS Db::valueAt(KeyId key, DWORD index, Value &v)
{
    Stmt s(prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold "
                   "LIMIT 1 OFFSET ?2"));
    if (!s)
        return ERROR_CANTREAD;
    s.bind(1, key);
    s.bind(2, KeyId(index));
    LSTATUS r = row(s);
    if (r == ERROR_SUCCESS) {
        v.name = s.text(0);
        v.type = DWORD(s.int64(1));
        v.data = s.text(2);
    }
    return r == ERROR_FILE_NOT_FOUND ? ERROR_NO_MORE_ITEMS : r;
}

LSTATUS Db::values(KeyId key, std::vector<Value> &out)
{
    Stmt s(prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold"));
    if (!s)
        return ERROR_CANTREAD;
    s.bind(1, key);
    // Cleared first, so on a failing step out holds the rows read so far.
    out.clear();
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        out.push_back(Value{s.text(0), DWORD(s.int64(1)), s.text(2)});
    return rc == SQLITE_DONE ? ERROR_SUCCESS : fromSqlite(rc);
}

LSTATUS Db::setValue(KeyId key, std::string_view name, DWORD type, const BYTE *data, size_t size)
{
    // The name keeps the case it was first written with.
    Stmt s(prepare("INSERT INTO vals(key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, "
                   "data = excluded.data"));
    if (!s)
        return ERROR_CANTWRITE;
    std::string folded = fold(name);
    s.bind(1, key);
    s.bind(2, name);
    s.bind(3, folded);
    s.bind(4, KeyId(type));
    // Type and data are replaced on conflict, but the stored name is not.
    s.bindBlob(5, data, size);
    return run(s);
}

LSTATUS Db::deleteValue(KeyId key, std::string_view name)
{
    Stmt s(prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2"));
    if (!s)
        return ERROR_CANTWRITE;
    std::string folded = fold(name);
    s.bind(1, key);
    s.bind(2, folded);
    if (LSTATUS r = run(s))
        return r;
    // sqlite3_changes counts the rows the last statement deleted, so zero means no value matched.
    return sqlite3_changes(m_db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS Db::checkpoint()
{
    // Inside a transaction there is nothing committed to fold back yet.
    if (!sqlite3_get_autocommit(m_db))
        return ERROR_SUCCESS;
    int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // A passive checkpoint never waits; being busy just leaves the WAL for a later one.
    return rc == SQLITE_BUSY ? ERROR_SUCCESS : fromSqlite(rc);
}

namespace {

// Opens the store unless it is open; why it cannot be is kept in s.problem.
LSTATUS openedStore(StoreState &s)
{
    // In a forked child the inherited Db is parked, never finalized or closed, and a connection of
    // its own is opened.
    if (s.db && s.owner != getpid()) {
        s.inherited.push_back(std::move(s.db));
        s.connection = nullptr;
    }
    if (s.db)
        return ERROR_SUCCESS;
    return openStore(s);
}

} // namespace

LSTATUS withStore(const std::function<LSTATUS(Db &)> &fn)
{
    // Inside inTransaction this thread already holds s.mutex; std::mutex is not recursive, so
    // locking again would deadlock.
    if (t_transaction)
        return fn(*t_transaction);
    StoreState &s = state();
    std::lock_guard lock(s.mutex);
    if (LSTATUS r = openedStore(s))
        return r;
    return fn(*s.db);
}

std::string currentStoreProblem()
{
    StoreState &s = state();
    std::lock_guard lock(s.mutex);
    // Tries to open the store, so an earlier failure is retried and its text refreshed.
    return openedStore(s) == ERROR_SUCCESS ? std::string() : s.problem;
}

std::string lastStoreProblem()
{
    // Inside a transaction the store is open, and s.mutex is held by this thread.
    if (t_transaction)
        return {};
    StoreState &s = state();
    std::lock_guard lock(s.mutex);
    return s.db ? std::string() : s.problem;
}

LSTATUS writeTransaction(Db &db, const std::function<LSTATUS(Db &)> &fn)
{
    // A nested call gets a savepoint: ROLLBACK TO undoes only its changes but keeps the savepoint,
    // so RELEASE is still needed in both outcomes.
    if (t_transaction) {
        // One call inside a caller's transaction: undone alone when it fails part way.
        if (LSTATUS r = db.exec("SAVEPOINT call"))
            return r;
        LSTATUS r = fn(db);
        if (r != ERROR_SUCCESS)
            db.exec("ROLLBACK TO call");
        LSTATUS released = db.exec("RELEASE call");
        return r != ERROR_SUCCESS ? r : released;
    }
    if (LSTATUS r = db.exec("BEGIN IMMEDIATE"))
        return r == ERROR_CANTREAD ? ERROR_CANTWRITE : r;
    LSTATUS r = fn(db);
    if (r == ERROR_SUCCESS)
        r = db.exec("COMMIT");
    // Also covers a failed COMMIT, so the connection never stays inside an open transaction.
    if (r != ERROR_SUCCESS)
        db.exec("ROLLBACK");
    return r;
}

LSTATUS withWrite(const std::function<LSTATUS(Db &)> &fn)
{
    return withStore([&](Db &db) { return writeTransaction(db, fn); });
}

} // namespace telvane::registry::detail

// Runs fn with the store locked and one write transaction open, so every registry call fn makes
// lands in it, and all are committed or rolled back together.
LSTATUS telvane::registry::inTransaction(const std::function<LSTATUS()> &fn)
{
    using namespace detail;
    if (t_transaction)
        return fn();
    StoreState &s = state();
    std::lock_guard lock(s.mutex);
    if (LSTATUS r = openedStore(s))
        return r;
    LSTATUS r = writeTransaction(*s.db, [&](Db &db) {
        // Clears t_transaction when fn returns or throws, before COMMIT or ROLLBACK runs.
        struct Current {
            explicit Current(Db &db) { t_transaction = &db; }
            ~Current() { t_transaction = nullptr; }
            Current(const Current &) = delete;
            Current &operator=(const Current &) = delete;
        } current(db);
        return fn();
    });
    // Folds the WAL back after each committed group while the lock is still held.
    if (r == ERROR_SUCCESS)
        s.db->checkpoint();
    return r;
}

namespace telvane::registry::detail {

std::string storePathFromEnvironment()
{
    auto env = [](const char *name) -> std::string {
        const char *v = std::getenv(name);
        return v ? v : "";
    };
    // Taken as given, even when relative; a relative XDG_CONFIG_HOME is ignored, so HOME=/home/u
    // gives "/home/u/.config/telvane/registry.db".
    std::string path = env("TELVANE_REGISTRY");
    if (!path.empty())
        return path;
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        std::string home = env("HOME");
        if (home.empty())
            return "";
        config = home + "/.config";
    }
    return config + "/telvane/registry.db";
}

// Stops at the first missing level with ERROR_FILE_NOT_FOUND and leaves id untouched; an empty
// path resolves to from.
LSTATUS resolvePath(Db &db, KeyId from, const char *subKey, KeyId &id)
{
    KeyId at = from;
    for (std::string_view part : splitPath(subKey))
        if (LSTATUS r = db.child(at, part, at))
            return r;
    id = at;
    return ERROR_SUCCESS;
}

// Existing levels are reused and missing ones added; created is true if any level was added.
LSTATUS createPath(Db &db, KeyId from, const char *subKey, KeyId &id, bool &created)
{
    KeyId at = from;
    created = false;
    for (std::string_view part : splitPath(subKey)) {
        KeyId next = 0;
        LSTATUS r = db.child(at, part, next);
        if (r == ERROR_FILE_NOT_FOUND) {
            // Levels added before a later failure stay unless the enclosing transaction is rolled
            // back.
            r = db.addChild(at, part, next);
            created = true;
        }
        if (r != ERROR_SUCCESS)
            return r;
        at = next;
    }
    id = at;
    return ERROR_SUCCESS;
}

} // namespace telvane::registry::detail
