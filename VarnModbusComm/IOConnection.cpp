/*
 * Keeps a process-wide table of port connections and hands out reference-counted pointers into it.
 * Lookups match a connection by the type its port reports and, for serial ports, by port number as
 * well. Acquire reuses a match, or opens a new connection outside the table lock; while it does,
 * it records the open in progress so that concurrent askers for the same port wait on it rather
 * than opening the port twice. Release removes a connection from the table, closing its port, when
 * its count reaches zero. The remaining methods forward I/O to the port object, returning
 * MBCOMM_E_NO_CONNECTION while none is set.
 */
#include "IOConnection.h"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "IIrDAPort.h"
#include "ISerialPort.h"
#include "IModbusComm.h"

using telvane::com::ComPtr;

namespace {

// The table and every reference count. Re-entrant: a last release may run while the
// same thread walks the table.
struct ConnectionTable {
    // A port being opened outside the lock; later askers for it wait on `opened` alone.
    struct Opening {
        // The port type, compared with the values GetPortType reports.
        ULONG kind;
        // Compared only for serial openings; an IrDA opening matches on kind alone.
        USHORT portNum;
        std::shared_future<void> opened;
        // Askers currently blocked on `opened`. It is changed under the lock and summed by
        // OpenWaiters.
        std::size_t waiters = 0;
    };
    // Recursive because findByKind locks again while Acquire, the Find methods and others already
    // hold it.
    std::recursive_mutex lock;
    // The table owns each connection. Erasing an entry deletes it, which is how the last Release
    // frees a connection.
    std::vector<std::unique_ptr<CIOConnection>> entries;
    // Held by shared_ptr so that a waiter keeps its Opening alive after the opener has erased it
    // from this list.
    std::vector<std::shared_ptr<Opening>> openings;
};

ConnectionTable &table()
{
    // A function-local static, built on first use with thread-safe initialization.
    static ConnectionTable t;
    return t;
}

// Ascending order matters: OpenSerial passes a rate's position in this table to the port as its
// baud setting.
constexpr UINT kBaudRates[] = {110,   300,   600,   1200,  2400,  4800,   9600,
                               14400, 19200, 38400, 56000, 57600, 115200, 256000};

void logLine(CDebugLogClient &log, const char *text)
{
    log.AppendText(text).EndEntry(kLogFlush);
}

// Returns the first matching entry without adding a reference. Entries without a port, such as a
// CreateConnection result not yet attached, never match.
CIOConnection *findByKind(ULONG kind, USHORT portNum)
{
    ConnectionTable &t = table();
    std::lock_guard guard(t.lock);
    for (auto &entry : t.entries) {
        IIOAbstract3 *port = entry->Port();
        if (!port)
            continue;
        ULONG type = 0;
        if (FAILED(port->GetPortType(&type)) || type != kind)
            continue;
        // An IrDA connection matches whatever portNum is.
        if (kind == IOPORT_TYPE_SERIAL && entry->PortNumber() != portNum)
            continue;
        return entry.get();
    }
    return nullptr;
}

} // namespace

// Example: 9600 gives 6; 10000 gives 7 (14400, the next rate up); 300000 gives -1.
int ModbusBaudIndex(UINT uiBaud)
{
    for (std::size_t i = 0; i < std::size(kBaudRates); ++i)
        if (kBaudRates[i] >= uiBaud)
            return static_cast<int>(i);
    return -1;
}

CIOConnection *CIOConnection::FindSerialConnection(USHORT usPortNum)
{
    std::lock_guard guard(table().lock);
    CIOConnection *c = findByKind(IOPORT_TYPE_SERIAL, usPortNum);
    // The reference is taken under the same lock as the lookup, so a concurrent last Release
    // cannot delete the connection in between.
    if (c)
        ++c->m_refs;
    return c;
}

CIOConnection *CIOConnection::FindIrDAConnection()
{
    std::lock_guard guard(table().lock);
    CIOConnection *c = findByKind(IOPORT_TYPE_IRDA, 0);
    if (c)
        ++c->m_refs;
    return c;
}

