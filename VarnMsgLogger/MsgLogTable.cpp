/*
 * Keeps the process's logs in a list the table owns and hands out raw pointers, which a per-log
 * reference count keeps alive. Every public call takes the table's mutex. Lookups go through the
 * two Locked helpers, which find nothing while the table is stopped. Attach calls raise a log's
 * count under that mutex. Release lowers it under the table's lock and then the log's own lock,
 * takes the log out of the list at zero, and destroys it only after the table's lock is dropped.
 */
#include "MsgLogTable.h"

CMsgLogTable::CMsgLogTable(LogStampSource stamp) : m_stamp(stamp) {}

CMsgLogTable::~CMsgLogTable() = default;

CMsgLogTable &CMsgLogTable::Process()
{
    // A function-local static, built once on the first call with the default stamp source and kept
    // for the rest of the process.
    static CMsgLogTable table;
    return table;
}

void CMsgLogTable::Start()
{
    std::lock_guard lock(m_lock);
    m_active = true;
}

void CMsgLogTable::Stop()
{
    std::lock_guard lock(m_lock);
    m_active = false;
}

CMsgLog *CMsgLogTable::findByIdLocked(ULONG id)
{
    if (!m_active)
        return nullptr;
    for (auto &log : m_logs)
        if (log->GetId() == id)
            return log.get();
    return nullptr;
}

CMsgLog *CMsgLogTable::findByPathLocked(const std::string &path, const CMsgLog *except)
{
    if (!m_active)
        return nullptr;
    for (auto &log : m_logs)
        if (log.get() != except && log->HasPath(path))
            return log.get();
    return nullptr;
}

CMsgLog *CMsgLogTable::FindById(ULONG id)
{
    std::lock_guard lock(m_lock);
    return findByIdLocked(id);
}

CMsgLog *CMsgLogTable::FindOrCreate(const std::string &path)
{
    std::lock_guard lock(m_lock);
    if (!m_active)
        return nullptr;
    if (CMsgLog *found = findByPathLocked(path, nullptr))
        return found;
    // Ids come from a counter that only grows, so a removed log's id is never handed out again.
    // Unlike the Attach calls, this adds no reference.
    m_logs.push_back(std::make_unique<CMsgLog>(m_nextId++, m_stamp));
    return m_logs.back().get();
}

CMsgLog *CMsgLogTable::AttachById(ULONG id)
{
    std::lock_guard lock(m_lock);
    CMsgLog *log = findByIdLocked(id);
    if (log)
        ++log->m_refs;
    return log;
}

CMsgLog *CMsgLogTable::AttachByPath(const std::string &path)
{
    std::lock_guard lock(m_lock);
    if (!m_active)
        return nullptr;
    CMsgLog *log = findByPathLocked(path, nullptr);
    if (!log) {
        m_logs.push_back(std::make_unique<CMsgLog>(m_nextId++, m_stamp));
        log = m_logs.back().get();
    }
    ++log->m_refs;
    return log;
}

CMsgLog *CMsgLogTable::AttachHolder(const std::string &path, const CMsgLog *except)
{
    std::lock_guard lock(m_lock);
    CMsgLog *log = findByPathLocked(path, except);
    if (log)
        ++log->m_refs;
    return log;
}

void CMsgLogTable::Release(CMsgLog *log)
{
    if (!log)
        return;
    std::unique_ptr<CMsgLog> doomed;
    {
        std::lock_guard lock(m_lock);
        {
            // Taken after the table's lock to keep the lock order. While the count stays above
            // zero another holder remains, so nothing is removed.
            std::lock_guard logLock(log->m_lock);
            if (--log->m_refs > 0)
                return;
        }
        for (auto it = m_logs.begin(); it != m_logs.end(); ++it) {
            if (it->get() == log) {
                doomed = std::move(*it);
                m_logs.erase(it);
                break;
            }
        }
    }
    // Out of the table and unreferenced: nobody can reach it while the file closes.
}

std::size_t CMsgLogTable::Count()
{
    std::lock_guard lock(m_lock);
    return m_logs.size();
}

void CMsgLogTable::WriteBatches()
{
    std::lock_guard lock(m_lock);
    for (auto &log : m_logs)
        log->WriteBatch();
}
