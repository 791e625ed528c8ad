/*
 * CMsgLog owns one log file. OpenMode parses a write mode, opens the file without following links,
 * owner-only and unbuffered. WriteMessage and WriteFormatted hand their entries to write, which
 * either batches them during a one-way run or writes them at once, counts the bytes and restarts
 * the file once it passes the size limit. Public methods take m_lock. Reset and Open take it again
 * when applySizeRule runs under it. The private helpers expect the lock to be held already.
 */
#include "MsgLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "com/OneWayCalls.h"
#include "SameFile.h"

namespace {

struct CrtMode {
    int flags;
    const char *fdopenMode;
    bool text;
};

// Only modes that write: a read mode would leave a log that drops every entry.
std::optional<CrtMode> parseMode(const std::string &mode)
{
    // The mode must start with w or a, followed by at most one of b or t and at most one +, in any
    // order. "ab+" gives O_RDWR|O_CREAT|O_APPEND, "a+" and binary; "wt" gives
    // O_WRONLY|O_CREAT|O_TRUNC, "w" and text. With neither b nor t the mode is text.
    if (mode.empty() || (mode[0] != 'w' && mode[0] != 'a'))
        return std::nullopt;
    bool binary = false, text = false, plus = false;
    for (std::size_t i = 1; i < mode.size(); ++i) {
        switch (mode[i]) {
        case 'b':
            if (binary || text)
                return std::nullopt;
            binary = true;
            break;
        case 't':
            if (binary || text)
                return std::nullopt;
            text = true;
            break;
        case '+':
            if (plus)
                return std::nullopt;
            plus = true;
            break;
        default:
            return std::nullopt;
        }
    }
    const bool append = mode[0] == 'a';
    CrtMode m;
    m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | (append ? O_APPEND : O_TRUNC);
    m.fdopenMode = append ? (plus ? "a+" : "a") : (plus ? "w+" : "w");
    m.text = !binary;
    return m;
}

// The log holds paths, port settings and register values: it is the user's alone, and a
// link planted at its name is refused rather than followed.
std::FILE *openLogFile(const std::string &path, const CrtMode &mode)
{
    // The 0600 mode applies only when the file is created.
    int fd = ::open(path.c_str(), mode.flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE *f = ::fdopen(fd, mode.fdopenMode);
    if (!f) {
        // errno is saved across close so the caller sees the error from fdopen.
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

constexpr double kBytesPerMB = 1048576.0;

} // namespace

CMsgLog::CMsgLog(ULONG id, LogStampSource stamp)
    : m_id(id), m_stamp(stamp ? stamp : CurrentLogStamp)
{
}

CMsgLog::~CMsgLog()
{
    closeFile();
}

void CMsgLog::closeFile()
{
    // Pending batched entries reach the file before it closes.
    writeBatch();
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

bool CMsgLog::Open(const std::string &path)
{
    return OpenMode(path, "w");
}

bool CMsgLog::OpenMode(const std::string &path, const std::string &mode)
{
    std::lock_guard lock(m_lock);
    // Opening the file already open succeeds without touching it: no truncation, and the mode and
    // byte count are kept.
    if (m_file && PathsNameSameFile(m_path, path))
        return true;
    closeFile();
    m_bytesWritten = 0;
    m_started = false;
    m_openError = 0;
    auto crt = parseMode(mode);
    // A path with an embedded NUL is refused, since open would stop reading it at the NUL.
    if (!crt || path.empty() || path.find('\0') != std::string::npos) {
        m_openError = EINVAL;
        return false;
    }
    std::FILE *f = openLogFile(path, *crt);
    if (!f) {
        m_openError = errno;
        return false;
    }
    // The stream is unbuffered, so each write together with its fflush reaches the file at once.
    std::setvbuf(f, nullptr, _IONBF, 0);
    m_file = f;
    m_textMode = crt->text;
    m_path = path;
    m_started = true;
    return true;
}

int CMsgLog::OpenError()
{
    std::lock_guard lock(m_lock);
    return m_openError;
}

bool CMsgLog::Close()
{
    std::lock_guard lock(m_lock);
    closeFile();
    m_started = false;
    m_bytesWritten = 0;
    return true;
}

bool CMsgLog::Reset()
{
    std::lock_guard lock(m_lock);
    closeFile();
    m_started = false;
    m_bytesWritten = 0;
    // The file is reopened with "w", so it is truncated even if it was opened to append. An empty
    // path fails with EINVAL.
    return Open(m_path);
}

bool CMsgLog::IsOpen()
{
    std::lock_guard lock(m_lock);
    return m_file != nullptr;
}

bool CMsgLog::Start()
{
    std::lock_guard lock(m_lock);
    if (!m_file)
        return false;
    m_started = true;
    return true;
}

bool CMsgLog::Stop()
{
    std::lock_guard lock(m_lock);
    // Without a file this does nothing but still reports success.
    if (m_file)
        m_started = false;
    return true;
}

bool CMsgLog::IsStarted()
{
    std::lock_guard lock(m_lock);
    return m_file && m_started;
}

bool CMsgLog::SetMaxSizeMB(ULONG mb)
{
    if (mb == 0)
        return false;
    std::lock_guard lock(m_lock);
    m_maxSizeMB = mb;
    return true;
}

ULONG CMsgLog::GetMaxSizeMB()
{
    std::lock_guard lock(m_lock);
    return m_maxSizeMB;
}

std::string CMsgLog::GetPath()
{
    std::lock_guard lock(m_lock);
    return m_path;
}

ULONGLONG CMsgLog::GetBytesWritten()
{
    std::lock_guard lock(m_lock);
    return m_bytesWritten;
}

bool CMsgLog::HasPath(const std::string &path)
{
    std::lock_guard lock(m_lock);
    return PathsNameSameFile(m_path, path);
}

// Text mode stores every "\n" as CR LF, as peers reading the file expect.
void CMsgLog::appendForFile(std::string &out, const char *data, std::size_t size) const
{
    // Only "\n" is expanded: "a\nb" becomes "a\r\nb", and an existing "\r\n" becomes "\r\r\n".
    if (!m_textMode) {
        out.append(data, size);
        return;
    }
    for (const char *p = data, *end = data + size; p < end;) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        const char *stop = nl ? nl : end;
        out.append(p, std::size_t(stop - p));
        if (!nl)
            break;
        out += "\r\n";
        p = nl + 1;
    }
}

// The stream is unbuffered and the bytes go out in one write, so a failed write leaves
// nothing queued behind it.
bool CMsgLog::writeOut(const char *data, std::size_t size)
{
    m_crlf.clear();
    appendForFile(m_crlf, data, size);
    return writeRaw(m_crlf);
}

bool CMsgLog::writeRaw(const std::string &bytes)
{
    // Empty bytes count as written, but the flush and the error flag are still checked.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
    ok = std::fflush(m_file) == 0 && !std::ferror(m_file) && ok;
    if (!ok)
        std::clearerr(m_file); // let a later entry try again once there is room
    return ok;
}

// One-way entries that came together are written together, before anything else
// happens to the file.
void CMsgLog::writeBatch()
{
    if (m_batch.empty())
        return;
    // Without a file the batch is dropped.
    if (m_file)
        writeRaw(m_batch);
    m_batch.clear();
}

void CMsgLog::WriteBatch()
{
    std::lock_guard lock(m_lock);
    writeBatch();
}

LogWrite CMsgLog::write(const char *data, std::size_t size, std::size_t counted, LogWrite done)
{
    // During a one-way run the entry only joins m_batch, which goes out once it reaches
    // kBatchBytes. The call reports done without waiting for that write.
    if (telvane::com::OneWayRunActive()) {
        appendForFile(m_batch, data, size);
        if (m_batch.size() >= kBatchBytes)
            writeBatch();
    } else {
        writeBatch();
        if (!writeOut(data, size))
            return LogWrite::Failed;
    }
    // An EmptyMessage header is written but counts no bytes and does not trigger the size rule.
    if (done != LogWrite::Written)
        return done;
    m_bytesWritten += counted;
    // The entry that crosses the limit is written, then the file starts again without it.
    applySizeRule();
    return LogWrite::Written;
}

void CMsgLog::applySizeRule()
{
    // Example: with a 1 MB limit, 1048577 bytes gives about 1.000001 > 1 and resets the file;
    // exactly 1048576 does not.
    if (static_cast<double>(m_bytesWritten) / kBytesPerMB > static_cast<double>(m_maxSizeMB))
        Reset();
}

// The header line and the text go out in one write.
LogWrite CMsgLog::WriteMessage(const std::string &message)
{
    std::lock_guard lock(m_lock);
    if (!m_file || !m_started)
        return LogWrite::Refused;
    char header[96];
    // One byte of header is kept free for the newline added after the stamp.
    std::size_t headerLen = FormatLogStamp(header, sizeof header - 1, m_stamp(), true);
    header[headerLen++] = '\n';
    if (message.empty())
        return write(header, headerLen, 0, LogWrite::EmptyMessage);
    // Each entry ends with a blank line. "x" is sent as the header, "x\n\n", and "x\n" as the
    // header, "x\n\n".
    const char *terminator = message.back() == '\n' ? "\n" : "\n\n";
    std::string &text = m_entry;
    text.assign(header, headerLen);
    text += message;
    text += terminator;
    // The header is excluded from the count, so only the message and its terminator count toward
    // the size limit.
    return write(text.data(), text.size(), text.size() - headerLen, LogWrite::Written);
}

LogWrite CMsgLog::WriteFormatted(const std::string &message)
{
    std::lock_guard lock(m_lock);
    if (!m_file || !m_started)
        return LogWrite::Refused;
    // An empty formatted message succeeds with nothing written.
    if (message.empty())
        return LogWrite::Written;
    return write(message.data(), message.size(), message.size(), LogWrite::Written);
}