CIOConnection *CIOConnection::CreateConnection()
{
    ConnectionTable &t = table();
    std::lock_guard guard(t.lock);
    // nothrow new, so an allocation failure reaches the caller as null rather than as an
    // exception.
    std::unique_ptr<CIOConnection> c(new (std::nothrow) CIOConnection());
    if (!c)
        return nullptr;
    try {
        // If push_back throws, c still owns the connection and deletes it on return.
        t.entries.push_back(std::move(c));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // The caller holds the connection's single starting reference, and no port is set yet.
    return t.entries.back().get();
}

CIOConnection *CIOConnection::Acquire(ULONG kind, USHORT usPortNum, const PortOpen &open,
                                      HRESULT &hr)
{
    ConnectionTable &t = table();
    std::unique_lock guard(t.lock);
    hr = S_OK;
    for (;;) {
        if (CIOConnection *found = findByKind(kind, usPortNum)) {
            ++found->m_refs;
            return found;
        }
        // An open of this same port that another thread is already running.
        auto same = std::find_if(t.openings.begin(), t.openings.end(), [&](const auto &o) {
            return o->kind == kind && (kind != IOPORT_TYPE_SERIAL || o->portNum == usPortNum);
        });
        if (same == t.openings.end())
            break;
        // Its opener enters the connection or gives up; then look again.
        std::shared_ptr<ConnectionTable::Opening> opening = *same;
        // Counted before unlocking, so OpenWaiters reports this asker while it is blocked.
        ++opening->waiters;
        guard.unlock();
        // Wakes when the opener's OpeningEnds runs. The loop then either finds that connection or,
        // if the open failed, finds neither an entry nor an opening and breaks out to open its
        // own.
        opening->opened.wait();
        guard.lock();
        --opening->waiters;
    }

    std::promise<void> done;
    std::shared_ptr<ConnectionTable::Opening> opening;
    std::unique_ptr<CIOConnection> c;
    try {
        // Registered before the lock drops, so anyone arriving during the open waits instead of
        // opening the same port again.
        opening = std::make_shared<ConnectionTable::Opening>(
            ConnectionTable::Opening{kind, usPortNum, done.get_future().share()});
        t.openings.push_back(opening);
        c.reset(new CIOConnection());
    } catch (const std::bad_alloc &) {
        // If make_shared threw, opening is still null and this erase removes nothing.
        std::erase(t.openings, opening);
        hr = E_OUTOFMEMORY;
        return nullptr;
    }
    // Waiters wake when the entry goes, whatever the open gave.
    struct OpeningEnds {
        ConnectionTable &t;
        std::shared_ptr<ConnectionTable::Opening> opening;
        std::promise<void> &done;
        // ends is the last local declared, so its destructor runs on every return below while the
        // lock is still held. Woken waiters then block on the lock until this call returns, and
        // see the new entry if there is one.
        ~OpeningEnds()
        {
            std::erase(t.openings, opening);
            done.set_value();
        }
    };

    guard.unlock();
    // The lock is free during the open, so a slow port stalls no other table operation. c is not
    // yet in the table, so no other thread can reach it.
    hr = open(*c);
    guard.lock();
    OpeningEnds ends{t, opening, done};
    // On failure c is deleted as the call returns, and its destructor closes any port that open
    // had set.
    if (FAILED(hr))
        return nullptr;
    try {
        t.entries.push_back(std::move(c));
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
        return nullptr;
    }
    return t.entries.back().get();
}

CIOConnection *CIOConnection::AcquireSerial(USHORT usPortNum, UINT uiBaud, USHORT usDataBits,
                                            USHORT usParity, USHORT usStopBits,
                                            CDebugLogClient &log, HRESULT &hr)
{
    // The lambda captures by reference, and Acquire calls it only during this call.
    return Acquire(
        IOPORT_TYPE_SERIAL, usPortNum,
        [&](CIOConnection &c) {
            return c.OpenSerial(usPortNum, uiBaud, usDataBits, usParity, usStopBits, log);
        },
        hr);
}

CIOConnection *CIOConnection::AcquireIrDA(CDebugLogClient &log, HRESULT &hr)
{
    return Acquire(
        IOPORT_TYPE_IRDA, 0, [&](CIOConnection &c) { return c.OpenIrDA(log); }, hr);
}

std::size_t CIOConnection::OpenWaiters()
{
    std::lock_guard guard(table().lock);
    std::size_t n = 0;
    for (const auto &o : table().openings)
        n += o->waiters;
    return n;
}

std::size_t CIOConnection::ConnectionCount()
{
    std::lock_guard guard(table().lock);
    return table().entries.size();
}

CIOConnection::~CIOConnection()
{
    // Closes the port unless Release already did.
    closePort();
}

void CIOConnection::closePort()
{
    // The early return makes a second call harmless: Release closes the port, and the destructor
    // then finds m_port empty.
    if (!m_port)
        return;
    // The port is detached from the debug log before it is closed.
    m_port->DisconnectFromDebugLog();
    m_port->Close();
    m_port.reset();
}

ULONG CIOConnection::Release()
{
    ConnectionTable &t = table();
    std::lock_guard guard(t.lock);
    // `before` is a local copy, so the return touches no member after this entry has been erased.
    ULONG before = m_refs;
    // Example: with two holders, the first Release returns 2 and leaves the port open; the second
    // returns 1, then closes the port and deletes the connection.
    if (--m_refs > 0)
        return before;
    closePort();
    auto it = std::find_if(t.entries.begin(), t.entries.end(),
                           [this](const auto &e) { return e.get() == this; });
    if (it != t.entries.end())
        t.entries.erase(it); // deletes this
    return before;
}

HRESULT CIOConnection::OpenSerial(USHORT usPortNum, UINT uiBaud, USHORT usDataBits, USHORT usParity,
                                  USHORT usStopBits, CDebugLogClient &log)
{
    if (m_port) {
        logLine(log, "IO Connection - Open Serial - connection is already open");
        return MBCOMM_E_ALREADY_OPEN;
    }
    // Every parameter is validated before any port object is created.
    int baudIndex = ModbusBaudIndex(uiBaud);
    // Parity is checked only by range (0 to 4) and is passed to the port unchanged.
    bool valid = baudIndex >= 0 && (usDataBits == 7 || usDataBits == 8) && usParity <= 4 &&
                 (usStopBits == 1 || usStopBits == 2);
    if (!valid) {
        logLine(log, "IO Connection - Open Serial - failed to validate DCB parameters");
        return MBCOMM_E_DCB_PARAMETERS;
    }

    ComPtr<ISerialPort2> serial;
    HRESULT hr = CoCreateInstance(CLSID_CoSerialPort, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ISerialPort2, serial.putVoid());
    if (FAILED(hr))
        return hr;
    hr = serial->Open(usPortNum);
    if (FAILED(hr)) {
        logLine(log, "IO Connection - Open Serial - failed to open port");
        return hr;
    }
    // Releasing the port object closes the port.
    if (FAILED(hr = serial->SetBaud(static_cast<CSerialBaudRate>(baudIndex))) ||
        FAILED(hr = serial->SetDataBits(usDataBits == 7 ? e_csDataBits_7 : e_csDataBits_8)) ||
        FAILED(hr = serial->SetParity(static_cast<CSerialParityBits>(usParity))) ||
        FAILED(hr = serial->SetStopBits(usStopBits == 1 ? e_css1StopBit : e_css2StopBits)) ||
        FAILED(hr = serial->SetDTR(e_csdtrEnable)))
        return hr;

    // Settings are recorded only after every port setting has succeeded.
    m_usPortNum = usPortNum;
    m_usDataBits = usDataBits;
    m_usStopBits = usStopBits;
    m_usParity = usParity;
    m_uiBaud = uiBaud;
    ComPtr<IIOAbstract3> io;
    hr = serial.as(io);
    if (FAILED(hr)) {
        logLine(log, "IO Connection - Open Serial - failed to access IO Interface");
        return hr;
    }
    m_port = io;
    logLine(log, "IO Connection - Open Serial - success");
    // The port is linked to the log only after success, so a failed open leaves no such link.
    m_port->ConnectToDebugLog(log.GetLogId());
    return S_OK;
}

HRESULT CIOConnection::OpenIrDA(CDebugLogClient &log)
{
    if (m_port) {
        logLine(log, "IO Connection - Open IrDA - connection is already open");
        return MBCOMM_E_ALREADY_OPEN;
    }
    ComPtr<IIrDAPort> irda;
    HRESULT hr = CoCreateInstance(CLSID_CoIrDAPort, nullptr, CLSCTX_INPROC_SERVER, IID_IIrDAPort,
                                  irda.putVoid());
    if (FAILED(hr))
        return hr;
    // The log id goes to the port in the open call itself, so unlike the serial path no
    // ConnectToDebugLog follows.
    hr = irda->Open2(1000, log.GetLogId());
    if (FAILED(hr)) {
        logLine(log, "IO Connection - Open IrDA - failed to open port.");
        return hr;
    }
    ComPtr<IIOAbstract3> io;
    hr = irda.as(io);
    if (FAILED(hr)) {
        logLine(log, "IO Connection - Open IrDA - failed to access IO Interface");
        return hr;
    }
    m_port = io;
    logLine(log, "IO Connection - Open IrDA - success");
    return S_OK;
}

HRESULT CIOConnection::AttachPort(IIOAbstract3 *port, USHORT usPortNum)
{
    if (!port)
        return E_POINTER;
    if (m_port)
        return MBCOMM_E_ALREADY_OPEN;
    // No open, configuration or debug-log link happens here. For a serial lookup, usPortNum is the
    // number findByKind compares.
    m_port = ComPtr<IIOAbstract3>(port);
    m_usPortNum = usPortNum;
    return S_OK;
}

HRESULT CIOConnection::WaitForDSR(UINT uiTOms)
{
    if (!m_port)
        return MBCOMM_E_NO_CONNECTION;
    ULONG type = 0;
    if (HRESULT hr = m_port->GetPortType(&type); FAILED(hr))
        return hr;
    // Only these two port-type values pass. The port must also expose ISerialPort2.
    if (type != 0 && type != 2)
        return MBCOMM_E_NOT_SERIAL;
    ComPtr<ISerialPort2> serial;
    if (FAILED(m_port.as(serial)))
        return MBCOMM_E_NOT_SERIAL;
    return serial->WaitForDSR(uiTOms);
}

HRESULT CIOConnection::SetWriteTimeOut(ULONG ulTOms)
{
    // Like the forwarders below, this returns MBCOMM_E_NO_CONNECTION while no port is set.
    return m_port ? m_port->SetWriteTimeOut(ulTOms) : MBCOMM_E_NO_CONNECTION;
}

HRESULT CIOConnection::Send(ULONG ulLen, const BYTE *data)
{
    return m_port ? m_port->Send(ulLen, data) : MBCOMM_E_NO_CONNECTION;
}

HRESULT CIOConnection::Receive(ULONG *pulLen, BYTE *buf)
{
    return m_port ? m_port->Receive(pulLen, buf) : MBCOMM_E_NO_CONNECTION;
}

HRESULT CIOConnection::GetHResult(HRESULT hr, BSTR *pbstrText)
{
    return m_port ? m_port->GetHResult(hr, pbstrText) : MBCOMM_E_NO_CONNECTION;
}

HRESULT CIOConnection::GetMaxPacketDataSize(ULONG *pulMaxRcvSize, ULONG *pulMaxSendSize)
{
    return m_port ? m_port->GetMaxPacketDataSize(pulMaxRcvSize, pulMaxSendSize)
                  : MBCOMM_E_NO_CONNECTION;
}
