#pragma once
// One record per frame the simulator received, with what it did about it. Kept in memory
// for tests and, when a path is given, appended to a file as one line per frame:
//   seq=3 ms=152 framing=rtu unit=1 fc=3 check=ok result=reply faults=- note=-
//   request=010300000001840A reply=010302000079840A
// result: reply, exception:<code>, dropped, ignored (another unit), broadcast, none (a bad
// frame). check: ok, bad-checksum, malformed. unit and fc are -1 when unknown.

#include "Framing.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace telvane::sim {

struct RequestRecord {
    std::uint32_t seq = 0;
    std::uint32_t ms = 0; // since the simulator started
    Framing framing = Framing::Rtu;
    int unit = -1;
    int function = -1;
    std::string check;
    std::string result;
    std::string faults = "-";
    std::string note = "-";
    std::vector<std::uint8_t> request; // wire bytes
    std::vector<std::uint8_t> reply;   // wire bytes as sent (empty when none)

    std::string line() const;
};

class RequestLog {
public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog &) = delete;
    RequestLog &operator=(const RequestLog &) = delete;

    bool openFile(const std::string &path, std::string &error);
    void add(RequestRecord record);
    std::vector<RequestRecord> records() const;
    std::size_t size() const;
    void clear();
    // Waits until at least count records are held.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_added;
    std::vector<RequestRecord> m_records;
    std::FILE *m_file = nullptr;
};

} // namespace telvane::sim
