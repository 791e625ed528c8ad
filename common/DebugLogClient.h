#pragma once
// The client through which a program or component writes into the shared debug
// log held by the logger server. All failures are swallowed: a detached client
// writes nothing.
//
//   m_log.AppendText("ModbusComm - ReadFile - SUCCESS").EndEntry(kLogFlush);

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "IMsgLogger.h"
#include "LogStamp.h"

// EndEntry's flags: send the entry (what every caller passes), or discard it.
constexpr int kLogFlush = 2;
constexpr int kLogDiscard = 1;

// Full: IMsgLogger2, one message per entry, single-line and formatted modes.
// Basic: IMsgLogger, a time line and the text as two messages.
enum class LogClientVariant { Full, Basic };

// Where a client gets its logger object and its stamps. Empty: a CoMsgLogger of the
// local server, and the calling thread's id with the local time. Tests put
// in-process objects and fixed stamps here.
struct DebugLogHooks {
    std::function<HRESULT(REFIID riid, void **ppv)> createLogger;
    LogStampSource stamp = nullptr;
};

class CDebugLogClient {
public:
    explicit CDebugLogClient(LogClientVariant variant = LogClientVariant::Basic,
                             DebugLogHooks hooks = {});
    ~CDebugLogClient();
    CDebugLogClient(const CDebugLogClient &) = delete;
    CDebugLogClient &operator=(const CDebugLogClient &) = delete;

    bool Connect(ULONG ulLogId);
    bool Open(const std::string &path, ULONG *pulLogId);
    bool OpenMode(const std::string &path, const std::string &mode, ULONG *pulLogId);
    void Disconnect();
    bool Close();

    bool IsLogOpen();
    ULONG GetLogId();
    std::string GetLogFileName();
    ULONG GetMaxLogFileSize_MB();
    bool Reset();

    void SetSingleLineMode(bool on);
    void SetUseFormattedMessage(bool on);

    CDebugLogClient &AppendBool(bool v);
    CDebugLogClient &AppendInt(int v);
    CDebugLogClient &AppendUInt(unsigned int v);
    CDebugLogClient &AppendLong(LONG v);
    CDebugLogClient &AppendULong(ULONG v);
    CDebugLogClient &AppendFloat(float v);
    CDebugLogClient &AppendDouble(double v);
    CDebugLogClient &AppendHexByte(BYTE v);
    CDebugLogClient &AppendText(const char *text);
    CDebugLogClient &AppendString(const std::string &text);
    // flags: kLogFlush, kLogDiscard, or both.
    CDebugLogClient &EndEntry(int flags);

    bool IsValid() const;

    // Caption, "\n", then "%02X " per byte with a line break after every index i > 0, i % 50 == 0.
    static std::string FormatHexDump(const std::string &caption, ULONG count, const BYTE *bytes);

private:
    void Flush();
    CDebugLogClient &append(std::string_view text);
    HRESULT createLogger();
    IMsgLogger2 *logger2() const;
    std::string startHeader();

    LogClientVariant m_variant;
    DebugLogHooks m_hooks;
    telvane::com::ComPtr<IMsgLogger> m_logger; // IMsgLogger2 in the full variant
    std::string m_pending;
    std::string m_entry; // the entry being sent, kept for its room
    std::recursive_mutex m_entryLock;
    LONG m_lockCount = 0;
    DWORD m_marker = 0;
    // Set by one thread while others may be logging.
    std::atomic<bool> m_singleLine{false};
    std::atomic<bool> m_formatted{false};
};
