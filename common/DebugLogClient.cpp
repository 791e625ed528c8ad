/*
 * Sends debug-log entries to a logger server object. Connect or OpenMode creates the logger,
 * through the createLogger hook or CoCreateInstance, and attaches it to a log. The Append methods
 * add text to m_pending, and EndEntry hands the finished entry to Flush, which puts a thread id
 * and time stamp in front and sends it. One recursive mutex guards the logger and the pending
 * text. Each append keeps the hold it takes until EndEntry drops them all, so one thread owns an
 * entry from its first append to its end.
 */
#include "DebugLogClient.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "com/OneWayCalls.h"
#include "SameFile.h"
#include "StartHeader.h"
#include "SysInfo.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;

namespace {

constexpr DWORD kMarker = 0x4354454C;
constexpr int kEndFlush = 2;
constexpr int kEndDiscard = 1;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    // vsnprintf returns the full length even when it cuts the text, so the copy is capped at 63
    // characters; a negative result gives an empty string.
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n < 0 ? std::string()
                 : std::string(buf, std::min<std::size_t>(std::size_t(n), sizeof buf - 1));
}

// %d, %u, %ld and %lu print what to_chars prints, without printf's parsing.
template <class T> std::string decimal(T v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool endsWithNewline(const std::string &s)
{
    return !s.empty() && s.back() == '\n';
}

} // namespace

CDebugLogClient::CDebugLogClient(LogClientVariant variant, DebugLogHooks hooks)
    : m_variant(variant), m_hooks(std::move(hooks))
{
    if (!m_hooks.stamp)
        m_hooks.stamp = CurrentLogStamp;
    *static_cast<volatile DWORD *>(&m_marker) = kMarker;
}

CDebugLogClient::~CDebugLogClient()
{
    Disconnect();
    m_pending.clear();
    m_lockCount = 0;
    // Volatile, so the store survives the end of the object's lifetime.
    *static_cast<volatile DWORD *>(&m_marker) = 0;
}

bool CDebugLogClient::IsValid() const
{
    // The address test runs first, so the marker is read only through a this pointer inside the
    // user address range.
    return IsValidUserAddress(this) && *static_cast<const volatile DWORD *>(&m_marker) == kMarker;
}

// The downcast holds only because createLogger asked for IID_IMsgLogger2 in the full variant. The
// basic variant gets null, so callers test the result or check the variant first.
IMsgLogger2 *CDebugLogClient::logger2() const
{
    // The full variant asked the server for IMsgLogger2.
    return m_variant == LogClientVariant::Full ? static_cast<IMsgLogger2 *>(m_logger.get())
                                               : nullptr;
}

HRESULT CDebugLogClient::createLogger()
{
    const IID &iid = m_variant == LogClientVariant::Full ? IID_IMsgLogger2 : IID_IMsgLogger;
    void *pv = nullptr;
    HRESULT hr = m_hooks.createLogger
                     ? m_hooks.createLogger(iid, &pv)
                     : CoCreateInstance(CLSID_CoMsgLogger, nullptr, CLSCTX_LOCAL_SERVER, iid, &pv);
    // A call that reports success but returns no pointer counts as E_NOINTERFACE, so a success
    // always leaves a non-null m_logger.
    if (FAILED(hr) || !pv)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    if (m_variant == LogClientVariant::Full)
        m_logger = ComPtr<IMsgLogger>::adopt(static_cast<IMsgLogger2 *>(pv));
    else
        m_logger = ComPtr<IMsgLogger>::adopt(static_cast<IMsgLogger *>(pv));
    return S_OK;
}

bool CDebugLogClient::Connect(ULONG ulLogId)
{
    if (!IsValid())
        return false;
    std::lock_guard lock(m_entryLock);
    // When a log is already attached, this succeeds only if that log has the asked-for id;
    // GetLogId takes the recursive lock a second time.
    if (m_logger)
        return GetLogId() == ulLogId;
    if (FAILED(createLogger()))
        return false;
    m_pending.clear();
    if (FAILED(m_logger->Connect(ulLogId))) {
        m_logger = nullptr;
        return false;
    }
    return true;
}

bool CDebugLogClient::Open(const std::string &path, ULONG *pulLogId)
{
    return OpenMode(path, "w", pulLogId);
}

