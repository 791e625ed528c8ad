/*
 * Runs one IrDA IrCOMM connection over a Winsock IrDA socket for the port component. Open creates
 * the socket, takes the first device in range and checks through an IAS query that it offers
 * 9-wire mode, then sets 9-wire mode, publishes its own IAS parameters, connects and ties a
 * Winsock event to FD_READ. Send, Receive and PurgePort then share that socket and event, each
 * under m_operationLock, and m_lastError keeps the last Winsock error for GetLastError. Log lines
 * go to the debug log when one is connected and to the tap.
 */
#include "IrDAPort.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "IrDASockets.h"

using namespace telvane::irda;
namespace ir = telvane::irda;

namespace {

constexpr char kIrCommClass[] = "IrDA:IrCOMM";
constexpr char kParameters[] = "Parameters";
// Data rate (parameter 0x10) with 4 value bytes: 115200 bits per second, in the byte
// order peers have always been sent.
constexpr BYTE kIrCommParameters[] = {0x10, 0x04, 0x00, 0xC2, 0x01, 0x00};
// Each recv reads at most this many bytes into a stack block; Receive keeps only what the caller
// asked for.
constexpr int kReadBlock = 1024;
constexpr DWORD kPurgeWaitMs = 5;
constexpr int kPurgePasses = 4;

void setCode(IrDAPortErrorCode *peRetCode, IrDAPortErrorCode code)
{
    if (peRetCode)
        *peRetCode = code;
}

} // namespace

CIrDAPort::CIrDAPort(bool bWinSockInit) : m_bWinSockInit(bWinSockInit) {}

CIrDAPort::~CIrDAPort()
{
    Close();
    m_ulTimeOut = 0;
}

void CIrDAPort::Log(const std::string &text)
{
    // The debug log gets the line only when connected; the tap is always called and drops the text
    // when no tap is set.
    if (m_log.IsValid())
        m_log.AppendString(text).EndEntry(kLogFlush);
    m_tap(text);
}

void CIrDAPort::LogCode(const std::string &text, LONG code)
{
    if (m_log.IsValid())
        m_log.AppendString(text).AppendLong(code).EndEntry(kLogFlush);
    m_tap(text + std::to_string(code));
}

void CIrDAPort::SetLogTap(std::function<void(const std::string &)> tap)
{
    m_tap.set(std::move(tap));
}

void CIrDAPort::StoreLastError()
{
    m_lastError = WSAGetLastError();
}

HRESULT CIrDAPort::Open(ULONG ulTOms, IrDAPortErrorCode *peRetCode)
{
    std::lock_guard lock(m_operationLock);
    // The code and last error are cleared first, so a call on an already open socket reports
    // success.
    setCode(peRetCode, e_irPortEC_Success);
    m_lastError = 0;
    if (m_socket != INVALID_SOCKET)
        return S_OK;
    // Without the sockets library no socket is tried; the start-up failure text is logged when one
    // was kept.
    if (!m_bWinSockInit) {
        // What the module's start-up would have shown in a message box.
        if (std::string why = IrDASocketsStartupFailure(); !why.empty())
            Log(why);
        LogCode("CIrDAPort::Open (m_bWinSockInit) failed: ", e_irPortEC_SocketsNotInit);
        setCode(peRetCode, e_irPortEC_SocketsNotInit);
        return irdaResultOf(e_irPortEC_SocketsNotInit);
    }
    if (!CreateSocket()) {
        setCode(peRetCode, e_irPortEC_FailCreateSocket);
        return irdaResultOf(e_irPortEC_FailCreateSocket);
    }
    if (!DiscoverIrDADevice()) {
        // A failed create leaves no socket, so only the later steps need Close, which lets the
        // next Open start again from CreateSocket.
        Close();
        setCode(peRetCode, e_irPortEC_FailDiscover);
        return irdaResultOf(e_irPortEC_FailDiscover);
    }
    if (!ConnectIrDaSocket()) {
        Close();
        setCode(peRetCode, e_irPortEC_FailConnect);
        return irdaResultOf(e_irPortEC_FailConnect);
    }
    // The timeout is stored only on the way to success; it bounds each wait for data in Receive.
    m_ulTimeOut = ulTOms;
    m_hReadEvent = WSACreateEvent();
    // WSAEventSelect also puts the socket in non-blocking mode, and this event is what Receive and
    // PurgePort wait on.
    if (m_hReadEvent == WSA_INVALID_EVENT ||
        WSAEventSelect(m_socket, m_hReadEvent, FD_READ) == SOCKET_ERROR) {
        StoreLastError();
        LogCode("CIrDAPort::Open failed: (WSAEventSelect) WSAGetLastError ", m_lastError);
        Close();
        setCode(peRetCode, e_irPortEC_FailEventInit);
        return irdaResultOf(e_irPortEC_FailEventInit);
    }
    return S_OK;
}

