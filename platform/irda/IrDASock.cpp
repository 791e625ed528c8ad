/*
 * Emulates the Winsock IrDA calls on top of Unix sequenced-packet sockets. Each SOCKET handle maps
 * through a locked table to a shared Sock, so a call that already found a socket keeps it alive
 * even after closesocket drops the entry. Discovery, IAS queries and connects each open a fresh
 * connection to a device's socket file, send one request built by the wire helpers, and read one
 * answer within the control time-out. A successful connect keeps that connection as the socket's
 * link. Options set before connect (nine-wire mode and local IAS attributes) travel inside the
 * connect request, so they must be set first.
 */
#include "irda/IrDASock.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "com/rpc/RuntimeDir.h"
#include "irda/IrDAStack.h"
#include "irda/IrDAWire.h"

namespace telvane::irda {
namespace {

// Counts WSAStartup calls not yet matched by WSACleanup; socket refuses to create handles while it
// is zero.
std::atomic<int> g_startCount{0};

// The last error of each thread. Not thread_local: the stack lives in a library that
// may be unloaded, and a key holding the plain number leaves nothing behind.
pthread_key_t lastErrorKey()
{
    // Created once, on first use, under the static-local initialisation rule. No destructor is
    // given because the stored values are plain integers, not memory to free.
    static pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, nullptr);
        return k;
    }();
    return key;
}

void setLastError(int code)
{
    // The code itself is the thread's value, never dereferenced.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    pthread_setspecific(lastErrorKey(), reinterpret_cast<void *>(static_cast<std::intptr_t>(code)));
}

// Records the code for WSAGetLastError and returns SOCKET_ERROR, so int-returning calls can write
// return fail(code). Calls with other failure values use the comma form instead.
int fail(int code)
{
    setLastError(code);
    return SOCKET_ERROR;
}

// Reads errno at the moment of the call, so nothing that may change errno can run between the
// failing call and this one.
int failErrno()
{
    return fail(stack::wsaErrorOf(errno));
}

// One emulated socket: a sequenced-packet Unix socket that becomes the link once a
// connect to a device's service is accepted.
struct Sock {
    // Serialises connect, shutdown, setsockopt and the PDU-length getter on one socket. send and
    // recv do not take it.
    std::mutex lock;
    // Starts as the unconnected socket made by socket(). When connect succeeds, it is replaced by
    // the connection to the device.
    int fd = -1;
    // Atomic because send, recv and the event wait read it without taking the lock.
    std::atomic<bool> connected{false};
    bool nineWire = false;
    // Filled by IRLMP_IAS_SET, with at most 16 entries, each unique by class and attribute name.
    // Each connect request carries a copy.
    std::vector<IasAttribute> localIas;