bool CDebugLogClient::OpenMode(const std::string &path, const std::string &mode, ULONG *pulLogId)
{
    // Only the full variant can open a file by path; basic clients can only Connect to a log by
    // id.
    if (!IsValid() || m_variant != LogClientVariant::Full || path.empty())
        return false;
    std::lock_guard lock(m_entryLock);
    // When a log is already attached, this succeeds if the open log's file is the same file as
    // path; no second log is opened and pulLogId is left unchanged.
    if (m_logger)
        return PathsNameSameFile(GetLogFileName(), path);
    if (FAILED(createLogger()))
        return false;
    m_pending.clear();
    ULONG id = 0;
    if (FAILED(logger2()->OpenMode(Bstr(path), Bstr(mode), &id))) {
        m_logger = nullptr;
        return false;
    }
    if (pulLogId)
        *pulLogId = id;
    // Each newly opened log starts with the header block, sent as a formatted message with the
    // current stamp's time and the server's size limit.
    logger2()->LogFormattedMessage(
        Bstr(FormatStartHeader(GetMaxLogFileSize_MB(), m_hooks.stamp().time)));
    return true;
}

// Entries go one way; one call that waits for its answer finds every entry sent
// before it written, so a component's entries are on disk once it has let go.
void CDebugLogClient::Disconnect()
{
    if (!IsValid())
        return;
    std::lock_guard lock(m_entryLock);
    if (m_logger) {
        ULONG id = 0;
        m_logger->GetLogId(&id);
    }
    m_logger = nullptr;
}

bool CDebugLogClient::Close()
{
    if (!IsValid())
        return false;
    std::lock_guard lock(m_entryLock);
    if (m_logger) {
        Bstr text("Log Closed");
        // The closing line follows the formatted setting, like a flushed entry, and goes out
        // before Close; without a logger, Close still reports true.
        if (m_formatted && logger2())
            logger2()->LogFormattedMessage(text);
        else
            m_logger->LogMessage(text);
        m_logger->Close();
        m_logger = nullptr;
    }
    return true;
}

bool CDebugLogClient::IsLogOpen()
{
    if (!IsValid())
        return false;
    std::lock_guard lock(m_entryLock);
    USHORT flag = 0;
    return m_logger && SUCCEEDED(m_logger->IsLogOpen(&flag)) && flag != 0;
}

ULONG CDebugLogClient::GetLogId()
{
    if (!IsValid())
        return 0;
    std::lock_guard lock(m_entryLock);
    ULONG id = 0;
    if (!m_logger || FAILED(m_logger->GetLogId(&id)))
        return 0;
    return id;
}

std::string CDebugLogClient::GetLogFileName()
{
    if (!IsValid())
        return {};
    std::lock_guard lock(m_entryLock);
    Bstr path;
    if (!m_logger || FAILED(m_logger->GetLogFileName(path.put())))
        return {};
    return path.utf8();
}

ULONG CDebugLogClient::GetMaxLogFileSize_MB()
{
    if (!IsValid())
        return 0;
    std::lock_guard lock(m_entryLock);
    ULONG mb = 0;
    if (!m_logger || FAILED(m_logger->GetMaxLogFileSize_MB(&mb)))
        return 0;
    return mb;
}

bool CDebugLogClient::Reset()
{
    if (!IsValid())
        return false;
    std::lock_guard lock(m_entryLock);
    return !m_logger || SUCCEEDED(m_logger->Reset());
}

void CDebugLogClient::SetSingleLineMode(bool on)
{
    // The flags are atomic and set without the entry lock; Flush reads them while it builds the
    // next entry.
    if (IsValid())
        m_singleLine = on;
}

void CDebugLogClient::SetUseFormattedMessage(bool on)
{
    if (IsValid())
        m_formatted = on;
}

// Enters the entry lock and keeps it until EndEntry, so another thread's entry
// cannot slip into the middle of this one.
CDebugLogClient &CDebugLogClient::append(std::string_view text)
{
    if (!IsValid())
        return *this;
    // The lock is taken before the logger test and given back when there is no logger, so a
    // detached client leaves no hold behind.
    m_entryLock.lock();
    if (!m_logger) {
        m_entryLock.unlock();
        return *this;
    }
    // Counts this hold, since EndEntry unlocks once per count. A space follows every piece, so
    // AppendInt(1) then AppendText("x") leaves "1 x ".
    ++m_lockCount;
    m_pending += text;
    m_pending += ' ';
    return *this;
}

CDebugLogClient &CDebugLogClient::AppendBool(bool v)
{
    return append(v ? "T" : "F");
}
CDebugLogClient &CDebugLogClient::AppendInt(int v)
{
    return append(decimal(v));
}
CDebugLogClient &CDebugLogClient::AppendUInt(unsigned int v)
{
    return append(decimal(v));
}
CDebugLogClient &CDebugLogClient::AppendLong(LONG v)
{
    return append(decimal(v));
}
CDebugLogClient &CDebugLogClient::AppendULong(ULONG v)
{
    return append(decimal(v));
}
CDebugLogClient &CDebugLogClient::AppendFloat(float v)
{
    return append(format("%g", static_cast<double>(v)));
}
CDebugLogClient &CDebugLogClient::AppendDouble(double v)
{
    return append(format("%g", v));
}
CDebugLogClient &CDebugLogClient::AppendHexByte(BYTE v)
{
    static const char kHex[] = "0123456789ABCDEF";
    const char text[] = {kHex[v >> 4], kHex[v & 0x0F], '\0'};
    return append(text);
}

