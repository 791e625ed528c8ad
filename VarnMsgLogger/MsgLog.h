#pragma once
// One open debug log of the server: the file, its path, the size limit and the
// started flag. Every operation holds the log's lock, so entries never interleave.

#include <cstdio>
#include <mutex>
#include <string>

#include "com/Types.h"
#include "LogStamp.h"

enum class LogWrite {
    Written,
    Refused,      // closed or stopped: nothing written
    EmptyMessage, // the header line went out, the empty text did not
    Failed,       // the file refused the bytes (disk full, I/O error)
};

class CMsgLog {
public:
    CMsgLog(ULONG id, LogStampSource stamp);
    ~CMsgLog();
    CMsgLog(const CMsgLog &) = delete;
    CMsgLog &operator=(const CMsgLog &) = delete;

    // A new file is the user's alone (0600); a link at the path is refused (ELOOP).
    bool Open(const std::string &path);
    // Modes that open for writing only: "w" or "a", then any of "b", "t", "+".
    bool OpenMode(const std::string &path, const std::string &mode);
    // Why the last open or reset failed: its errno, EINVAL for a mode or path refused.
    int OpenError();
    bool Close();
    bool Reset();
    bool IsOpen();
    bool Start();
    bool Stop();
    bool IsStarted();
    bool SetMaxSizeMB(ULONG mb);
    ULONG GetMaxSizeMB();
    std::string GetPath();
    ULONG GetId() const { return m_id; }
    ULONGLONG GetBytesWritten();
    // Whether the stored path names the same file as `path`.
    bool HasPath(const std::string &path);

    LogWrite WriteMessage(const std::string &message);
    LogWrite WriteFormatted(const std::string &message);
    // Writes the one-way entries gathered so far (see com/OneWayCalls.h).
    void WriteBatch();

private:
    friend class CMsgLogTable;

    static constexpr std::size_t kBatchBytes = 64 * 1024;

    void closeFile();
    void appendForFile(std::string &out, const char *data, std::size_t size) const;
    bool writeOut(const char *data, std::size_t size);
    bool writeRaw(const std::string &bytes);
    void writeBatch();
    // Writes (or gathers) one entry; `counted` bytes of it count for the size rule.
    LogWrite write(const char *data, std::size_t size, std::size_t counted, LogWrite done);
    void applySizeRule();

    const ULONG m_id;
    const LogStampSource m_stamp;
    std::recursive_mutex m_lock;
    std::FILE *m_file = nullptr;
    bool m_textMode = true;
    std::string m_path;
    int m_openError = 0;
    ULONGLONG m_bytesWritten = 0;
    ULONG m_maxSizeMB = 1;
    bool m_started = false;
    LONG m_refs = 0; // guarded by the table's lock
    // Buffers of the write in progress, kept for their room.
    std::string m_entry;
    std::string m_crlf;
    std::string m_batch; // one-way entries not yet written, as they go into the file
};
