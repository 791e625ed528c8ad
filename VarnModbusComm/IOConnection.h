#pragma once
// The process's shared port connections: every server object that asks for the
// same serial port, or for the IrDA link, gets the same connection, counted by
// references. A connection drives its port only through IIOAbstract3.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "IIOAbstract.h"
#include "DebugLogClient.h"
#include "ModbusLateReplies.h"

class CIOConnection {
public:
    // Each returns the connection with one more reference, or null.
    static CIOConnection *FindSerialConnection(USHORT usPortNum);
    static CIOConnection *FindIrDAConnection();
    // A new connection without a port, one reference.
    static CIOConnection *CreateConnection();
    // The shared connection of that port (its settings left as they are), else a new one
    // opened with these settings. The open runs outside the table's lock, so a slow port
    // stalls no other; objects asking for the same port meanwhile wait for that open and
    // share its connection (or try their own when it failed).
    // Null with hr saying why (E_OUTOFMEMORY, or what the open gave).
    static CIOConnection *AcquireSerial(USHORT usPortNum, UINT uiBaud, USHORT usDataBits,
                                        USHORT usParity, USHORT usStopBits, CDebugLogClient &log,
                                        HRESULT &hr);
    static CIOConnection *AcquireIrDA(CDebugLogClient &log, HRESULT &hr);
    // Opens a new connection's port (OpenSerial, OpenIrDA, AttachPort).
    using PortOpen = std::function<HRESULT(CIOConnection &)>;
    // The step under both: the connection of that kind (and serial port number), or one
    // that open gives a port.
    static CIOConnection *Acquire(ULONG kind, USHORT usPortNum, const PortOpen &open, HRESULT &hr);
    // Askers waiting for another's open of the same port (for tests).
    static std::size_t OpenWaiters();
    // Connections in the table (for diagnostics and tests).
    static std::size_t ConnectionCount();

    // The last release closes the port and deletes the connection. Returns the count
    // before the release.
    ULONG Release();

    HRESULT OpenSerial(USHORT usPortNum, UINT uiBaud, USHORT usDataBits, USHORT usParity,
                       USHORT usStopBits, CDebugLogClient &log);
    HRESULT OpenIrDA(CDebugLogClient &log);
    // Takes a transport that is already open (a port component opened elsewhere) as
    // serial port usPortNum.
    HRESULT AttachPort(IIOAbstract3 *port, USHORT usPortNum = 0);
    HRESULT WaitForDSR(UINT uiTOms);

    HRESULT SetWriteTimeOut(ULONG ulTOms);
    HRESULT Send(ULONG ulLen, const BYTE *data);
    HRESULT Receive(ULONG *pulLen, BYTE *buf);
    HRESULT GetHResult(HRESULT hr, BSTR *pbstrText);
    HRESULT GetMaxPacketDataSize(ULONG *pulMaxRcvSize, ULONG *pulMaxSendSize);

    // Replies that transactions on this line may have left on their way; under the port lock.
    CModbusLateReplies &LateReplies() { return m_lateReplies; }

    IIOAbstract3 *Port() const { return m_port.get(); }
    USHORT PortNumber() const { return m_usPortNum; }
    UINT Baud() const { return m_uiBaud; }

    CIOConnection(const CIOConnection &) = delete;
    CIOConnection &operator=(const CIOConnection &) = delete;
    ~CIOConnection();

private:
    CIOConnection() = default;
    void closePort();

    telvane::com::ComPtr<IIOAbstract3> m_port;
    ULONG m_refs = 1;
    USHORT m_usPortNum = 0;
    USHORT m_usDataBits = 0;
    USHORT m_usStopBits = 0;
    USHORT m_usParity = 0;
    UINT m_uiBaud = 0;
    CModbusLateReplies m_lateReplies;
};

// Gives back one reference.
struct CIOConnectionRelease {
    void operator()(CIOConnection *conn) const { conn->Release(); }
};
// One reference of a connection, given back when its owner goes.
using IOConnectionRef = std::unique_ptr<CIOConnection, CIOConnectionRelease>;

// Maps a requested rate to the first rate of the port's table that is at least as fast;
// -1 above the fastest.
int ModbusBaudIndex(UINT uiBaud);