CDebugLogClient &CDebugLogClient::AppendText(const char *text)
{
    if (!text)
        return *this;
    return append(text);
}

CDebugLogClient &CDebugLogClient::AppendString(const std::string &text)
{
    return append(text);
}

CDebugLogClient &CDebugLogClient::EndEntry(int flags)
{
    if (!IsValid())
        return *this;
    // The entry is queued in its place under the entry lock and sent once the lock is
    // given back, so the next thread's entry is built meanwhile.
    telvane::com::OneWayCalls oneWay;
    // Its own hold makes the count at least one even when no append came first, so the unlock loop
    // releases this lock too.
    m_entryLock.lock();
    ++m_lockCount;
    if (m_logger) {
        // Flush runs before the discard test, so passing both flags sends the entry; with no
        // logger neither happens and m_pending is kept.
        if (flags & kEndFlush)
            Flush();
        if (flags & kEndDiscard)
            m_pending.clear();
    }
    // The count is read and zeroed while the lock is still held; the loop then drops every hold
    // this thread took since the entry began.
    LONG held = m_lockCount;
    m_lockCount = 0;
    for (LONG i = 0; i < held; ++i)
        m_entryLock.unlock();
    return *this;
}

// The entry is formatted once into a buffer the client keeps, and sent one way: its
// result is not examined. The basic variant's two messages go out in one send.
void CDebugLogClient::Flush()
{
    if (m_pending.empty())
        return;
    if (!m_logger) {
        m_pending.clear();
        return;
    }
    const bool full = m_variant == LogClientVariant::Full;
    char prefix[96];
    // The basic variant's stamp carries the "Time: " label; the full variant's does not.
    std::size_t n = FormatLogStamp(prefix, sizeof prefix, m_hooks.stamp(), !full);
    std::string &entry = m_entry;
    entry.assign(prefix, n);
    telvane::com::OneWayCalls oneWay;
    if (full) {
        // Single-line mode writes the stamp, a space and the text, adding a newline only when the
        // text lacks one; stamp S and text "a b " give "S a b \n".
        if (m_singleLine) {
            entry += ' ';
            entry += m_pending;
            if (!endsWithNewline(entry))
                entry += '\n';
        } else {
            // Multi-line mode puts the stamp on its own line, then the text, then one or two
            // newlines, so the entry always ends in a blank line.
            entry += '\n';
            entry += m_pending;
            entry += endsWithNewline(entry) ? "\n" : "\n\n";
        }
        if (m_formatted)
            logger2()->LogFormattedMessage(Bstr(entry));
        else
            m_logger->LogMessage(Bstr(entry));
    } else {
        // The basic variant sends the stamp line and the text as two LogMessage calls, and the
        // second ends like the full variant's multi-line entry.
        entry += '\n';
        m_logger->LogMessage(Bstr(entry));
        entry = m_pending;
        entry += endsWithNewline(m_pending) ? "\n" : "\n\n";
        m_logger->LogMessage(Bstr(entry));
    }
    m_pending.clear();
}

// Written into its final size at once: the serial port dumps every frame it moves.
std::string CDebugLogClient::FormatHexDump(const std::string &caption, ULONG count,
                                           const BYTE *bytes)
{
    if (!bytes)
        return caption + "\n";
    // The first line holds indices 0..50, so 51 bytes; a break follows every index i > 0
    // with i % 50 == 0.
    const std::size_t breaks = count > 1 ? (count - 1) / 50 : 0;
    // The size is exact: the caption, a newline, three characters per byte and the breaks. For
    // count 101 that is the caption plus 306, with breaks after indices 50 and 100.
    std::string out(caption.size() + 1 + std::size_t(count) * 3 + breaks, '\0');
    char *p = std::copy(caption.begin(), caption.end(), out.data());
    *p++ = '\n';
    static const char kHex[] = "0123456789ABCDEF";
    for (ULONG i = 0; i < count; ++i) {
        *p++ = kHex[bytes[i] >> 4];
        *p++ = kHex[bytes[i] & 0x0F];
        *p++ = ' ';
        if (i > 0 && i % 50 == 0)
            *p++ = '\n';
    }
    return out;
}
