/*
 * Implements CModbusCore's connection, settings, statistics and message-text methods. Each open
 * method validates the framing, refuses while a connection is held, and takes a shared
 * CIOConnection reference through AcquireSerial, AcquireIrDA, or CreateConnection plus AttachPort.
 * Only on success does it set m_conn and update the engine's framing and RTU gap. Setters write
 * the engine settings under the object lock, and most getters go through lockedOut, which checks
 * the output pointer and reads under that same lock. The current-message, file-progress and
 * last-exception getters call the engine without the object lock, so they can run during a
 * transfer.
 */
#include "ModbusCore.h"

#include <cstdio>
#include <string>

#include "ModbusErrorText.h"
#include "ModbusFraming.h"
#include "ModbusLog.h"
#include "ModbusSettings.h"

using telvane::com::Bstr;

namespace {

// The framing name used in the log, or empty when ModbusFramingOf knows no such format.
const char *framingName(ModbusMsgFormat f)
{
    const ModbusFraming *framing = ModbusFramingOf(f);
    return framing ? framing->name : "";
}

// An out-of-range parity logs as an empty name instead of indexing past the table.
const char *parityName(USHORT p)
{
    static const char *const kNames[] = {"None", "Odd", "Even", "Mark", "Space"};
    return p < 5 ? kNames[p] : "";
}

// Computes ceil(40000 / baud) in ms: 9600 gives 5, 19200 gives 3, 115200 gives 1. Callers call it
// only with a non-zero baud.
ULONG gapForBaud(UINT baud)
{
    return (40000u + baud - 1) / baud;
}

// *out = get(), under lock, once out is known to be writable.
template <class T, class Get> HRESULT lockedOut(std::mutex &lock, T *out, Get get)
{
    // The lock is taken before the null check, so even the E_POINTER path is serialized with
    // writers.
    std::lock_guard guard(lock);
    if (!out)
        return E_POINTER;
    *out = get();
    return S_OK;
}

FLOAT average(ULONG sum, ULONG count)
{
    // A zero count gives 0 instead of dividing by zero.
    return count ? static_cast<FLOAT>(sum) / static_cast<FLOAT>(count) : 0;
}

} // namespace

// m_log is declared before m_engine, so it is constructed first and the engine receives a ready
// log. The stored time-outs then replace the engine's starting values.
CModbusCore::CModbusCore(IModbusClock &clock) : m_clock(clock), m_engine(clock, m_log)
{
    ModbusTimeOuts t = ReadModbusSettings();
    m_engine.Settings().readTimeOutMs = t.readMs;
    m_engine.Settings().writeTimeOutMs = t.writeMs;
}

CModbusCore::~CModbusCore()
{
    // Gives back this object's connection reference. The port closes only if no other object
    // shares it.
    Close();
}

void CModbusCore::logCode(const char *text, HRESULT hr)
{
    LogModbusCode(log(), text, hr);
}

HRESULT CModbusCore::requireConnection(const char *closedText)
{
    if (m_conn)
        return S_OK;
    log().AppendText(closedText).EndEntry(kLogFlush);
    return MBCOMM_E_NO_CONNECTION;
}

