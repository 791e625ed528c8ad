/*
 * Provides the shared transport for the emulated stack: it locates the stack folder, makes and
 * connects sequenced-packet Unix sockets, and moves whole packets with EINTR retries. It also
 * translates errno values into the sockets error codes stored by the socket layer.
 */
#include "irda/IrDAStack.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "com/rpc/RuntimeDir.h"
#include "irda/IrDASock.h"

namespace telvane::irda::stack {

std::string dirPath()
{
    // An unset or empty variable falls back to the runtime directory.
    if (const char *d = std::getenv("TELVANE_IRDA_DIR"); d && *d)
        return d;
    return telvane::com::rpc::runtimeDirPath() + "/irda";
}

bool openDir(std::string &dir)
{
    dir = dirPath();
    return telvane::com::rpc::openPrivateDir(dir) == S_OK;
}

int newSocket()
{
    return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
}

bool connectTo(int fd, const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The limit is >= so the terminating NUL copied below still fits in sun_path.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool sendPacket(int fd, std::span<const BYTE> bytes)
{
    for (;;) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // On a sequenced-packet socket, a successful send delivers the entire packet.
        if (n >= 0)
            return true; // a packet goes whole or not at all
        if (errno != EINTR)
            return false;
    }
}

std::optional<std::vector<BYTE>> recvPacket(int fd, int timeoutMs, std::size_t limit)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return std::nullopt;
    if (r == 0) {
        errno = ETIMEDOUT;
        return std::nullopt;
    }
    std::vector<BYTE> buf(limit);
    ssize_t n;
    do {
        // MSG_TRUNC reports the real packet length, so a packet longer than limit is caught below
        // rather than silently cut.
        n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return std::nullopt;
    // A zero-length read is the peer closing the link.
    if (n == 0) {
        errno = ECONNRESET;
        return std::nullopt;
    }
    if (static_cast<std::size_t>(n) > limit) {
        errno = EMSGSIZE;
        return std::nullopt;
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// Any errno not listed maps to WSAENETDOWN. ENOENT, meaning a missing device socket file, counts
// as a refused connection.
int wsaErrorOf(int err)
{
    switch (err) {
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case EPIPE:
    case ECONNRESET:
        return WSAECONNRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
    case ENOENT:
        return WSAECONNREFUSED;
    default:
        return WSAENETDOWN;
    }
}

} // namespace telvane::irda::stack
