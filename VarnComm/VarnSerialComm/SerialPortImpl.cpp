/*
 * The serial engine owns the comm handle m_hPort and the line settings of one COM port. Setters
 * only store a value and raise m_bDcbChanged or m_bTimeoutsChanged. Send, ReceiveBytes and
 * WaitForModemLine push pending settings to the device before touching the line: the DCB for all
 * three, the time-outs for the first two. Open raises both flags, so the first transaction
 * configures everything. Line work runs under m_portLock, while the counters sit under a separate
 * m_statsLock that the statistics dialog reads without the port lock. Log text goes to the debug
 * log and the tap, and is built only when one of them listens.
 */
#include "SerialPortImpl.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Dlg_PortSettings.h"
#include "Dlg_PortStats.h"
#include "SerialTables.h"
#include "ui/Dialog.h"

using namespace serial_tables;

CSerialPortImpl::CSerialPortImpl(USHORT usPortNum)
    : m_strPortName("COM" + std::to_string(usPortNum)), m_usPortNum(usPortNum)
{
}

CSerialPortImpl::~CSerialPortImpl()
{
    Close();
}

void CSerialPortImpl::Log(const std::string &text)
{
    // Each entry is flushed as written, and the tap sees the text even when no debug log is
    // connected.
    if (m_log.IsValid())
        m_log.AppendString(text).EndEntry(kLogFlush);
    m_tap(text);
}

bool CSerialPortImpl::Listened() const
{
    // A relaxed read is enough here: it only decides whether to format text, and Log checks
    // m_log.IsValid again.
    return m_bLogOn.load(std::memory_order_relaxed) || m_tap.active();
}

void CSerialPortImpl::LogF(const char *fmt, ...)
{
    // Every transaction logs its purge, send and receive: no text is built for nobody.
    if (!Listened())
        return;
    // Longer formatted text is truncated to the 511 characters that fit.
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    Log(buf);
}

void CSerialPortImpl::LogHex(const std::string &heading, ULONG ulCount, const BYTE *pucBytes)
{
    if (!Listened())
        return;
    Log(CDebugLogClient::FormatHexDump(heading, ulCount, pucBytes));
}

void CSerialPortImpl::SetLogTap(std::function<void(const std::string &)> tap)
{
    m_tap.set(std::move(tap));
}

void CSerialPortImpl::StoreLastError()
{
    m_dwLastError = ::GetLastError();
}

void CSerialPortImpl::CountStat(ULONG CSerialStats::*counter)
{
    // The pointer to member picks one of the counters, so every counter shares this single locked
    // increment.
    std::lock_guard lock(m_statsLock);
    ++(m_stats.*counter);
}

HRESULT CSerialPortImpl::Open()
{
    CPortLockGuard lock(m_portLock);
    // The port name gets the device prefix: port 3 opens "\\.\COM3".
    std::string device = "\\\\.\\" + m_strPortName;
    HCOMM h = CreateCommFile(device.c_str());
    // On failure m_hPort is left as it was and the system error is kept for GetLastError.
    if (!h) {
        StoreLastError();
        LogF("Port: %s, Error - failed to open, Code: %u\n", m_strPortName.c_str(),
             unsigned(m_dwLastError));
        return SERIAL_E_OPEN_FAILED;
    }
    m_hPort.reset(h);
    ResetStats();
    // A fresh handle has none of the stored settings yet, so both flags force the first
    // transaction to apply them.
    m_bDcbChanged = true;
    m_bTimeoutsChanged = true;
    LogF("Port: %s opened successfully\n", m_strPortName.c_str());
    return S_OK;
}

void CSerialPortImpl::Close()
{
    CPortLockGuard lock(m_portLock);
    m_hPort.reset();
}

template <class T, class V>
bool CSerialPortImpl::Change(std::atomic<T> &field, V value, bool &changedFlag)
{
    // Setting a value that is already stored raises no flag and logs nothing, so it never forces a
    // reconfigure.
    if (field.load() == static_cast<T>(value))
        return false;
    field = static_cast<T>(value);
    changedFlag = true;
    return true;
}

