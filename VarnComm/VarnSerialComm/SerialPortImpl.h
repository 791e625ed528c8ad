#pragma once
// The engine behind one open serial port: settings applied lazily at the next
// line use, whole-message writes, replies read one byte at a time, statistics,
// and a debug-log line for every change and failure.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "PortCalls.h"
#include "PortLock.h"
#include "ISerialPort.h"
#include "comm/Comm.h"
#include "DebugLogClient.h"

class CSerialPortImpl {
public:
    explicit CSerialPortImpl(USHORT usPortNum);
    ~CSerialPortImpl();
    CSerialPortImpl(const CSerialPortImpl &) = delete;
    CSerialPortImpl &operator=(const CSerialPortImpl &) = delete;

    HRESULT Open();
    void Close();

    void SetBaud(CSerialBaudRate eVal);
    void SetFlow(CSerialFlow eVal);
    void SetDataBits(CSerialDataBits eVal);
    void SetStopBits(CSerialStopBits eVal);
    void SetParity(CSerialParityBits eVal);
    void SetRTS(CSerialRTSControl eVal);
    void SetDTR(CSerialDTRControl eVal);
    void SetReadTimeOut(ULONG ulMs);
    void SetWriteTimeOut(ULONG ulMs);
    void SetDSRTimeOut(ULONG ulMs);
    void SetDCDTimeOut(ULONG ulMs);

    // Stored values, read without the port lock.
    CSerialBaudRate GetBaud() const { return m_eBaud; }
    CSerialFlow GetFlow() const { return m_eFlow; }
    CSerialDataBits GetDataBits() const { return m_eDataBits; }
    CSerialStopBits GetStopBits() const { return m_eStopBits; }
    CSerialParityBits GetParity() const { return m_eParity; }
    CSerialRTSControl GetRTS() const { return m_eRTS; }
    CSerialDTRControl GetDTR() const { return m_eDTR; }
    ULONG GetReadTimeOut() const { return m_ulReadTimeOut; }
    ULONG GetWriteTimeOut() const { return m_ulWriteTimeOut; }
    ULONG GetDSRTimeOut() const { return m_ulDSRTimeOut; }
    ULONG GetDCDTimeOut() const { return m_ulDCDTimeOut; }
    DWORD GetLastError() const { return m_dwLastError; }
    USHORT GetPortNumber() const { return m_usPortNum; }
    const std::string &GetPortName() const { return m_strPortName; }

    HRESULT ApplyDcb();
    HRESULT ApplyTimeouts();
    HRESULT Purge(bool bOutput, bool bInput);
    void ClearErrors();

    HRESULT Send(ULONG ulLen, const BYTE *pucMsgBuf);
    HRESULT Receive(ULONG *pulRespLen, BYTE *pucRespBuf);
    HRESULT ReceiveUntil(ULONG *pulRespLen, BYTE *pucRespBuf, BYTE ucTerm);
    HRESULT WaitForDSR(ULONG ulTOms);
    HRESULT WaitForDCD(ULONG ulTOms);
    HRESULT GetMaxPacketDataSize(ULONG *pulMaxRcv, ULONG *pulMaxSend);

    void GetStats(CSerialStats *pStats);
    void ResetStats();

    void ConfigureSerialPort();
    void ShowStats();

    HRESULT ConnectToDebugLog(ULONG ulLogId);
    HRESULT DisconnectFromDebugLog();

    // The port lock, also held across a whole transaction by IIOAbstract3::Lock.
    void Lock() { m_portLock.lock(); }
    bool Unlock() { return m_portLock.unlock(); }

    // Every debug-log text also goes here (tests watch the engine through it).
    void SetLogTap(std::function<void(const std::string &)> tap);

    // The poll period of a modem-line wait of `ulTOms`.
    static ULONG ModemWaitStep(ULONG ulTOms);

private:
    HRESULT WaitForModemLine(ULONG ulTOms, DWORD dwLine, const char *pszName);
    HRESULT ReceiveBytes(ULONG *pulRespLen, BYTE *pucRespBuf, bool bUntil, BYTE ucTerm);
    void Log(const std::string &text);
    // Whether the log is attached or a tap is set.
    bool Listened() const;
    void LogF(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void LogHex(const std::string &heading, ULONG ulCount, const BYTE *pucBytes);
    void StoreLastError();
    void CountStat(ULONG CSerialStats::*counter);
    template <class T, class V> bool Change(std::atomic<T> &field, V value, bool &changedFlag);

    std::string m_strPortName;
    std::atomic<ULONG> m_ulReadTimeOut{250};
    std::atomic<ULONG> m_ulWriteTimeOut{250};
    USHORT m_usPortNum;
    std::atomic<ULONG> m_ulDSRTimeOut{20000};
    std::atomic<ULONG> m_ulDCDTimeOut{20000};
    std::atomic<DWORD> m_dwLastError{0};
    std::atomic<CSerialFlow> m_eFlow{e_csfNoFlow};
    std::atomic<CSerialParityBits> m_eParity{e_cspNoParity};
    std::atomic<CSerialStopBits> m_eStopBits{e_css1StopBit};
    std::atomic<CSerialDataBits> m_eDataBits{e_csDataBits_8};
    std::atomic<CSerialRTSControl> m_eRTS{e_csrtsDisable};
    std::atomic<CSerialDTRControl> m_eDTR{e_csdtrDisable};
    std::atomic<CSerialBaudRate> m_eBaud{e_csBaud_19200};
    CSerialStats m_stats;
    mutable CPortLock m_portLock;
    std::mutex m_statsLock;
    CDebugLogClient m_log{LogClientVariant::Basic};
    std::atomic<bool> m_bLogOn{false}; // m_log is attached
    CCommHandle m_hPort;
    bool m_bDcbChanged = true;
    bool m_bTimeoutsChanged = true;

    port_calls::CLogTap m_tap;
};
