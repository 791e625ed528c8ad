/*
 * Moves frames (a 32-bit length in host byte order, then that many bytes) over a stream socket,
 * and for FrameReader also through a ShmRing. Senders push a whole buffer with sendAll, or one
 * buffer with a descriptor through sendWithDescriptor. Receivers either read one frame at a time
 * with recvFrame or batch frames through FrameReader::next, which refills its buffer through
 * receive. receive picks its source on each call: the ring once readFrom set one, recvmsg when
 * descriptors are accepted, plain recv otherwise. A descriptor that arrives is held in passedFd_
 * until takeDescriptor hands it over or the destructor closes it.
 */
#include "com/rpc/Wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "com/rpc/Protocol.h"
#include "com/rpc/ShmRing.h"

namespace telvane::com::rpc {

// The library is loaded with the program, so its thread-local values can take the cheap
// access the program's own have (no call per access).
std::vector<BYTE> &Writer::spare()
{
    // The Writer constructor swaps this buffer in, and its destructor swaps it back only when the
    // buffer here is empty and the writer's is at most kKept bytes.
    [[gnu::tls_model("initial-exec")]] static thread_local std::vector<BYTE> buffer;
    return buffer;
}

bool sendAll(int fd, const void *data, std::size_t n)
{
    const auto *p = static_cast<const BYTE *>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE. A short
        // send loops on with the rest of the buffer.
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

std::size_t sendWithDescriptor(int fd, const void *data, std::size_t n, int passed)
{
    iovec iov{const_cast<void *>(data), n};
    // Room for exactly one int in one SCM_RIGHTS control message. alignas keeps CMSG_FIRSTHDR's
    // header correctly aligned.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
    ssize_t sent;
    do
        sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // A failed send and a send of zero bytes both report 0, so a caller cannot tell them apart.
    return sent > 0 ? std::size_t(sent) : 0;
}

namespace {

// What has arrived, up to n bytes; 0 at the end of the stream or on an error.
std::size_t recvSome(int fd, BYTE *p, std::size_t n)
{
    for (;;) {
        ssize_t k = ::recv(fd, p, n, 0);
        if (k >= 0)
            return static_cast<std::size_t>(k);
        // Only EINTR retries. Any other error reads as 0, just like end of stream.
        if (errno != EINTR)
            return 0;
    }
}

bool recvAll(int fd, BYTE *p, std::size_t n)
{
    while (n > 0) {
        std::size_t k = recvSome(fd, p, n);
        if (k == 0)
            return false;
        p += k;
        n -= k;
    }
    return true;
}

} // namespace

bool recvFrame(int fd, std::vector<BYTE> &frame)
{
    // The prefix is read into a DWORD first so the limit can be checked before anything is
    // allocated for the body.
    DWORD length = 0;
    if (!recvAll(fd, reinterpret_cast<BYTE *>(&length), sizeof length))
        return false;
    if (length > protocol::kMaxFrame)
        return false;
    // The frame keeps its prefix: a length of 10 yields a 14-byte vector.
    frame.resize(sizeof length + length);
    std::memcpy(frame.data(), &length, sizeof length);
    return recvAll(fd, frame.data() + sizeof length, length);
}

bool FrameReader::hasFrame() const
{
    // Checked first so that the subtraction below cannot wrap when fewer than 4 bytes are held.
    if (end_ - start_ < sizeof(DWORD))
        return false;
    DWORD length = 0;
    std::memcpy(&length, buf_.data() + start_, sizeof length);
    return end_ - start_ - sizeof length >= length;
}

bool FrameReader::next(int fd, std::size_t maxFrame, const BYTE *&frame, std::size_t &size)
{
    for (;;) {
        std::size_t have = end_ - start_;
        std::size_t want = sizeof(DWORD);
        if (have >= sizeof(DWORD)) {
            DWORD length = 0;
            std::memcpy(&length, buf_.data() + start_, sizeof length);
            // Rejected as soon as the prefix is readable, before the buffer grows toward the
            // declared size.
            if (length > maxFrame)
                return false;
            want = sizeof length + length;
            // Returns a view into buf_. The next call may move or resize buf_, which is why the
            // frame is valid only until then.
            if (have >= want) {
                frame = buf_.data() + start_;
                size = want;
                start_ += want;
                return true;
            }
        }
        // Keep what is left at the front; a buffer grown for a large frame goes back
        // to its usual size once that frame is taken.
        if (start_ > 0) {
            std::memmove(buf_.data(), buf_.data() + start_, have);
            start_ = 0;
            end_ = have;
            // Shrinks only when what is left fits the usual size, so bytes already received are
            // never cut off.
            if (buf_.size() > kInitialBuffer && have <= kInitialBuffer) {
                buf_.resize(kInitialBuffer);
                buf_.shrink_to_fit();
            }
        }
        if (buf_.size() < kInitialBuffer)
            buf_.resize(kInitialBuffer);
        // For a 100000-byte body (want 100004), a full buffer of 16384 grows to 32768, then to
        // 65536, then to 100004, each step only after the previous room has filled.
        if (end_ == buf_.size()) {
            // Grown with the body, at most doubling what has arrived.
            buf_.resize(std::min(want, 2 * buf_.size()));
        }
        // have > 0 means the held bytes stop inside a frame, because any whole frame would already
        // have been returned. The ring's read uses this to decide between continuing on its own
        // bytes and checking the socket first.
        std::size_t k = receive(fd, buf_.data() + end_, buf_.size() - end_, have > 0);
        if (k == 0)
            return false;
        end_ += k;
    }
}

FrameReader::~FrameReader()
{
    if (passedFd_ >= 0)
        ::close(passedFd_);
}

int FrameReader::takeDescriptor()
{
    // Ownership passes to the caller, so the destructor will no longer close it.
    return std::exchange(passedFd_, -1);
}

std::size_t FrameReader::receive(int fd, BYTE *p, std::size_t n, bool midFrame)
{
    // With a ring set, descriptors are not received even if acceptDescriptors was called.
    if (ring_)
        return ring_->read(fd, p, n, midFrame);
    if (!acceptFds_)
        return recvSome(fd, p, n);
    for (;;) {
        iovec iov{p, n};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as they arrive.
        ssize_t k = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return 0;
        // Only the first int of each SCM_RIGHTS message is kept. A later message replaces an
        // earlier descriptor, which is closed first.
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
                if (passedFd_ >= 0)
                    ::close(passedFd_);
                passedFd_ = passed;
            }
        return static_cast<std::size_t>(k);
    }
}

} // namespace telvane::com::rpc
