#pragma once
// The request engine of one server object: runs one transaction of its current
// message over a shared connection (framing, port lock, time-outs, gaps, retries)
// and keeps the object's statistics.
//
// Locks: the caller holds the object lock for every call except the getters marked
// "statistics lock", which a second thread may call while a transaction runs. The
// message's reply state is written only under the statistics lock.

#include <memory>
#include <mutex>

#include "IOConnection.h"
#include "ModbusClock.h"
#include "ModbusMsg.h"
#include "ModbusRetry.h"
#include "ModbusStep.h"

struct ModbusEngineSettings {
    ModbusMsgFormat framing = e_mbMsgFormatTypeCnt;
    ULONG readTimeOutMs = 1000;
    ULONG writeTimeOutMs = 10000;
    USHORT retries = 0;
    ULONG gapMs = 0;
};

struct ModbusStatistics {
    ULONG totalMsgs = 0;
    ULONG readMsgs = 0;
    ULONG writeMsgs = 0;
    ULONG readMsSum = 0;
    ULONG writeMsSum = 0;
    ULONG retriesSum = 0;
};

class CModbusEngine {
public:
    CModbusEngine(IModbusClock &clock, CDebugLogClient &log) : m_clock(clock), m_log(log) {}

    ModbusEngineSettings &Settings() { return m_settings; }

    // Makes msg the current message (its duration and retry count start at 0).
    void ReplaceMessage(std::unique_ptr<CModbusMsg> msg);
    CModbusMsg *Message() const { return m_msg.get(); }

    // S_OK, E_FAIL after the attempts, or the code of a failure before the first send.
    HRESULT ProcessMessage(CIOConnection *conn);
    // The step at which the last transaction failed, and that step's own code.
    ModbusFailure LastFailure();

    // Statistics lock.
    HRESULT GetCurMsgTime(UINT *puiMs);
    HRESULT GetCurMsgNumRetries(USHORT *pusRetries);
    // *name: the exception's text, or null.
    HRESULT GetLastExceptionCode(BYTE *code, const char **name);
    void GetFileXferStatus(UINT *size, UINT *done);
    void SetFileXferStatus(UINT size, UINT done);

    ModbusStatistics Statistics();
    void ResetStatistics();

private:
    // One transaction's fixed parts, worked out before the first attempt.
    struct Transaction {
        CIOConnection &conn;
        IIOAbstract3 &port;
        CModbusMsg &msg;
        const BYTE *frame;
        USHORT frameLen;
        USHORT expected; // 0: no reply comes
        USHORT headLen;  // read first: as long as an exception reply, or expected
        ULONG timeOutMs;
        ModbusReplyIdentity reply; // what a reply that passes its checks looks like
    };
    // What one attempt came to: done (ok or not), or worth another attempt.
    struct Attempt {
        bool done = false;
        bool ok = false;
        bool damaged = false; // bytes came that were no good reply; more of them may follow
        ModbusFailure failure;
        ULONGLONG sentMs = 0; // when its request went out
    };

    Attempt attempt(const Transaction &t);
    static ModbusAttemptOutcome outcomeOf(const Attempt &a);
    // How much of a reply is read before the rest: an exception reply's length, so that one
    // ends at once, not with the read time-out.
    USHORT replyHeadLen(IIOAbstract3 &port, USHORT expected) const;
    // Lets whatever is on its way pass (drainLine), then restores the transaction's time-out.
    HRESULT settle(const Transaction &t, ULONG firstWaitMs, ULONG quietMs, ULONGLONG budgetMs);
    // How long the line is silent between two frames.
    ULONG frameGapMs(CIOConnection &conn) const;
    void recordStatistics(bool ok, bool isRead, ULONG elapsedMs);
    // Keeps the failure (none on success), logs its step, and gives back result.
    HRESULT finish(ModbusFailure failure, HRESULT result);
    HRESULT load(CModbusMsg &msg, ULONG len, const BYTE *reply);
    // Reads and discards until nothing has come for quietMs (the first wait may differ), for
    // at most budgetMs. Leaves the port's read time-out changed.
    void drainLine(CIOConnection &conn, ULONG firstWaitMs, ULONG quietMs, ULONGLONG budgetMs);

    IModbusClock &m_clock;
    CDebugLogClient &m_log;
    ModbusEngineSettings m_settings;

    std::mutex m_statsLock;
    std::unique_ptr<CModbusMsg> m_msg;
    ULONG m_msgMs = 0;
    USHORT m_msgRetries = 0;
    ModbusStatistics m_stats;
    ModbusFailure m_failure;
    UINT m_xferSize = 0;
    UINT m_xferDone = 0;
};