    ~Sock()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Guards both g_sockets and g_nextSocket.
std::mutex g_tableLock;
std::unordered_map<SOCKET, std::shared_ptr<Sock>> g_sockets;
// Handles count up from 0x100 and are not handed out again. A stale handle used after closesocket
// therefore gets WSAENOTSOCK rather than reaching another socket.
SOCKET g_nextSocket = 0x100;

// Returns a shared owner, so the Sock outlives the table lock. Returns nullptr for an unknown
// handle, including INVALID_SOCKET.
std::shared_ptr<Sock> find(SOCKET s)
{
    std::lock_guard lock(g_tableLock);
    auto it = g_sockets.find(s);
    return it == g_sockets.end() ? nullptr : it->second;
}

// An event only remembers which socket it watches for FD_READ. Whether it is signalled is worked
// out by polling at wait time.
struct Event {
    SOCKET socket = INVALID_SOCKET;
};
std::mutex g_eventLock;
// Holds the live event pointers. Every event call checks a handle against this set before
// dereferencing it, so a closed or foreign handle yields an error.
std::set<Event *> g_events;

// Reads a fixed-size char field that may lack a terminator, stopping at the first NUL or after
// size chars.
std::string fixedText(const char *field, std::size_t size)
{
    return std::string(field, strnlen(field, size));
}

// A fresh connection to a published device, its peer checked; -1 with the error set.
int connectDevice(const DeviceId &id)
{
    std::string dir = stack::dirPath();
    int fd = stack::newSocket();
    if (fd < 0) {
        failErrno();
        return -1;
    }
    // The socket file is named from the four-byte id inside the stack folder. When the file is
    // missing, ENOENT maps to WSAECONNREFUSED.
    if (!stack::connectTo(fd, dir + "/" + wire::deviceFileName(id))) {
        failErrno();
        ::close(fd);
        return -1;
    }
    // Rejects a listener run by another user, so only devices published by the same user are
    // reachable.
    if (!telvane::com::rpc::peerIsSameUser(fd)) {
        fail(WSAEACCES);
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request and its answer on a new connection to the device.
std::optional<std::vector<BYTE>> askDevice(const DeviceId &id, const std::vector<BYTE> &request)
{
    // On failure, connectDevice has already set the error.
    int fd = connectDevice(id);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<BYTE>> answer;
    // recvPacket sets errno itself on time-out, end of link or an oversize packet, so a single
    // failErrno covers both send and receive failures. The connection is closed either way.
    if (!stack::sendPacket(fd, request) ||
        !(answer = stack::recvPacket(fd, stack::kControlTimeoutMs, wire::kMaxControlPacket)))
        failErrno();
    ::close(fd);
    return answer;
}

// The devices in range, in the order of their ids, at most `room`.
std::vector<std::pair<DeviceId, DeviceSummary>> enumerate(std::size_t room)
{
    std::vector<std::string> names;
    // If the folder cannot be opened, the list is simply empty.
    if (DIR *d = ::opendir(stack::dirPath().c_str())) {
        while (dirent *e = ::readdir(d))
            if (wire::deviceIdOfFileName(e->d_name))
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    // Names are fixed-width upper-case hex, so sorting the names orders devices by their id bytes:
    // device-0A… comes before device-1F….
    std::sort(names.begin(), names.end());
    std::vector<std::pair<DeviceId, DeviceSummary>> found;
    for (const std::string &name : names) {
        // room bounds the number of devices that answered, not the number of files. Each silent
        // file still costs one connect attempt and up to the control time-out.
        if (found.size() >= room)
            break;
        DeviceId id = *wire::deviceIdOfFileName(name);
        // A file left by a device that went away answers nothing: out of range.
        if (auto answer = askDevice(id, wire::discoverRequest()))
            if (auto summary = wire::parseSummary(*answer))
                found.emplace_back(id, *summary);
    }
    return found;
}

int enumDevices(void *optval, int *optlen)
{
    // The buffer must at least hold the count field in front of Device.
    if (*optlen < static_cast<int>(offsetof(DEVICELIST, Device)))
        return fail(WSAEFAULT);
    // Example: with optlen 62, there is room for (62 - 4) / 29 = 2 entries, where 4 is the offset
    // of Device and 29 the size of one entry.
    std::size_t room = (static_cast<std::size_t>(*optlen) - offsetof(DEVICELIST, Device)) /
                       sizeof(IRDA_DEVICE_INFO);
    auto found = enumerate(room);
    auto *bytes = static_cast<BYTE *>(optval);
    ULONG count = static_cast<ULONG>(found.size());
    std::memcpy(bytes, &count, sizeof count);
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Zero-initialised, so the name stays NUL-terminated after strncpy copies at most 21
        // chars.
        IRDA_DEVICE_INFO info{};
        std::memcpy(info.irdaDeviceID, found[i].first.data(), 4);
        std::strncpy(info.irdaDeviceName, found[i].second.nickname.c_str(),
                     sizeof info.irdaDeviceName - 1);
        info.irdaDeviceHints1 = found[i].second.hints1;
        info.irdaDeviceHints2 = found[i].second.hints2;
        info.irdaCharSet = found[i].second.charSet;
        // Entries are packed at a 29-byte stride starting at the Device offset.
        std::memcpy(bytes + offsetof(DEVICELIST, Device) + i * sizeof info, &info, sizeof info);
    }
    *optlen =
        static_cast<int>(offsetof(DEVICELIST, Device) + found.size() * sizeof(IRDA_DEVICE_INFO));
    return 0;
}

int iasQuery(void *optval, int *optlen)
{
    if (*optlen < static_cast<int>(sizeof(IAS_QUERY)))
        return fail(WSAEFAULT);
    auto *q = static_cast<IAS_QUERY *>(optval);
    DeviceId id;
    std::memcpy(id.data(), q->irdaDeviceID, 4);
    auto answer =
        askDevice(id, wire::iasQueryRequest(fixedText(q->irdaClassName, IAS_MAX_CLASSNAME),
                                            fixedText(q->irdaAttribName, IAS_MAX_ATTRIBNAME)));
    // askDevice has already set the error.
    if (!answer)
        return SOCKET_ERROR;
    auto value = wire::parseIas(*answer);
    // An answer that does not parse is reported as an aborted link.
    if (!value)
        return fail(WSAECONNABORTED);
    q->irdaAttribType = value->type;
    // The reply's type decides which union member is filled. Any other type, such as a missing
    // class or attribute, sets only irdaAttribType.
    switch (value->type) {
    case IAS_ATTRIB_INT:
        q->irdaAttribute.irdaAttribInt = value->intValue;
        break;
    case IAS_ATTRIB_OCTETSEQ:
        // parseIas caps sequences at IAS_MAX_OCTET_STRING, which is the size of OctetSeq.
        q->irdaAttribute.irdaAttribOctetSeq.Len = static_cast<ULONG>(value->bytes.size());
        if (!value->bytes.empty())
            std::memcpy(q->irdaAttribute.irdaAttribOctetSeq.OctetSeq, value->bytes.data(),
                        value->bytes.size());
        break;
    case IAS_ATTRIB_STR: {
        // Strings are cut to the IAS_MAX_USER_STRING bytes of UsrStr.
        std::size_t n = std::min<std::size_t>(value->bytes.size(), IAS_MAX_USER_STRING);
        q->irdaAttribute.irdaAttribUsrStr.Len = static_cast<ULONG>(n);
        q->irdaAttribute.irdaAttribUsrStr.CharSet = value->charSet;
        if (n)
            std::memcpy(q->irdaAttribute.irdaAttribUsrStr.UsrStr, value->bytes.data(), n);
        break;
    }
    default:
        break;
    }
    return 0;
}

int iasSet(Sock &sock, const void *optval, int optlen)
{
    // kHead is the offset of the value union. The minimum length also covers its first ULONG,
    // which is either the integer or the length field.
    constexpr int kHead = static_cast<int>(offsetof(IAS_SET, irdaAttribute));
    if (optlen < kHead + static_cast<int>(sizeof(ULONG)))
        return fail(WSAEFAULT);
    IAS_SET set{};
    // Copies at most optlen bytes into a zeroed IAS_SET, so any field lying past the caller's
    // buffer reads as zero.
    std::memcpy(&set, optval, std::min<std::size_t>(sizeof set, static_cast<std::size_t>(optlen)));
    IasAttribute a;
    a.className = fixedText(set.irdaClassName, IAS_MAX_CLASSNAME);
    a.attribName = fixedText(set.irdaAttribName, IAS_MAX_ATTRIBNAME);
    a.value.type = set.irdaAttribType;
    switch (set.irdaAttribType) {
    case IAS_ATTRIB_INT:
        a.value.intValue = set.irdaAttribute.irdaAttribInt;
        break;
    case IAS_ATTRIB_OCTETSEQ: {
        ULONG n = set.irdaAttribute.irdaAttribOctetSeq.Len;
        // The declared length must fit OctetSeq and lie inside optlen, which means head plus
        // 4-byte length plus n bytes.
        if (n > IAS_MAX_OCTET_STRING ||
            static_cast<std::size_t>(optlen) < offsetof(IAS_SET, irdaAttribute) + sizeof(ULONG) + n)
            return fail(WSAEINVAL);
        const BYTE *p = set.irdaAttribute.irdaAttribOctetSeq.OctetSeq;
        a.value.bytes.assign(p, p + n);
        break;
    }
    case IAS_ATTRIB_STR: {
        ULONG n = set.irdaAttribute.irdaAttribUsrStr.Len;
        if (n > IAS_MAX_USER_STRING)
            return fail(WSAEINVAL);
        const BYTE *p = set.irdaAttribute.irdaAttribUsrStr.UsrStr;
        a.value.charSet = set.irdaAttribute.irdaAttribUsrStr.CharSet;
        a.value.bytes.assign(p, p + n);
        break;
    }
    default:
        return fail(WSAEINVAL);
    }
    auto same = [&](const IasAttribute &b) {
        return b.className == a.className && b.attribName == a.attribName;
    };
    // Removing any attribute with the same names first turns a repeated set into a replacement
    // that does not count against the limit.
    std::erase_if(sock.localIas, same);
    // The cap of 16 matches the attribute count that parseRequest accepts in a connect request.
    if (sock.localIas.size() >= 16)
        return fail(WSAENOBUFS);
    sock.localIas.push_back(std::move(a));
    return 0;
}

} // namespace

int WSAStartup(WORD wVersionRequested, WSADATA *lpWSAData)
{
    // WSAStartup reports failure through its return value and leaves the last error untouched.
    if (!lpWSAData)
        return WSAEFAULT;
    // A requested major version of 0 is rejected.
    if (LOBYTE(wVersionRequested) < 1)
        return WSAVERNOTSUPPORTED;
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    lpWSAData->wVersion = std::min(wVersionRequested, MAKEWORD(2, 2));
    std::string dir;
    // Creates or checks the private folder. On failure, the count stays unchanged, so a later
    // socket call fails with WSANOTINITIALISED.
    if (!stack::openDir(dir))
        return WSASYSNOTREADY;
    ++g_startCount;
    return 0;
}

int WSACleanup()
{
    int n = g_startCount.load();
    // The compare-exchange decrements only while the count is positive, so racing or surplus
    // cleanups cannot push it below zero. n ends up as the value seen before the decrement.
    while (n > 0 && !g_startCount.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0 ? 0 : fail(WSANOTINITIALISED);
}

int WSAGetLastError()
{
    // Returns 0 when no error was set on this thread, because an unset key reads as null.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(pthread_getspecific(lastErrorKey())));
}

void WSASetLastError(int iError)
{
    setLastError(iError);
}

SOCKET socket(int af, int type, int protocol)
{
    // The comma form records the error and still returns INVALID_SOCKET.
    if (g_startCount.load() == 0)
        return fail(WSANOTINITIALISED), INVALID_SOCKET;
    if (af != AF_IRDA)
        return fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
    if (type != SOCK_STREAM)
        return fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
    if (protocol != 0)
        return fail(WSAEPROTONOSUPPORT), INVALID_SOCKET;
    // The Sock owns the descriptor, and its destructor closes it.
    auto sock = std::make_shared<Sock>();
    sock->fd = stack::newSocket();
    if (sock->fd < 0)
        return failErrno(), INVALID_SOCKET;
    std::lock_guard lock(g_tableLock);
    SOCKET s = g_nextSocket++;
    g_sockets.emplace(s, std::move(sock));
    return s;
}

int closesocket(SOCKET s)
{
    std::shared_ptr<Sock> sock;
    {
        std::lock_guard lock(g_tableLock);
        auto it = g_sockets.find(s);
        if (it == g_sockets.end())
            return fail(WSAENOTSOCK);
        // Moving the owner out of the entry lets this handle vanish at once, while calls that
        // already hold the Sock keep using it.
        sock = std::move(it->second);
        g_sockets.erase(it);
    }
    return 0; // the descriptor closes with the last user
}

int shutdown(SOCKET s, int how)
{
    auto sock = find(s);
    if (!sock)
        return fail(WSAENOTSOCK);
    std::lock_guard lock(sock->lock);
    if (!sock->connected)
        return fail(WSAENOTCONN);
    int h = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
    // Any value outside SD_RECEIVE through SD_BOTH is rejected before h is used.
    if (how < SD_RECEIVE || how > SD_BOTH)
        return fail(WSAEINVAL);
    return ::shutdown(sock->fd, h) == 0 ? 0 : failErrno();
}

int connect(SOCKET s, const SOCKADDR_IRDA *name, int namelen)
{
    auto sock = find(s);
    if (!sock)
        return fail(WSAENOTSOCK);
    if (!name || namelen < static_cast<int>(sizeof(SOCKADDR_IRDA)))
        return fail(WSAEFAULT);
    if (name->irdaAddressFamily != AF_IRDA)
        return fail(WSAEAFNOSUPPORT);
    // The lock is held across the whole exchange. Another connect or option change on this socket
    // waits, up to the control time-out.
    std::lock_guard lock(sock->lock);
    if (sock->connected)
        return fail(WSAEISCONN);
    DeviceId id;
    std::memcpy(id.data(), name->irdaDeviceID, 4);
    ConnectRequest request;
    request.service = fixedText(name->irdaServiceName, sizeof name->irdaServiceName);
    request.nineWire = sock->nineWire;
    // Options set beforehand are sent now; later changes cannot reach the device.
    request.localIas = sock->localIas;

    int fd = connectDevice(id);
    if (fd < 0)
        return SOCKET_ERROR;
    int error = 0;
    std::optional<std::vector<BYTE>> answer;
    // Transport failures map from errno. A malformed answer becomes WSAECONNABORTED, and an
    // explicit refusal becomes WSAECONNREFUSED.
    if (!stack::sendPacket(fd, wire::connectRequest(request)) ||
        !(answer = stack::recvPacket(fd, stack::kControlTimeoutMs, wire::kMaxControlPacket)))
        error = stack::wsaErrorOf(errno);
    else if (auto accepted = wire::parseConnectAnswer(*answer); !accepted)
        error = WSAECONNABORTED;
    else if (!*accepted)
        error = WSAECONNREFUSED;
    if (error) {
        ::close(fd);
        return fail(error);
    }
    ::close(sock->fd);
    sock->fd = fd;
    // Set only after fd is in place, because send, recv and the event wait read fd once they see
    // this flag.
    sock->connected = true;
    return 0;
}

int getsockopt(SOCKET s, int level, int optname, void *optval, int *optlen)
{
    auto sock = find(s);
    if (!sock)
        return fail(WSAENOTSOCK);
    if (!optval || !optlen)
        return fail(WSAEFAULT);
    if (level != SOL_IRLMP)
        return fail(WSAENOPROTOOPT);
    // Enumeration and IAS queries work on an unconnected socket. The PDU length requires a link.
    switch (optname) {
    case IRLMP_ENUMDEVICES:
        return enumDevices(optval, optlen);
    case IRLMP_IAS_QUERY:
        return iasQuery(optval, optlen);
    case IRLMP_SEND_PDU_LEN: {
        if (*optlen < static_cast<int>(sizeof(ULONG)))
            return fail(WSAEFAULT);
        std::lock_guard lock(sock->lock);
        if (!sock->connected)
            return fail(WSAENOTCONN);
        ULONG v = kLinkPduSize;
        std::memcpy(optval, &v, sizeof v);
        *optlen = sizeof v;
        return 0;
    }
    default:
        return fail(WSAENOPROTOOPT);
    }
}

int setsockopt(SOCKET s, int level, int optname, const void *optval, int optlen)
{
    auto sock = find(s);
    if (!sock)
        return fail(WSAENOTSOCK);
    if (!optval || optlen < 0)
        return fail(WSAEFAULT);
    if (level != SOL_IRLMP)
        return fail(WSAENOPROTOOPT);
    std::lock_guard lock(sock->lock);
    switch (optname) {
    case IRLMP_9WIRE_MODE: {
        if (optlen < static_cast<int>(sizeof(int)))
            return fail(WSAEFAULT);
        // The mode is negotiated when the link comes up.
        if (sock->connected)
            return fail(WSAEISCONN);
        int v = 0;
        std::memcpy(&v, optval, sizeof v);
        // Any nonzero int enables nine-wire mode.
        sock->nineWire = v != 0;
        return 0;
    }
    case IRLMP_IAS_SET:
        return iasSet(*sock, optval, optlen);
    default:
        return fail(WSAENOPROTOOPT);
    }
}

int send(SOCKET s, const void *buf, int len, int flags)
{
    auto sock = find(s);
    if (!sock)
        return fail(WSAENOTSOCK);
    if (len < 0)
        return fail(WSAEINVAL);
    if (!buf && len > 0)
        return fail(WSAEFAULT);
    if (!sock->connected)
        return fail(WSAENOTCONN);
    // One frame per PDU: an empty frame would read as the end of the link.
    auto bytes = std::span(static_cast<const BYTE *>(buf), static_cast<std::size_t>(len));
    // Example: len 5000 goes out as frames of 2048, 2048 and 904. len 0 sends nothing and returns
    // 0.
    for (std::size_t at = 0; at < bytes.size(); at += kLinkPduSize)
        if (!stack::sendPacket(sock->fd, bytes.subspan(at, std::min<std::size_t>(
                                                               kLinkPduSize, bytes.size() - at))))
            return failErrno();
    // The full length is reported only after every frame has been sent.
    return len;
}

int recv(SOCKET s, void *buf, int len, int flags)
{
    auto sock = find(s);
    if (!sock)
        return fail(WSAENOTSOCK);
    if (len < 0 || (!buf && len > 0))
        return fail(WSAEFAULT);
    if (!sock->connected)
        return fail(WSAENOTCONN);
    ssize_t n;
    do {
        // MSG_TRUNC makes recv return the frame's real length even when len is smaller, which is
        // how an oversize frame is detected below. A return of 0 is the end of the link and is
        // passed through as 0.
        n = ::recv(sock->fd, buf, static_cast<std::size_t>(len), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return failErrno();
    // The rest of a frame longer than the buffer is gone, as on the link.
    if (n > len)
        return fail(WSAEMSGSIZE);
    return static_cast<int>(n);
}

WSAEVENT WSACreateEvent()
{
    // nothrow new turns an allocation failure into WSAENOBUFS instead of an exception.
    auto *e = new (std::nothrow) Event;
    if (!e) {
        fail(WSAENOBUFS);
        return WSA_INVALID_EVENT;
    }
    std::lock_guard lock(g_eventLock);
    g_events.insert(e);
    return e;
}

BOOL WSACloseEvent(WSAEVENT hEvent)
{
    auto *e = static_cast<Event *>(hEvent);
    {
        std::lock_guard lock(g_eventLock);
        // erase returns 0 for an unknown handle, so a second close fails without touching freed
        // memory.
        if (!g_events.erase(e)) {
            fail(WSA_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete e;
    return TRUE;
}

BOOL WSAResetEvent(WSAEVENT hEvent)
{
    // The event follows the socket's state, so there is nothing to clear.
    std::lock_guard lock(g_eventLock);
    if (!g_events.count(static_cast<Event *>(hEvent))) {
        fail(WSA_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents)
{
    if (!find(s))
        return fail(WSAENOTSOCK);
    std::lock_guard lock(g_eventLock);
    auto *e = static_cast<Event *>(hEventObject);
    if (!g_events.count(e))
        return fail(WSAEINVAL);
    // Only FD_READ is honoured. A mask without it detaches the event from any socket.
    e->socket = (lNetworkEvents & FD_READ) ? s : INVALID_SOCKET;
    return 0;
}

DWORD WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT *lphEvents, BOOL fWaitAll,
                               DWORD dwTimeout, BOOL fAlertable)
{
    // Waiting for all events, or for more than 64 handles, is refused.
    if (cEvents == 0 || cEvents > 64 || !lphEvents || fWaitAll) {
        fail(WSAEINVAL);
        return WSA_WAIT_FAILED;
    }
    // Holding each Sock keeps its descriptor open during poll, even if closesocket runs meanwhile.
    std::vector<std::shared_ptr<Sock>> socks; // held for the wait
    std::vector<pollfd> fds;
    std::vector<DWORD> index;
    {
        std::lock_guard lock(g_eventLock);
        for (DWORD i = 0; i < cEvents; ++i) {
            auto *e = static_cast<Event *>(lphEvents[i]);
            if (!g_events.count(e)) {
                fail(WSA_INVALID_HANDLE);
                return WSA_WAIT_FAILED;
            }
            // find takes the table lock while the event lock is held, so the lock order is event
            // first, then table. An event whose socket is gone or unconnected is left out and
            // cannot fire.
            if (auto sock = find(e->socket); sock && sock->connected) {
                fds.push_back({sock->fd, POLLIN, 0});
                index.push_back(i);
                socks.push_back(std::move(sock));
            }
        }
    }
    // WSA_INFINITE becomes poll's -1. Other values are clamped to INT_MAX milliseconds.
    int timeout =
        dwTimeout == WSA_INFINITE ? -1 : static_cast<int>(std::min<DWORD>(dwTimeout, INT_MAX));
    int r;
    do {
        r = ::poll(fds.data(), fds.size(), timeout);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        failErrno();
        return WSA_WAIT_FAILED;
    }
    // Reports the lowest-numbered ready event. revents also catches POLLHUP, so the end of the
    // link signals too. Example: with events A (unconnected) and B ready, only B is polled, index
    // holds 1, and the result is WSA_WAIT_EVENT_0 + 1.
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents)
            return WSA_WAIT_EVENT_0 + index[i];
    return WSA_WAIT_TIMEOUT;
}

} // namespace telvane::irda
