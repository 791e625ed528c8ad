#pragma once
// The engine behind one IrDA link: finds the one device in range, checks that it
// offers 9-wire IrCOMM, announces our IrCOMM parameters, connects to its
// "IrDA:IrCOMM" service, then sends and receives on that socket.

#include <atomic>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "IIrDAPort.h"
#include "PortCalls.h"
#include "PortLock.h"
#include "DebugLogClient.h"
#include "irda/IrDASock.h"

class CIrDAPort {
public:
    explicit CIrDAPort(bool bWinSockInit);
    ~CIrDAPort();
    CIrDAPort(const CIrDAPort &) = delete;
    CIrDAPort &operator=(const CIrDAPort &) = delete;

    HRESULT Open(ULONG ulTOms, IrDAPortErrorCode *peRetCode);
    void Close();
    HRESULT Send(ULONG ulLen, const BYTE *pucMsgBuf, IrDAPortErrorCode *peRetCode);
    // On failure *pulCount holds the bytes that did arrive (at the buffer's start).
    HRESULT Receive(ULONG *pulCount, BYTE *pucBuf, IrDAPortErrorCode *peRetCode);
    HRESULT PurgePort();
    LONG GetLastError();
    HRESULT GetMaxPacketDataSize(ULONG *pulMaxRcvSize, ULONG *pulMaxSendSize);
    HRESULT ConnectToDebugLog(ULONG ulLogId);
    HRESULT DisconnectFromDebugLog();

    // The one time-out, both the read and the write time-out of the transport.
    ULONG GetTimeOut() const { return m_ulTimeOut; }
    void SetTimeOut(ULONG ulTOms) { m_ulTimeOut = ulTOms; }

    // The transaction lock, taken only by IIOAbstract3::Lock and Unlock.
    void Lock() { m_transactionLock.lock(); }
    bool Unlock() { return m_transactionLock.unlock(); }

    // Every debug-log text also goes here (tests watch the engine through it).
    void SetLogTap(std::function<void(const std::string &)> tap);

    // Whether an IrCOMM "Parameters" sequence offers the 9-wire service type.
    static bool OffersNineWire(std::span<const BYTE> parameters);

private:
    bool CreateSocket();
    bool DiscoverIrDADevice();
    bool ConnectIrDaSocket();
    void StoreLastError();
    void Log(const std::string &text);
    void LogCode(const std::string &text, LONG code);
    bool StartTransfer(IrDAPortErrorCode *peRetCode);
    int ReadBlock(BYTE *pucBlock, const char *pszErrorText);

    std::recursive_mutex m_operationLock;
    CPortLock m_transactionLock;
    std::atomic<LONG> m_lastError{0};
    bool m_bWinSockInit;
    std::atomic<ULONG> m_ulTimeOut{0};
    telvane::irda::WSAEVENT m_hReadEvent = telvane::irda::WSA_INVALID_EVENT;
    telvane::irda::SOCKET m_socket = telvane::irda::INVALID_SOCKET;
    telvane::irda::SOCKADDR_IRDA m_deviceAddr{};
    CDebugLogClient m_log{LogClientVariant::Basic};

    port_calls::CLogTap m_tap;
};