// Each setter compares and stores under the port lock, so a change cannot slip in between ApplyDcb
// reading the fields and clearing the flag.
#define SERIAL_SETTER(Name, Field, Type, Flag, Text)                                               \
    void CSerialPortImpl::Name(Type value)                                                         \
    {                                                                                              \
        CPortLockGuard lock(m_portLock);                                                           \
        if (Change(Field, value, Flag))                                                            \
            LogF(Text, m_strPortName.c_str(), int(value));                                         \
    }

SERIAL_SETTER(SetBaud, m_eBaud, CSerialBaudRate, m_bDcbChanged, "Port: %s, Baud rate changed: %d\n")
SERIAL_SETTER(SetFlow, m_eFlow, CSerialFlow, m_bDcbChanged, "Port: %s, Flow control changed: %d\n")
SERIAL_SETTER(SetDataBits, m_eDataBits, CSerialDataBits, m_bDcbChanged,
              "Port: %s, DataBits changed: %d\n")
SERIAL_SETTER(SetStopBits, m_eStopBits, CSerialStopBits, m_bDcbChanged,
              "Port: %s, StopBits changed: %d\n")
SERIAL_SETTER(SetParity, m_eParity, CSerialParityBits, m_bDcbChanged,
              "Port: %s, ParityBits changed: %d\n")
SERIAL_SETTER(SetRTS, m_eRTS, CSerialRTSControl, m_bDcbChanged, "Port: %s, RTS changed: %d\n")
SERIAL_SETTER(SetDTR, m_eDTR, CSerialDTRControl, m_bDcbChanged, "Port: %s, DTR changed: %d\n")
SERIAL_SETTER(SetReadTimeOut, m_ulReadTimeOut, ULONG, m_bTimeoutsChanged,
              "Port: %s, Read Timeout changed,  RTO: %d\n")
SERIAL_SETTER(SetWriteTimeOut, m_ulWriteTimeOut, ULONG, m_bTimeoutsChanged,
              "Port: %s, Write Timeout changed,  RTO: %d\n")
SERIAL_SETTER(SetDSRTimeOut, m_ulDSRTimeOut, ULONG, m_bTimeoutsChanged,
              "Port: %s, DSR Timeout changed,  RTO: %d\n")
SERIAL_SETTER(SetDCDTimeOut, m_ulDCDTimeOut, ULONG, m_bTimeoutsChanged,
              "Port: %s, DCD Timeout changed,  RTO: %d\n")

#undef SERIAL_SETTER

