#pragma once
// The open-log table of the server process: every log, reachable by path and by
// id, so clients in any process share one file. Lock order: the table's lock
// before any log's lock.

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "MsgLog.h"

class CMsgLogTable {
public:
    explicit CMsgLogTable(LogStampSource stamp = CurrentLogStamp);
    ~CMsgLogTable();
    CMsgLogTable(const CMsgLogTable &) = delete;
    CMsgLogTable &operator=(const CMsgLogTable &) = delete;

    // The server process's table.
    static CMsgLogTable &Process();

    // Between Start and Stop lookups work; outside they find and create nothing.
    void Start();
    void Stop();

    CMsgLog *FindById(ULONG id);
    // The first log whose path names the same file, else a new closed log at the tail.
    CMsgLog *FindOrCreate(const std::string &path);

    // These add the caller's reference before the table's lock is left.
    CMsgLog *AttachById(ULONG id);
    CMsgLog *AttachByPath(const std::string &path);
    // A log other than `except` that holds `path`, or null; never creates one.
    CMsgLog *AttachHolder(const std::string &path, const CMsgLog *except);
    // Drops a reference; the last one closes the file and removes the log.
    void Release(CMsgLog *log);

    std::size_t Count();
    // Writes what every log has gathered of one-way entries.
    void WriteBatches();

private:
    CMsgLog *findByIdLocked(ULONG id);
    CMsgLog *findByPathLocked(const std::string &path, const CMsgLog *except);

    const LogStampSource m_stamp;
    std::mutex m_lock;
    bool m_active = false;
    ULONG m_nextId = 1;
    std::list<std::unique_ptr<CMsgLog>> m_logs;
};