HRESULT CModbusCore::OpenSerial(USHORT usPortNum, UINT uiBaud, USHORT usDataBits,
                                USHORT usParityBits, USHORT usStopbits, ModbusMsgFormat eMsgFormat)
{
    // The lock is held for the whole open, including any wait inside AcquireSerial for another
    // object's open of the same port.
    std::lock_guard guard(m_lock);
    log()
        .AppendText("ModbusComm - Open Serial - Port: ")
        .AppendUInt(usPortNum)
        .AppendText(", Baud: ")
        .AppendUInt(uiBaud)
        .AppendText(", DataBits: ")
        .AppendUInt(usDataBits)
        .AppendText(", ParityBits: ")
        .AppendText(parityName(usParityBits))
        .AppendText(", StopBits: ")
        .AppendUInt(usStopbits)
        .AppendText(", Msg Format: ")
        .AppendText(framingName(eMsgFormat))
        .EndEntry(kLogFlush);
    // Checked before the connection test, so an invalid format is rejected even on an object that
    // is already open.
    if (eMsgFormat != e_mbMsg_RTU && eMsgFormat != e_mbMsg_ASCII)
        return MBCOMM_E_INVALID_MSG_FORMAT;
    if (m_conn) {
        log().AppendText("ModbusComm - Open Serial - Port already connected").EndEntry(kLogFlush);
        return MBCOMM_E_ALREADY_OPEN;
    }
    // A rate of 0 has no frame timing and no port setting: refused before any port is
    // taken, so a failed open never leaves the object holding a connection.
    if (uiBaud == 0) {
        logOpenSerialFailed(usPortNum, E_FAIL);
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    // Until it is moved into m_conn, the IOConnectionRef returns the reference on any early exit.
    IOConnectionRef conn(CIOConnection::AcquireSerial(usPortNum, uiBaud, usDataBits, usParityBits,
                                                      usStopbits, m_log, hr));
    if (!conn) {
        logOpenSerialFailed(usPortNum, hr);
        return hr;
    }
    m_conn = std::move(conn);
    // The framing and gap change only once the connection is held. An ASCII open leaves gapMs as
    // it was.
    m_engine.Settings().framing = eMsgFormat;
    if (eMsgFormat == e_mbMsg_RTU)
        m_engine.Settings().gapMs = gapForBaud(uiBaud);
    log()
        .AppendText("ModbusComm - Open Serial - Port:")
        .AppendUInt(usPortNum)
        .AppendText("Success")
        .EndEntry(kLogFlush);
    return S_OK;
}

void CModbusCore::logOpenSerialFailed(USHORT usPortNum, HRESULT hr)
{
    log()
        .AppendText("ModbusComm - Open Serial - Port:")
        .AppendUInt(usPortNum)
        .AppendText("Open failed HR:")
        .AppendText(ModbusCodeText(hr).c_str())
        .EndEntry(kLogFlush);
}

HRESULT CModbusCore::OpenIrDA(ModbusMsgFormat eMsgFormat)
{
    std::lock_guard guard(m_lock);
    log().AppendText("ModbusComm - Open IrDA").EndEntry(kLogFlush);
    if (eMsgFormat != e_mbMsg_RTU && eMsgFormat != e_mbMsg_ASCII)
        return MBCOMM_E_INVALID_MSG_FORMAT;
    if (m_conn) {
        log().AppendText("ModbusComm - Open IrDA - Port already connected").EndEntry(kLogFlush);
        return MBCOMM_E_ALREADY_OPEN;
    }
    HRESULT hr = S_OK;
    IOConnectionRef conn(CIOConnection::AcquireIrDA(m_log, hr));
    if (!conn) {
        logCode("ModbusComm - Open IrDA failed HR:", hr);
        return hr;
    }
    m_conn = std::move(conn);
    m_engine.Settings().framing = eMsgFormat;
    log().AppendText("ModbusComm - Open IrDA - Success").EndEntry(kLogFlush);
    return S_OK;
}

HRESULT CModbusCore::OpenTransport(IIOAbstract3 *pPort, ModbusMsgFormat eMsgFormat, UINT uiBaud)
{
    std::lock_guard guard(m_lock);
    if (!pPort)
        return E_POINTER;
    if (eMsgFormat != e_mbMsg_RTU && eMsgFormat != e_mbMsg_ASCII)
        return MBCOMM_E_INVALID_MSG_FORMAT;
    if (m_conn)
        return MBCOMM_E_ALREADY_OPEN;
    // The new connection enters the shared table. If AttachPort fails, conn releases its only
    // reference and the portless entry is erased.
    IOConnectionRef conn(CIOConnection::CreateConnection());
    if (!conn)
        return E_OUTOFMEMORY;
    // Attached as port number 0, so serial lookups elsewhere for port 0 can share it if the port
    // reports the serial type.
    if (HRESULT hr = conn->AttachPort(pPort); FAILED(hr))
        return hr;
    m_conn = std::move(conn);
    m_engine.Settings().framing = eMsgFormat;
    // With a rate of 0 the RTU gap keeps its previous value, and gapForBaud is never given 0.
    if (eMsgFormat == e_mbMsg_RTU && uiBaud > 0)
        m_engine.Settings().gapMs = gapForBaud(uiBaud);
    return S_OK;
}

HRESULT CModbusCore::OpenTCPIP(BSTR)
{
    return E_NOTIMPL;
}
HRESULT CModbusCore::OpenUDPIP(BSTR)
{
    return E_NOTIMPL;
}
HRESULT CModbusCore::OpenTAPI(BSTR)
{
    return E_NOTIMPL;
}

HRESULT CModbusCore::Close()
{
    std::lock_guard guard(m_lock);
    log().AppendText("ModbusComm - Close").EndEntry(kLogFlush);
    // Safe to call when not open: resetting an empty ref does nothing, and S_OK is still returned.
    m_conn.reset();
    return S_OK;
}

HRESULT CModbusCore::WaitForDSR(UINT uiTOms)
{
    std::lock_guard guard(m_lock);
    log().AppendText("ModbusComm - WaitForDSR - (ms)").AppendUInt(uiTOms).EndEntry(kLogFlush);
    // Logs the default closed-connection text when there is no connection.
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    return m_conn->WaitForDSR(uiTOms);
}

HRESULT CModbusCore::ConnectToDebugLog(ULONG ulLoggerId)
{
    std::lock_guard guard(m_lock);
    // If the connect fails, the log's formatting modes are left untouched.
    if (!m_log.Connect(ulLoggerId))
        return E_FAIL;
    m_log.SetUseFormattedMessage(true);
    m_log.SetSingleLineMode(true);
    log().AppendText("ModbusComm - connected to log:").AppendULong(ulLoggerId).EndEntry(kLogFlush);
    return S_OK;
}

HRESULT CModbusCore::DisconnectFromDebugLog()
{
    std::lock_guard guard(m_lock);
    log().AppendText("ModbusComm - disconnecting from log").EndEntry(kLogFlush);
    m_log.Disconnect();
    return S_OK;
}

// Not implemented by this server: the shared debug log takes the message log's place.
HRESULT CModbusCore::OpenMsgLog(BSTR, UINT)
{
    return E_NOTIMPL;
}
HRESULT CModbusCore::CloseMsgLog()
{
    return E_NOTIMPL;
}
HRESULT CModbusCore::ClearMsgLog()
{
    return E_NOTIMPL;
}
HRESULT CModbusCore::GetMsgLogEntryCount(UINT *)
{
    return E_NOTIMPL;
}
HRESULT CModbusCore::GetMsgLogEntry(UINT, BSTR *)
{
    return E_NOTIMPL;
}

HRESULT CModbusCore::SetReadTimeOut(UINT uiTOms)
{
    std::lock_guard guard(m_lock);
    log().AppendText("ModbusComm - SetReadTimeOut(ms):").AppendUInt(uiTOms).EndEntry(kLogFlush);
    m_engine.Settings().readTimeOutMs = uiTOms;
    return S_OK;
}

HRESULT CModbusCore::GetReadTimeOut(UINT *puiTOms)
{
    return lockedOut(m_lock, puiTOms, [&] { return m_engine.Settings().readTimeOutMs; });
}

HRESULT CModbusCore::SetWriteTimeOut(UINT uiTOms)
{
    std::lock_guard guard(m_lock);
    log().AppendText("ModbusComm - SetWriteTimeOut(ms):").AppendUInt(uiTOms).EndEntry(kLogFlush);
    m_engine.Settings().writeTimeOutMs = uiTOms;
    return S_OK;
}

HRESULT CModbusCore::GetWriteTimeOut(UINT *puiTOms)
{
    return lockedOut(m_lock, puiTOms, [&] { return m_engine.Settings().writeTimeOutMs; });
}

HRESULT CModbusCore::SetRetry(USHORT usRetry)
{
    std::lock_guard guard(m_lock);
    log().AppendText("ModbusComm - SetRetry:").AppendUInt(usRetry).EndEntry(kLogFlush);
    m_engine.Settings().retries = usRetry;
    return S_OK;
}

HRESULT CModbusCore::GetRetry(USHORT *pusRetry)
{
    return lockedOut(m_lock, pusRetry, [&] { return m_engine.Settings().retries; });
}

HRESULT CModbusCore::SetWordSwap(BYTE ucEnable)
{
    std::lock_guard guard(m_lock);
    // Any non-zero value enables word swap.
    m_wordSwap = ucEnable != 0;
    log()
        .AppendText("ModbusComm - SetWordSwap:")
        .AppendText(m_wordSwap ? "T" : "F")
        .EndEntry(kLogFlush);
    return S_OK;
}

HRESULT CModbusCore::GetWordSwap(BYTE *pucEnabled)
{
    // Reports enabled as 0xFF rather than 1.
    return lockedOut(m_lock, pucEnabled, [&] { return m_wordSwap ? 0xFF : 0; });
}

HRESULT CModbusCore::GetCurMsgTime(UINT *puiTime_ms)
{
    // No object lock is taken, so this works while a file transfer holds it.
    return m_engine.GetCurMsgTime(puiTime_ms);
}

HRESULT CModbusCore::GetCurMsgNumRetries(USHORT *pusNumRetries)
{
    return m_engine.GetCurMsgNumRetries(pusNumRetries);
}

HRESULT CModbusCore::GetFileXferStatus(UINT *puiFileSizeBytes, UINT *puiBytesXfered,
                                       FLOAT *pfPctComplete)
{
    if (!puiFileSizeBytes || !puiBytesXfered || !pfPctComplete)
        return E_POINTER;
    UINT size = 0;
    UINT done = 0;
    // The percent below rounds up in 64-bit arithmetic, so done * 100 cannot wrap. For example, 1
    // of 3 bytes gives 34, and a size of 0 gives 0.
    m_engine.GetFileXferStatus(&size, &done);
    *puiFileSizeBytes = size;
    *puiBytesXfered = done;
    // Rounded up, in integers.
    const ULONGLONG percent = size == 0 ? 0 : (ULONGLONG(done) * 100 + size - 1) / ULONGLONG(size);
    *pfPctComplete = static_cast<FLOAT>(percent);
    return S_OK;
}

HRESULT CModbusCore::GetAvgReadTime(FLOAT *pfAvg_ms)
{
    return lockedOut(m_lock, pfAvg_ms, [&] {
        // Each average works on a copied snapshot of the statistics and is 0 before any counted
        // message.
        ModbusStatistics s = m_engine.Statistics();
        return average(s.readMsSum, s.readMsgs);
    });
}

HRESULT CModbusCore::GetAvgWriteTime(FLOAT *pfAvg_ms)
{
    return lockedOut(m_lock, pfAvg_ms, [&] {
        ModbusStatistics s = m_engine.Statistics();
        return average(s.writeMsSum, s.writeMsgs);
    });
}

HRESULT CModbusCore::GetAvgNumRetries(FLOAT *pfAvg)
{
    return lockedOut(m_lock, pfAvg, [&] {
        ModbusStatistics s = m_engine.Statistics();
        // Averaged over all messages, reads and writes together.
        return average(s.retriesSum, s.totalMsgs);
    });
}

HRESULT CModbusCore::GetTotalMsgCnt(ULONG *pulCnt)
{
    return lockedOut(m_lock, pulCnt, [&] { return m_engine.Statistics().totalMsgs; });
}

HRESULT CModbusCore::GetReadMsgCnt(ULONG *pulCnt)
{
    return lockedOut(m_lock, pulCnt, [&] { return m_engine.Statistics().readMsgs; });
}

HRESULT CModbusCore::GetWriteMsgCnt(ULONG *pulCnt)
{
    return lockedOut(m_lock, pulCnt, [&] { return m_engine.Statistics().writeMsgs; });
}

HRESULT CModbusCore::ResetStats()
{
    std::lock_guard guard(m_lock);
    log().AppendText("ModbusComm - ResetStats").EndEntry(kLogFlush);
    m_engine.ResetStatistics();
    return S_OK;
}

HRESULT CModbusCore::GetHResult(HRESULT hr, BSTR *pbstrMsg)
{
    std::lock_guard guard(m_lock);
    if (!pbstrMsg)
        return E_POINTER;
    *pbstrMsg = nullptr;
    // The port's own text is preferred. The server's table is the fallback when there is no port
    // or the port's lookup fails.
    if (m_conn && m_conn->Port()) {
        Bstr text;
        if (SUCCEEDED(m_conn->GetHResult(hr, text.put()))) {
            *pbstrMsg = text.detach();
            return S_OK;
        }
    }
    *pbstrMsg = telvane::com::bstrFromUtf8(ModbusErrorText(hr));
    // A null result from the conversion is reported as E_OUTOFMEMORY.
    return *pbstrMsg ? S_OK : E_OUTOFMEMORY;
}

HRESULT CModbusCore::GetLastExceptionCode(BYTE *ucVal, BSTR *pbstrMsg)
{
    // No object lock is taken. The output string stays null whenever the engine fails or gives no
    // name, even if hr succeeded.
    if (!ucVal || !pbstrMsg)
        return E_POINTER;
    *pbstrMsg = nullptr;
    const char *name = nullptr;
    HRESULT hr = m_engine.GetLastExceptionCode(ucVal, &name);
    if (SUCCEEDED(hr) && name)
        *pbstrMsg = telvane::com::bstrFromUtf8(name);
    return hr;
}

ULONG CModbusCore::InterFrameGapMs()
{
    std::lock_guard guard(m_lock);
    return m_engine.Settings().gapMs;
}