HRESULT CSerialPortImpl::ApplyDcb()
{
    // Callers reach this while already holding m_portLock, so the lock must allow its owning
    // thread to take it again.
    CPortLockGuard lock(m_portLock);
    if (!m_bDcbChanged)
        return S_OK;
    // The atomics are read once, so the checks, the DCB and the log line all use the same values.
    const int dataBits = m_eDataBits, stopBits = m_eStopBits, baud = m_eBaud;
    const int parity = m_eParity, flow = m_eFlow;
    auto failed = [this] {
        LogF("Port: %s, Error - Failed to initialize DCB\n", m_strPortName.c_str());
        // Both failure paths leave m_bDcbChanged set, so the next transaction tries again.
        ClearErrors();
        return SERIAL_E_INIT_FAILED;
    };
    // The two DCB tables have no default: a value outside them is refused.
    if (!inRange(dataBits, kByteSizes) || !inRange(stopBits, kStopBits)) {
        // No system call failed here, so the error code is set directly.
        m_dwLastError = ERROR_INVALID_PARAMETER;
        return failed();
    }
    DCB dcb{}; // every field 0 but the length
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = baudRateOf(baud);
    dcb.fBinary = 1;
    dcb.fParity = parity != e_cspNoParity ? 1 : 0;
    dcb.fOutxCtsFlow = flow == e_csfHardware ? 1 : 0;
    // DTR and RTS enum values are copied straight into the DCB bit-fields, as parity is into
    // dcb.Parity below.
    dcb.fDtrControl = static_cast<DWORD>(m_eDTR.load());
    dcb.fRtsControl = static_cast<DWORD>(m_eRTS.load());
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = kByteSizes[dataBits];
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = kStopBits[stopBits];
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    // Xon/Xoff flow switches on no software flow control: XON and XOFF bytes
    // inside binary frames would be swallowed.
    if (!SetCommState(m_hPort.get(), &dcb)) {
        StoreLastError();
        return failed();
    }
    // The flag is cleared before the purge, and a failed purge does not undo a DCB that was
    // applied.
    m_bDcbChanged = false;
    // Bytes framed under the old settings are dropped from both directions.
    Purge(true, true);
    LogF("Port: %s, DCB Initialized - Baud: %s, DataBits: %s, Parity: %s, Stop: %s, Flow: %s\n",
         m_strPortName.c_str(), textOf(kBaudTexts, baud), textOf(kDataBitsTexts, dataBits),
         textOf(kParityTexts, parity), textOf(kStopBitsTexts, stopBits), textOf(kFlowTexts, flow));
    return S_OK;
}

HRESULT CSerialPortImpl::ApplyTimeouts()
{
    CPortLockGuard lock(m_portLock);
    if (!m_bTimeoutsChanged)
        return S_OK;
    // Read once so the device and the log line see the same pair.
    const ULONG rto = m_ulReadTimeOut, wto = m_ulWriteTimeOut;
    COMMTIMEOUTS to;
    // Each read returns at once with what is there, or waits up to the read
    // time-out for the first byte.
    to.ReadIntervalTimeout = MAXDWORD;
    to.ReadTotalTimeoutMultiplier = MAXDWORD;
    to.ReadTotalTimeoutConstant = rto;
    to.WriteTotalTimeoutMultiplier = 0;
    // With a multiplier of 0, the write time-out does not grow with the length of the message.
    to.WriteTotalTimeoutConstant = wto;
    if (!SetCommTimeouts(m_hPort.get(), &to)) {
        StoreLastError();
        LogF("Port: %s, Error - Failed to initialize timeouts\n", m_strPortName.c_str());
        ClearErrors();
        return SERIAL_E_INIT_TIMEOUT;
    }
    LogF("Port timeouts initialized - Read: %u, Write: %u\n", unsigned(rto), unsigned(wto));
    // Cleared only on success, so a failed call is retried by the next transaction.
    m_bTimeoutsChanged = false;
    return S_OK;
}

HRESULT CSerialPortImpl::Purge(bool bOutput, bool bInput)
{
    CPortLockGuard lock(m_portLock);
    if (!m_hPort)
        return SERIAL_E_PORT_CLOSED;
    DWORD flags = 0;
    if (bOutput)
        flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    if (bInput)
        flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    if (!PurgeComm(m_hPort.get(), flags)) {
        StoreLastError();
        ClearErrors();
        return E_FAIL;
    }
    LogF("Port: %s, buffers purged\n", m_strPortName.c_str());
    return S_OK;
}

void CSerialPortImpl::ClearErrors()
{
    CPortLockGuard lock(m_portLock);
    // On a closed port there is nothing to clear, and no error is stored.
    if (!m_hPort)
        return;
    DWORD errors = 0;
    COMSTAT stat;
    // The error flags and status are discarded. A failure here is only logged, so the caller's own
    // result stands.
    if (!ClearCommError(m_hPort.get(), &errors, &stat)) {
        StoreLastError();
        LogF("Port: %s, Failed to clear errors", m_strPortName.c_str());
    }
}

