#pragma once
// The IrDA socket calls the IrDA port component makes, over an emulated stack.
//
// Linux has no IrDA sockets any more. A device "in range" is a process that published
// itself (CIrDADevice) as a Unix sequenced-packet socket in the stack's folder
// ($TELVANE_IRDA_DIR, else <runtime dir>/irda; 0700 and ours, peers of our own user
// only). Discovery lists the published devices, an IAS query asks the device for one
// attribute, and a connection to a service is a link to the device on which every send
// is one frame of at most the send PDU size and a read shorter than a frame gets its
// first part and WSAEMSGSIZE. Failures return SOCKET_ERROR (or INVALID_SOCKET, or
// FALSE) and leave a WSA error code for WSAGetLastError, kept per thread.

#include <sys/socket.h>

#include <cstdint>

#include "com/Types.h"

namespace telvane::irda {

using SOCKET = std::uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

// AF_IRDA and SOCK_STREAM are the values of <sys/socket.h>.
constexpr int SOL_IRLMP = 0x00FF;
constexpr int IRLMP_ENUMDEVICES = 0x10;
constexpr int IRLMP_IAS_SET = 0x11;
constexpr int IRLMP_IAS_QUERY = 0x12;
constexpr int IRLMP_SEND_PDU_LEN = 0x13;
constexpr int IRLMP_9WIRE_MODE = 0x16;

constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// Error codes.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSA_INVALID_HANDLE = 6; // ERROR_INVALID_HANDLE

constexpr WORD MAKEWORD(BYTE lo, BYTE hi)
{
    return static_cast<WORD>(lo | (hi << 8));
}

struct WSADATA {
    WORD wVersion = 0;
    WORD wHighVersion = 0;
};

// Checks that the stack's folder can be used; 0, or the error code (WSASYSNOTREADY).
int WSAStartup(WORD wVersionRequested, WSADATA *lpWSAData);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);

// Device discovery.
struct IRDA_DEVICE_INFO {
    BYTE irdaDeviceID[4];
    char irdaDeviceName[22];
    BYTE irdaDeviceHints1;
    BYTE irdaDeviceHints2;
    BYTE irdaCharSet;
};
struct DEVICELIST {
    ULONG numDevice;
    IRDA_DEVICE_INFO Device[1];
};
static_assert(sizeof(DEVICELIST) == 36);

struct SOCKADDR_IRDA {
    USHORT irdaAddressFamily;
    BYTE irdaDeviceID[4];
    char irdaServiceName[25];
};

// IAS attributes.
constexpr ULONG IAS_ATTRIB_NO_CLASS = 0x10;
constexpr ULONG IAS_ATTRIB_NO_ATTRIB = 0x00;
constexpr ULONG IAS_ATTRIB_INT = 0x01;
constexpr ULONG IAS_ATTRIB_OCTETSEQ = 0x02;
constexpr ULONG IAS_ATTRIB_STR = 0x03;
constexpr int IAS_MAX_CLASSNAME = 64;
constexpr int IAS_MAX_ATTRIBNAME = 256;
constexpr int IAS_MAX_OCTET_STRING = 1024;
constexpr int IAS_MAX_USER_STRING = 256;

union IAS_ATTRIBUTE_VALUE {
    LONG irdaAttribInt;
    struct {
        ULONG Len;
        BYTE OctetSeq[IAS_MAX_OCTET_STRING];
    } irdaAttribOctetSeq;
    struct {
        ULONG Len;
        ULONG CharSet;
        BYTE UsrStr[IAS_MAX_USER_STRING];
    } irdaAttribUsrStr;
};

struct IAS_SET {
    char irdaClassName[IAS_MAX_CLASSNAME];
    char irdaAttribName[IAS_MAX_ATTRIBNAME];
    ULONG irdaAttribType;
    IAS_ATTRIBUTE_VALUE irdaAttribute;
};

struct IAS_QUERY {
    BYTE irdaDeviceID[4];
    char irdaClassName[IAS_MAX_CLASSNAME];
    char irdaAttribName[IAS_MAX_ATTRIBNAME];
    ULONG irdaAttribType;
    IAS_ATTRIBUTE_VALUE irdaAttribute;
};

// The largest frame a link carries (what IRLMP_SEND_PDU_LEN reads).
constexpr ULONG kLinkPduSize = 2048;

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int connect(SOCKET s, const SOCKADDR_IRDA *name, int namelen);
int getsockopt(SOCKET s, int level, int optname, void *optval, int *optlen);
int setsockopt(SOCKET s, int level, int optname, const void *optval, int optlen);
// Sends never raise SIGPIPE: a closed peer is WSAECONNRESET.
int send(SOCKET s, const void *buf, int len, int flags);
int recv(SOCKET s, void *buf, int len, int flags);

// Event objects for FD_READ: signalled while data (or the end of the link) is there.
using WSAEVENT = void *;
constexpr WSAEVENT WSA_INVALID_EVENT = nullptr;
constexpr LONG FD_READ = 0x01;
constexpr DWORD WSA_WAIT_EVENT_0 = 0;
constexpr DWORD WSA_WAIT_TIMEOUT = 0x102;
constexpr DWORD WSA_WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD WSA_INFINITE = 0xFFFFFFFF;

WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT hEvent);
BOOL WSAResetEvent(WSAEVENT hEvent);
int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents);
DWORD WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT *lphEvents, BOOL fWaitAll,
                               DWORD dwTimeout, BOOL fAlertable);

} // namespace telvane::irda