bool CIrDAPort::CreateSocket()
{
    // The address is reset and given the IrCOMM service name here; the device ID is filled in only
    // when discovery succeeds.
    m_deviceAddr = {};
    m_deviceAddr.irdaAddressFamily = AF_IRDA;
    std::strcpy(m_deviceAddr.irdaServiceName, kIrCommClass);
    m_socket = ir::socket(AF_IRDA, SOCK_STREAM, 0);
    if (m_socket == INVALID_SOCKET) {
        StoreLastError();
        LogCode("CIrDAPort::CreateSocket failed: WSAGetLastError ", m_lastError);
        return false;
    }
    return true;
}

bool CIrDAPort::OffersNineWire(std::span<const BYTE> parameters)
{
    // Each parameter is an identifier, a length L and L value bytes. A parameter that
    // runs past the end ends the walk: the rest of the sequence cannot be trusted.
    std::size_t i = 0;
    // Two bytes are needed for a header. Example: {0x00, 0x01, 0x04} has id 0 and length 1, the
    // value fits since 0+2+1 is 3, and bit 2 of 0x04 is set, so true; {0x10, 0x05, 0x00, 0x01}
    // fails because 0+2+5 runs past its 4 bytes.
    while (i + 2 <= parameters.size()) {
        BYTE id = parameters[i];
        std::size_t len = parameters[i + 1];
        if (i + 2 + len > parameters.size())
            return false;
        // Service type (0x00), bit 2: 9-wire.
        if (id == 0x00 && len >= 1 && (parameters[i + 2] & 0x04))
            return true;
        // Steps over header and value to the next identifier; a parameter of length zero moves two
        // bytes.
        i += 2 + len;
    }
    return false;
}

bool CIrDAPort::DiscoverIrDADevice()
{
    if (m_socket == INVALID_SOCKET)
        return false;
    // Room for exactly one device: only the first one in range is ever used.
    alignas(DEVICELIST) BYTE listBuf[sizeof(DEVICELIST)] = {};
    auto *list = reinterpret_cast<DEVICELIST *>(listBuf);
    list->numDevice = 0;
    int len = sizeof listBuf;
    if (ir::getsockopt(m_socket, SOL_IRLMP, IRLMP_ENUMDEVICES, listBuf, &len) == SOCKET_ERROR) {
        StoreLastError();
        LogCode("CIrDAPort::DiscoverIrDADevice (getsockopt) failed: WSAGetLastError ", m_lastError);
        return false;
    }
    // No device in range fails discovery without a Winsock error being stored.
    if (list->numDevice == 0)
        return false;

    IAS_QUERY query{};
    std::memcpy(query.irdaDeviceID, list->Device[0].irdaDeviceID, 4);
    std::strcpy(query.irdaClassName, kIrCommClass);
    std::strcpy(query.irdaAttribName, kParameters);
    len = sizeof query;
    if (ir::getsockopt(m_socket, SOL_IRLMP, IRLMP_IAS_QUERY, &query, &len) == SOCKET_ERROR) {
        StoreLastError();
        LogCode("CIrDAPort::DiscoverIrDADevice (getsockopt) failed: WSAGetLastError ", m_lastError);
        return false;
    }
    const auto &seq = query.irdaAttribute.irdaAttribOctetSeq;
    // A sequence shorter than three bytes cannot hold a header and one value byte, so it fails
    // like a wrong attribute type.
    if (query.irdaAttribType != IAS_ATTRIB_OCTETSEQ || seq.Len < 3) {
        Log("CIrDAPort::DiscoverIrDADevice (getsockopt) failed: IASQuery.irdaAttribType != "
            "IAS_ATTRIB_OCTETSEQ ");
        return false;
    }
    // Len comes from the peer, so the walk is kept inside the OctetSeq array.
    std::size_t n = std::min<std::size_t>(seq.Len, sizeof seq.OctetSeq);
    if (OffersNineWire(std::span(seq.OctetSeq, n))) {
        // Only now is the device ID copied into the address that connect uses.
        std::memcpy(m_deviceAddr.irdaDeviceID, list->Device[0].irdaDeviceID, 4);
        return true;
    }
    Log("CIrDAPort::DiscoverIrDADevice failed: peer doesn't support 9 wire mode ");
    return false;
}