HRESULT CSerialPortImpl::Send(ULONG ulLen, const BYTE *pucMsgBuf)
{
    CPortLockGuard lock(m_portLock);
    if (!m_hPort) {
        LogF("Port: %s, Send Error - is not open for business\n", m_strPortName.c_str());
        return SERIAL_E_PORT_CLOSED;
    }
    // Settings go out before the empty-message check, so even a refused empty send applies pending
    // changes.
    if (HRESULT hr = ApplyDcb(); FAILED(hr))
        return hr;
    // A write must not run under the time-outs of an earlier request.
    if (HRESULT hr = ApplyTimeouts(); FAILED(hr))
        return hr;
    if (!pucMsgBuf || ulLen == 0) {
        LogF("Port: %s, Send Error - Empty message\n", m_strPortName.c_str());
        return SERIAL_E_EMPTY_MESSAGE;
    }
    DWORD written = 0;
    if (!WriteFile(m_hPort.get(), pucMsgBuf, ulLen, &written)) {
        StoreLastError();
        CountStat(&CSerialStats::m_ulWriteFailCnt);
        LogF("Port: %s, Send Error - Unknown error writing to port.  Last Error: %d\n",
             m_strPortName.c_str(), int(m_dwLastError));
        ClearErrors();
        return SERIAL_E_WRITE_FAILED;
    }
    // A short write is counted apart from a failed one but returns the same result, and no comm
    // errors are cleared.
    if (written != ulLen) {
        CountStat(&CSerialStats::m_ulWriteIncompleteCnt);
        LogF("Port: %s, Send Error - Incomplete write\n", m_strPortName.c_str());
        return SERIAL_E_WRITE_FAILED;
    }
    // Counted once per message, not per byte.
    CountStat(&CSerialStats::m_ulSentCnt);
    LogHex("Send:", ulLen, pucMsgBuf);
    return S_OK;
}

HRESULT CSerialPortImpl::Receive(ULONG *pulRespLen, BYTE *pucRespBuf)
{
    return ReceiveBytes(pulRespLen, pucRespBuf, false, 0);
}

HRESULT CSerialPortImpl::ReceiveUntil(ULONG *pulRespLen, BYTE *pucRespBuf, BYTE ucTerm)
{
    return ReceiveBytes(pulRespLen, pucRespBuf, true, ucTerm);
}

HRESULT CSerialPortImpl::ReceiveBytes(ULONG *pulRespLen, BYTE *pucRespBuf, bool bUntil, BYTE ucTerm)
{
    CPortLockGuard lock(m_portLock);
    // Caller guarantees a non-null length and a buffer of that many bytes. The length is zeroed
    // first, so an early error reports 0 bytes.
    const ULONG wanted = *pulRespLen;
    *pulRespLen = 0;
    if (!m_hPort) {
        LogF("Port: %s, Receive Error - Port is not open for business\n", m_strPortName.c_str());
        return SERIAL_E_PORT_CLOSED;
    }
    if (HRESULT hr = ApplyDcb(); FAILED(hr))
        return hr;
    if (HRESULT hr = ApplyTimeouts(); FAILED(hr))
        return hr;
    std::memset(pucRespBuf, 0, wanted);
    // count aliases the caller's length, so on time-out or error the caller still sees how many
    // bytes arrived.
    ULONG &count = *pulRespLen;
    // Each read takes what has arrived, up to what is still wanted, or waits up to the
    // read time-out for the next byte. Looking for a terminator reads one byte at a time,
    // so nothing after it is taken from the line.
    const bool oneByOne = bUntil && ucTerm != 0;
    while (count < wanted) {
        DWORD read = 0;
        const BOOL ok =
            ReadFile(m_hPort.get(), pucRespBuf + count, oneByOne ? 1 : wanted - count, &read);
        // Bytes read by a failing call still count and appear in the logged dump.
        count += read;
        if (!ok) {
            StoreLastError();
            CountStat(&CSerialStats::m_ulReadErrorCnt);
            char heading[128];
            std::snprintf(heading, sizeof heading,
                          "Receive - Unknown Error - last error: %d, Buffer Contents:\n",
                          int(m_dwLastError));
            LogHex(heading, count, pucRespBuf);
            ClearErrors();
            return SERIAL_E_READ_ERROR;
        }
        // A read that returns nothing means the read time-out passed with no byte. The partial
        // data stays in the buffer, and the call returns a time-out.
        if (read == 0) {
            CountStat(&CSerialStats::m_ulTimeOutCnt);
            LogHex("Receive - TimeOut. Buffer Contents:\n", count, pucRespBuf);
            return SERIAL_E_READ_TIMEOUT;
        }
        if (oneByOne && pucRespBuf[count - 1] == ucTerm)
            break;
    }
    // ReceiveUntil with terminator '\r' and 10 wanted: "OK\r" stops at count 3 and returns S_OK.
    // Ten bytes with no '\r' fill the buffer and return SERIAL_E_READ_BUFFER_FULL. A '\r' in the
    // tenth byte still succeeds. A terminator of 0 reads like Receive.
    if (bUntil && ucTerm != 0 && count == wanted && pucRespBuf[count - 1] != ucTerm) {
        CountStat(&CSerialStats::m_ulReadBufFullCnt);
        LogHex("Receive - Overflow waiting for terminator. Buffer Contents:\n", count, pucRespBuf);
        return SERIAL_E_READ_BUFFER_FULL;
    }
    // A success counts one received message, however many bytes it holds.
    CountStat(&CSerialStats::m_ulRcvdCnt);
    LogHex("Receive: ", count, pucRespBuf);
    return S_OK;
}

