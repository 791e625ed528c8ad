/*
 * Collects the simulator's per-frame records in memory and, once openFile has succeeded, also
 * appends each one to that file as its line() text. One mutex guards the vector and the file
 * together, and add wakes waitFor through the condition variable.
 */
#include "RequestLog.h"

namespace telvane::sim {

std::string RequestRecord::line() const
{
    // Empty request or reply bytes print as "-", and an unknown unit or function prints as -1.
    std::string s = "seq=" + std::to_string(seq) + " ms=" + std::to_string(ms) +
                    " framing=" + (framing == Framing::Rtu ? "rtu" : "ascii") +
                    " unit=" + std::to_string(unit) + " fc=" + std::to_string(function) +
                    " check=" + check + " result=" + result + " faults=" + faults +
                    " note=" + note + " request=" + (request.empty() ? "-" : hexString(request)) +
                    " reply=" + (reply.empty() ? "-" : hexString(reply));
    return s;
}

RequestLog::~RequestLog()
{
    if (m_file)
        std::fclose(m_file);
}

bool RequestLog::openFile(const std::string &path, std::string &error)
{
    std::lock_guard lock(m_mutex);
    // The new file is opened before the old one is closed, so a failed open keeps logging to the
    // previous file; the trailing e asks glibc for close-on-exec.
    std::FILE *f = std::fopen(path.c_str(), "ae");
    if (!f) {
        error = "cannot open request log '" + path + "'";
        return false;
    }
    if (m_file)
        std::fclose(m_file);
    m_file = f;
    return true;
}

void RequestLog::add(RequestRecord record)
{
    std::lock_guard lock(m_mutex);
    if (m_file) {
        std::string line = record.line() + "\n";
        std::fwrite(line.data(), 1, line.size(), m_file);
        // Flushed after every record so the file stays current while the simulator runs.
        std::fflush(m_file);
    }
    m_records.push_back(std::move(record));
    m_added.notify_all();
}

std::vector<RequestRecord> RequestLog::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::size_t RequestLog::size() const
{
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

void RequestLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

bool RequestLog::waitFor(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_added.wait_for(lock, timeout, [&] { return m_records.size() >= count; });
}

} // namespace telvane::sim