bool CIrDAPort::ConnectIrDaSocket()
{
    // 9-wire mode is set and the IAS Parameters entry published before connecting.
    int nineWire = 1;
    if (ir::setsockopt(m_socket, SOL_IRLMP, IRLMP_9WIRE_MODE, &nineWire, sizeof nineWire) ==
        SOCKET_ERROR) {
        StoreLastError();
        LogCode("Error in ConnectIrDaSocket (setsockopt:1): WSAGetLastError = ", m_lastError);
        return false;
    }
    IAS_SET set{};
    std::strcpy(set.irdaClassName, kIrCommClass);
    std::strcpy(set.irdaAttribName, kParameters);
    set.irdaAttribType = IAS_ATTRIB_OCTETSEQ;
    set.irdaAttribute.irdaAttribOctetSeq.Len = sizeof kIrCommParameters;
    std::memcpy(set.irdaAttribute.irdaAttribOctetSeq.OctetSeq, kIrCommParameters,
                sizeof kIrCommParameters);
    if (ir::setsockopt(m_socket, SOL_IRLMP, IRLMP_IAS_SET, &set, sizeof set) == SOCKET_ERROR) {
        StoreLastError();
        LogCode("Error in ConnectIrDaSocket (setsockopt:2): WSAGetLastError = ", m_lastError);
        return false;
    }
    if (ir::connect(m_socket, &m_deviceAddr, sizeof m_deviceAddr) == SOCKET_ERROR) {
        StoreLastError();
        LogCode("Error in ConnectIrDaSocket (connect): WSAGetLastError = ", m_lastError);
        return false;
    }
    return true;
}