ULONG CSerialPortImpl::ModemWaitStep(ULONG ulTOms)
{
    // Half the time-out, capped at 200 ms: 1000 gives 200 and 300 gives 150. 1 gives 0, which is
    // raised back to 1. A time-out of 0 stays 0.
    ULONG step = ulTOms / 2;
    if (step == 0)
        step = ulTOms;
    return step > 200 ? 200 : step;
}

HRESULT CSerialPortImpl::WaitForModemLine(ULONG ulTOms, DWORD dwLine, const char *pszName)
{
    CPortLockGuard lock(m_portLock);
    if (!m_hPort) {
        LogF("Port: %s, Wait For %s Error - is not open for business\n", m_strPortName.c_str(),
             pszName);
        return SERIAL_E_PORT_CLOSED;
    }
    // Only the DCB is applied: polling uses no read or write time-outs.
    if (HRESULT hr = ApplyDcb(); FAILED(hr))
        return hr;
    const ULONG step = ModemWaitStep(ulTOms);
    ULONG remaining = ulTOms;
    // The port lock is held through the sleeps, so other transactions wait for the whole poll.
    // With 1000 ms the line is polled five times, 200 ms apart, before E_FAIL. With 0 it is polled
    // once.
    for (;;) {
        DWORD status = 0;
        // A failed status read ends the wait at once with its own code, and no error is stored.
        if (!GetCommModemStatus(m_hPort.get(), &status))
            return SERIAL_E_WAIT_COMM_EVENT;
        if (status & dwLine)
            return S_OK;
        ULONG pause = remaining < step ? remaining : step;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        remaining -= pause;
        if (remaining == 0)
            return E_FAIL;
    }
}

HRESULT CSerialPortImpl::WaitForDSR(ULONG ulTOms)
{
    return WaitForModemLine(ulTOms, MS_DSR_ON, "DSR");
}

HRESULT CSerialPortImpl::WaitForDCD(ULONG ulTOms)
{
    // DCD is read from the receive-line-signal-detect status bit.
    return WaitForModemLine(ulTOms, MS_RLSD_ON, "DCD");
}

