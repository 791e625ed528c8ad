#include "com/rpc/Wire.h"

#include <sys/socket.h>

#include <cerrno>

#include "com/rpc/Protocol.h"

namespace telvane::com::rpc {

bool sendAll(int fd, const void *data, std::size_t n)
{
    const auto *p = static_cast<const BYTE *>(data);
    while (n > 0) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

namespace {

bool recvAll(int fd, BYTE *p, std::size_t n)
{
    while (n > 0) {
        ssize_t k = ::recv(fd, p, n, 0);
        if (k == 0)
            return false;
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

} // namespace

bool recvFrame(int fd, std::vector<BYTE> &frame)
{
    DWORD length = 0;
    if (!recvAll(fd, reinterpret_cast<BYTE *>(&length), sizeof length))
        return false;
    if (length > protocol::kMaxFrame)
        return false;
    frame.resize(sizeof length + length);
    std::memcpy(frame.data(), &length, sizeof length);
    return recvAll(fd, frame.data() + sizeof length, length);
}

} // namespace telvane::com::rpc