void CIrDAPort::Close()
{
    std::lock_guard lock(m_operationLock);
    // Both handles go back to their invalid values, so Close may run again, as the destructor does
    // after an earlier Close.
    if (m_socket != INVALID_SOCKET) {
        ir::shutdown(m_socket, SD_BOTH);
        ir::closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
    if (m_hReadEvent != WSA_INVALID_EVENT) {
        WSACloseEvent(m_hReadEvent);
        m_hReadEvent = WSA_INVALID_EVENT;
    }
}

// The start of a send or receive, under the operation lock: false without a socket.
bool CIrDAPort::StartTransfer(IrDAPortErrorCode *peRetCode)
{
    // Every transfer starts with a success code and no last error, so a later failure sets them
    // afresh.
    setCode(peRetCode, e_irPortEC_Success);
    m_lastError = 0;
    if (m_socket != INVALID_SOCKET)
        return true;
    setCode(peRetCode, e_irPortEC_SocketClosed);
    return false;
}

HRESULT CIrDAPort::Send(ULONG ulLen, const BYTE *pucMsgBuf, IrDAPortErrorCode *peRetCode)
{
    Log("Send Message Called");
    std::lock_guard lock(m_operationLock);
    if (!StartTransfer(peRetCode))
        return irdaResultOf(e_irPortEC_SocketClosed);
    // The whole message is dumped in hex before sending, e.g. bytes 01 A0 FF give "01 A0 FF"; each
    // entry is at most a space and two digits, which fits hex[4] with its terminator.
    std::string dump = "Send message:\n";
    for (ULONG i = 0; i < ulLen; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", pucMsgBuf[i]);
        dump += hex;
    }
    Log(dump);
    // send takes an int length, so anything above INT_MAX fails without sending; a send of fewer
    // bytes than asked also counts as a failure.
    if (ulLen <= INT_MAX &&
        ir::send(m_socket, pucMsgBuf, static_cast<int>(ulLen), 0) == static_cast<int>(ulLen)) {
        Log("Send message complete");
        return S_OK;
    }
    setCode(peRetCode, e_irPortEC_FailSend);
    StoreLastError();
    LogCode("Send message - error:", m_lastError);
    return irdaResultOf(e_irPortEC_FailSend);
}

HRESULT CIrDAPort::Receive(ULONG *pulCount, BYTE *pucBuf, IrDAPortErrorCode *peRetCode)
{
    Log("Receive Response Called");
    std::lock_guard lock(m_operationLock);
    if (!StartTransfer(peRetCode))
        return irdaResultOf(e_irPortEC_SocketClosed);
    // *pulCount is the wanted size on entry and the received count on return; the buffer is zeroed
    // first so unfilled bytes read as zero.
    const ULONG wanted = *pulCount;
    std::memset(pucBuf, 0, wanted);
    ULONG received = 0;
    *pulCount = 0;
    LogCode("Receive response - #bytes to read:", static_cast<LONG>(wanted));
    // Every failure keeps the count of what did arrive, so the caller can see a
    // reply that was shorter than expected (a device exception).
    auto failWith = [&](IrDAPortErrorCode code) {
        setCode(peRetCode, code);
        *pulCount = received;
        return irdaResultOf(code);
    };
    while (received < wanted) {
        Log("Receive response - waiting for data event...");
        // Any result but the event counts as a timeout, including an alertable wait ended by I/O
        // completion or a failed wait.
        if (WSAWaitForMultipleEvents(1, &m_hReadEvent, FALSE, m_ulTimeOut, TRUE) !=
            WSA_WAIT_EVENT_0) {
            Log("Receive response - timeout");
            return failWith(e_irPortEC_ReadTimeOut);
        }
        Log("Receive response - reading data...");
        // Reset before the read: recv re-enables FD_READ, so data still queued after this read
        // sets the event again.
        WSAResetEvent(m_hReadEvent);
        BYTE block[kReadBlock];
        int n = ReadBlock(block, "Receive response - socket error:");
        if (n < 0)
            return failWith(e_irPortEC_ReadError);
        LogCode("Receive response - #bytes received:", n);
        // A signalled event with nothing to read fails the receive rather than waiting again.
        if (n == 0)
            return failWith(e_irPortEC_EmptyRead);
        // Bytes past the request are dropped. Example: 10 wanted, a first read of 6 gives received
        // 6, a second read of 1024 takes only min(1024, 4) = 4 and ends the loop at 10.
        ULONG take = std::min<ULONG>(static_cast<ULONG>(n), wanted - received);
        std::memcpy(pucBuf + received, block, take);
        received += take;
    }
    *pulCount = received;
    Log("Receive response - complete");
    return S_OK;
}

// One read of up to a block once the read event fired: the count, or -1 after a
// socket failure (logged with pszErrorText and stored). A frame longer than the block
// is a failure too, but its first part is there and is used.
int CIrDAPort::ReadBlock(BYTE *pucBlock, const char *pszErrorText)
{
    int n = ir::recv(m_socket, pucBlock, kReadBlock, 0);
    if (n != SOCKET_ERROR)
        return n;
    int err = WSAGetLastError();
    LogCode(pszErrorText, err);
    // WSAEMSGSIZE is logged but not stored in m_lastError.
    if (err != WSAEMSGSIZE) {
        m_lastError = err;
        return -1;
    }
    return kReadBlock;
}

HRESULT CIrDAPort::PurgePort()
{
    std::lock_guard lock(m_operationLock);
    if (m_socket == INVALID_SOCKET)
        return IRDA_E_SOCKET_CLOSED;
    // Example: data on three waits and none on the fourth returns S_OK after 5 ms of quiet; data
    // on all four waits ends with E_FAIL.
    for (int pass = 0; pass < kPurgePasses; ++pass) {
        if (WSAWaitForMultipleEvents(1, &m_hReadEvent, FALSE, kPurgeWaitMs, TRUE) !=
            WSA_WAIT_EVENT_0)
            return S_OK;
        Log("Purge Port - reading data...");
        WSAResetEvent(m_hReadEvent);
        BYTE block[kReadBlock];
        // A socket failure ends the purge at once with E_FAIL; the bytes read are discarded either
        // way.
        if (ReadBlock(block, "Purge Port - socket error:") < 0)
            return E_FAIL;
    }
    return E_FAIL; // more may be pending
}

LONG CIrDAPort::GetLastError()
{
    std::lock_guard lock(m_operationLock);
    return m_lastError;
}

HRESULT CIrDAPort::GetMaxPacketDataSize(ULONG *pulMaxRcvSize, ULONG *pulMaxSendSize)
{
    Log("GetMaxPacketDataSize Called");
    std::lock_guard lock(m_operationLock);
    m_lastError = 0;
    if (m_socket == INVALID_SOCKET) {
        // With no socket, GetLastError then reports ERROR_INVALID_HANDLE, a Windows error code
        // rather than a Winsock one.
        m_lastError = ERROR_INVALID_HANDLE;
        return irdaResultOf(e_irPortEC_SocketClosed);
    }
    ULONG size = 0;
    int len = sizeof size;
    // IrLMP reports one send PDU length, and the same value goes to both outputs; the pointers are
    // not checked here.
    if (ir::getsockopt(m_socket, SOL_IRLMP, IRLMP_SEND_PDU_LEN, &size, &len) == SOCKET_ERROR) {
        StoreLastError();
        return IRDA_E_MAX_PACKET_SIZE;
    }
    *pulMaxRcvSize = size;
    *pulMaxSendSize = size;
    return S_OK;
}

HRESULT CIrDAPort::ConnectToDebugLog(ULONG ulLogId)
{
    return m_log.Connect(ulLogId) ? S_OK : E_FAIL;
}

HRESULT CIrDAPort::DisconnectFromDebugLog()
{
    m_log.Disconnect();
    return S_OK;
}