HRESULT CSerialPortImpl::GetMaxPacketDataSize(ULONG *pulMaxRcv, ULONG *pulMaxSend)
{
    CPortLockGuard lock(m_portLock);
    if (!m_hPort) {
        LogF("Port: %s, GetMaxPacketDataSize Error - Port is not open for business\n",
             m_strPortName.c_str());
        return SERIAL_E_PORT_CLOSED;
    }
    COMMPROP prop;
    if (!GetCommProperties(m_hPort.get(), &prop))
        return E_FAIL;
    *pulMaxRcv = prop.dwMaxRxQueue;
    *pulMaxSend = prop.dwMaxTxQueue;
    // Both sizes are written even when either is 0, which reports SERIAL_E_NO_MAX_SIZE.
    return (prop.dwMaxRxQueue == 0 || prop.dwMaxTxQueue == 0) ? SERIAL_E_NO_MAX_SIZE : S_OK;
}

void CSerialPortImpl::GetStats(CSerialStats *pStats)
{
    std::lock_guard lock(m_statsLock);
    *pStats = m_stats;
}

void CSerialPortImpl::ResetStats()
{
    {
        std::lock_guard lock(m_statsLock);
        m_stats = CSerialStats{};
    }
    // Logged after the statistics lock is released, so logging never holds it.
    LogF("Port: %s, Stats reset\n", m_strPortName.c_str());
}

void CSerialPortImpl::ConfigureSerialPort()
{
    // The port lock is not held while the dialog is open: the dialog runs on the
    // user-interface thread, which may itself be waiting for a line operation.
    CDlg_PortSettings dlg(m_usPortNum);
    {
        CPortLockGuard lock(m_portLock);
        // The current values are copied under the lock so the dialog starts from one consistent
        // set.
        dlg.m_ulReadTimeOut = m_ulReadTimeOut;
        dlg.m_ulWriteTimeOut = m_ulWriteTimeOut;
        dlg.m_iBaud = m_eBaud;
        dlg.m_iDataBits = m_eDataBits;
        dlg.m_iParity = m_eParity;
        dlg.m_iStopBits = m_eStopBits;
        dlg.m_iFlow = m_eFlow;
        dlg.m_iDTR = m_eDTR;
        dlg.m_iRTS = m_eRTS;
    }
    // A cancelled dialog changes nothing.
    if (dlg.DoModal() != telvane::ui::IDOK)
        return;
    // Applied as one step, between other threads' transactions.
    CPortLockGuard lock(m_portLock);
    // Each setter raises a flag only for a value that changed. The new DCB and time-outs reach the
    // device at the next transaction. The DSR and DCD time-outs are not part of the dialog and
    // stay as they are.
    SetBaud(static_cast<CSerialBaudRate>(dlg.m_iBaud));
    SetDataBits(static_cast<CSerialDataBits>(dlg.m_iDataBits));
    SetStopBits(static_cast<CSerialStopBits>(dlg.m_iStopBits));
    SetParity(static_cast<CSerialParityBits>(dlg.m_iParity));
    SetFlow(static_cast<CSerialFlow>(dlg.m_iFlow));
    SetReadTimeOut(dlg.m_ulReadTimeOut);
    SetWriteTimeOut(dlg.m_ulWriteTimeOut);
    SetDTR(static_cast<CSerialDTRControl>(dlg.m_iDTR));
    SetRTS(static_cast<CSerialRTSControl>(dlg.m_iRTS));
}

void CSerialPortImpl::ShowStats()
{
    // No port lock: the counters keep refreshing while transactions run.
    CDlg_PortStats dlg(*this, m_usPortNum);
    dlg.DoModal();
}

HRESULT CSerialPortImpl::ConnectToDebugLog(ULONG ulLogId)
{
    if (!m_log.Connect(ulLogId))
        return E_FAIL;
    // Logging is switched on only after Connect succeeds; a failed connect leaves it as it was.
    m_bLogOn = true;
    return S_OK;
}

HRESULT CSerialPortImpl::DisconnectFromDebugLog()
{
    // Cleared first, so no new text is formatted for a log that is going away.
    m_bLogOn = false;
    m_log.Disconnect();
    return S_OK;
}
