#pragma once
// The serial communications calls the components make, over termios.
//
// A port is named "COMn" (also "\\.\COMn"), resolved through the serial-port map,
// or by its device path. It is opened exclusively and put into raw mode at once.
// Failures return FALSE (or an invalid handle) and leave the platform's error
// number for GetLastError. On a pseudo-terminal, which has no modem lines, DTR
// and RTS changes succeed and change nothing, and the modem status reads DSR,
// CTS and DCD on; its driver keeps no data bits or parity either, so those are
// published beside the line for the other end (CPty::lineSettings).

#include <utility>

#include "com/HResult.h"
#include "com/Types.h"

constexpr DWORD MAXDWORD = 0xFFFFFFFF;

// DCB Parity
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
// DCB StopBits
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;
// DCB fDtrControl
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
// DCB fRtsControl
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
// RTS raised for the time of each send (RS-485 adapters).
constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// PurgeComm
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// EscapeCommFunction
constexpr DWORD SETXOFF = 1;
constexpr DWORD SETXON = 2;
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;
constexpr DWORD SETBREAK = 8;
constexpr DWORD CLRBREAK = 9;

// GetCommModemStatus
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;

// ClearCommError
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

// COMMPROP
constexpr DWORD SP_SERIALCOMM = 0x00000001;
constexpr DWORD PST_RS232 = 0x00000001;
constexpr DWORD BAUD_USER = 0x10000000;

struct DCB {
    DWORD DCBlength = sizeof(DCB);
    DWORD BaudRate = 0;
    DWORD fBinary : 1 = 0;
    DWORD fParity : 1 = 0;
    DWORD fOutxCtsFlow : 1 = 0;
    DWORD fOutxDsrFlow : 1 = 0;
    DWORD fDtrControl : 2 = 0;
    DWORD fDsrSensitivity : 1 = 0;
    DWORD fTXContinueOnXoff : 1 = 0;
    DWORD fOutX : 1 = 0;
    DWORD fInX : 1 = 0;
    DWORD fErrorChar : 1 = 0;
    DWORD fNull : 1 = 0;
    DWORD fRtsControl : 2 = 0;
    DWORD fAbortOnError : 1 = 0;
    DWORD fDummy2 : 17 = 0;
    WORD wReserved = 0;
    WORD XonLim = 0;
    WORD XoffLim = 0;
    BYTE ByteSize = 0;
    BYTE Parity = 0;
    BYTE StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    WORD wReserved1 = 0;
};
static_assert(sizeof(DCB) == 28);

// All zero: a read waits until every byte asked for has come, a write until all left.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
    DWORD fCtsHold : 1 = 0;
    DWORD fDsrHold : 1 = 0;
    DWORD fRlsdHold : 1 = 0;
    DWORD fXoffHold : 1 = 0;
    DWORD fXoffSent : 1 = 0;
    DWORD fEof : 1 = 0;
    DWORD fTxim : 1 = 0;
    DWORD fReserved : 25 = 0;
    DWORD cbInQue = 0;
    DWORD cbOutQue = 0;
};

struct COMMPROP {
    WORD wPacketLength = 0;
    WORD wPacketVersion = 0;
    DWORD dwServiceMask = 0;
    DWORD dwReserved1 = 0;
    DWORD dwMaxTxQueue = 0; // 0: no maximum
    DWORD dwMaxRxQueue = 0; // 0: no maximum
    DWORD dwMaxBaud = 0;
    DWORD dwProvSubType = 0;
    DWORD dwProvCapabilities = 0;
    DWORD dwSettableParams = 0;
    DWORD dwSettableBaud = 0;
    WORD wSettableData = 0;
    WORD wSettableStopParity = 0;
    DWORD dwCurrentTxQueue = 0;
    DWORD dwCurrentRxQueue = 0;
    DWORD dwProvSpec1 = 0;
    DWORD dwProvSpec2 = 0;
    OLECHAR wcProvChar[1] = {};
};

// An open port; only the calls below look inside.
struct CommPort;
using HCOMM = CommPort *;

// Opens a port for reading and writing, not shared. Null on failure:
// ERROR_FILE_NOT_FOUND when there is no such port, ERROR_ACCESS_DENIED when
// another holder has it.
HCOMM CreateCommFile(const char *name);
BOOL CloseCommHandle(HCOMM h);

BOOL GetCommState(HCOMM h, DCB *dcb);
BOOL SetCommState(HCOMM h, const DCB *dcb);
BOOL GetCommTimeouts(HCOMM h, COMMTIMEOUTS *timeouts);
BOOL SetCommTimeouts(HCOMM h, const COMMTIMEOUTS *timeouts);
BOOL SetupComm(HCOMM h, DWORD inQueue, DWORD outQueue);

// Reads at most `toRead` bytes under the time-outs in force; a time-out is success
// with fewer bytes. A hang-up of the line is a failure.
BOOL ReadFile(HCOMM h, void *buffer, DWORD toRead, DWORD *read, void *overlapped = nullptr);
// Returns once the bytes have left; on time-out the unsent rest is discarded and
// *written tells how many went.
BOOL WriteFile(HCOMM h, const void *buffer, DWORD toWrite, DWORD *written,
               void *overlapped = nullptr);

BOOL PurgeComm(HCOMM h, DWORD flags);
BOOL ClearCommError(HCOMM h, DWORD *errors, COMSTAT *stat);
BOOL EscapeCommFunction(HCOMM h, DWORD func);
BOOL GetCommModemStatus(HCOMM h, DWORD *status);
BOOL GetCommProperties(HCOMM h, COMMPROP *prop);

// Owns one open port.
class CCommHandle {
public:
    CCommHandle() = default;
    explicit CCommHandle(HCOMM h) : m_h(h) {}
    CCommHandle(const CCommHandle &) = delete;
    CCommHandle &operator=(const CCommHandle &) = delete;
    CCommHandle(CCommHandle &&o) noexcept : m_h(std::exchange(o.m_h, nullptr)) {}
    CCommHandle &operator=(CCommHandle &&o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.m_h, nullptr));
        return *this;
    }
    ~CCommHandle() { reset(); }

    HCOMM get() const { return m_h; }
    bool valid() const { return m_h != nullptr; }
    explicit operator bool() const { return valid(); }
    void reset(HCOMM h = nullptr)
    {
        if (m_h)
            CloseCommHandle(m_h);
        m_h = h;
    }
    HCOMM release() { return std::exchange(m_h, nullptr); }

private:
    HCOMM m_h = nullptr;
};
