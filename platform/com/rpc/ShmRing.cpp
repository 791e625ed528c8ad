#include "com/rpc/ShmRing.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "com/rpc/Wire.h"

namespace telvane::com::rpc {

// At the start of the shared memory; the bytes follow at kDataOffset. The producer
// writes head and socketBytes, the consumer tail; each side keeps its own counts and
// checks what the other publishes. The words share one cache line: a call touches them
// all at once on either side, so the line moves once per side and call.
struct ShmRing::Header {
    std::uint32_t magic;
    std::uint32_t capacity;
    alignas(64) std::atomic<std::uint32_t> head;
    std::atomic<std::uint32_t> tail;
    // The consumer sleeps on the socket (between messages) or waits for the rest of one
    // (on head); the producer waits for room (on tail).
    std::atomic<std::uint32_t> sleeping;
    std::atomic<std::uint32_t> headWaiting;
    std::atomic<std::uint32_t> waiting;
    // Bytes the producer has sent on the socket, published before they are sent.
    std::atomic<std::uint64_t> socketBytes;
};

namespace {

constexpr std::uint32_t kMagic = 0x52505254; // "TRPR"
constexpr std::size_t kDataOffset = 256;
constexpr std::uint32_t kMinCapacity = 64;
constexpr std::uint32_t kMaxCapacity = 64u << 20;
// How long a wait for room (or for the rest of a message) lasts before the waiting side
// looks again whether the other is still there; it looks before it starts waiting too.
constexpr std::chrono::nanoseconds kWaitSlice = std::chrono::milliseconds(20);

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

bool powerOfTwo(std::uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// The memory is shared between processes: no FUTEX_PRIVATE_FLAG.
void futexWait(std::atomic<std::uint32_t> *word, std::uint32_t expected,
               std::chrono::nanoseconds slice)
{
    timespec timeout{};
    timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(slice).count();
    timeout.tv_nsec = (slice - std::chrono::seconds(timeout.tv_sec)).count();
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(word), FUTEX_WAIT, expected, &timeout,
              nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t> *word)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(word), FUTEX_WAKE, 1, nullptr, nullptr,
              0);
}

bool peerGone(int socket)
{
    pollfd p{socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

ShmRing::ShmRing(int fd, void *map, std::size_t mapSize, std::uint32_t capacity)
    : fd_(fd), map_(map), mapSize_(mapSize), capacity_(capacity)
{
}

ShmRing::~ShmRing()
{
    ::munmap(map_, mapSize_);
    ::close(fd_);
}

ShmRing::Header *ShmRing::header() const
{
    return static_cast<Header *>(map_);
}

BYTE *ShmRing::data() const
{
    return static_cast<BYTE *>(map_) + kDataOffset;
}

std::unique_ptr<ShmRing> ShmRing::create(std::vector<BYTE> wake, std::uint32_t capacity)
{
    static_assert(sizeof(Header) <= kDataOffset);
    if (!powerOfTwo(capacity) || capacity < kMinCapacity || capacity > kMaxCapacity)
        return nullptr;
    int fd = ::memfd_create("telvane-rpc", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    const std::size_t size = kDataOffset + capacity;
    void *map = MAP_FAILED;
    if (::ftruncate(fd, off_t(size)) == 0)
        map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        if (map != MAP_FAILED)
            ::munmap(map, size);
        ::close(fd);
        return nullptr;
    }
    auto *h = new (map) Header{};
    h->magic = kMagic;
    h->capacity = capacity;
    std::unique_ptr<ShmRing> ring(new ShmRing(fd, map, size, capacity));
    ring->wake_ = std::move(wake);
    return ring;
}

std::unique_ptr<ShmRing> ShmRing::attach(int memfd)
{
    struct stat st {};
    // The size must stay what it is: a file shrunk under the mapping would fault.
    const int seals = ::fcntl(memfd, F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || ::fstat(memfd, &st) != 0 ||
        st.st_size < off_t(kDataOffset + kMinCapacity) ||
        st.st_size > off_t(kDataOffset + kMaxCapacity)) {
        ::close(memfd);
        return nullptr;
    }
    const auto size = std::size_t(st.st_size);
    void *map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (map == MAP_FAILED) {
        ::close(memfd);
        return nullptr;
    }
    const auto *h = static_cast<const Header *>(map);
    const std::uint32_t capacity = h->capacity;
    if (h->magic != kMagic || !powerOfTwo(capacity) || kDataOffset + capacity != size) {
        ::munmap(map, size);
        ::close(memfd);
        return nullptr;
    }
    return std::unique_ptr<ShmRing>(new ShmRing(memfd, map, size, capacity));
}

// Counted before they go, so a server that sees what the ring gets next also sees that
// these come first.
bool ShmRing::sendOnSocket(int socket, const void *bytes, std::size_t n)
{
    socketBytes_ += n;
    header()->socketBytes.store(socketBytes_, std::memory_order_seq_cst);
    return sendAll(socket, bytes, n);
}

bool ShmRing::write(int socket, const void *bytes, std::size_t n)
{
    Header *h = header();
    // A sleeping server with the ring read to its end: these bytes wake it themselves.
    if (head_ == h->tail.load(std::memory_order_acquire) &&
        h->sleeping.load(std::memory_order_seq_cst) != 0 && h->sleeping.exchange(0) != 0)
        return sendOnSocket(socket, bytes, n);
    // Else into the ring; a server that fell asleep before it saw them gets the wake-up
    // message (taken by whoever sees the flag first: one per sleep).
    auto wakeIfAsleep = [&] {
        return h->sleeping.load(std::memory_order_seq_cst) == 0 || h->sleeping.exchange(0) == 0 ||
               sendOnSocket(socket, wake_.data(), wake_.size());
    };
    const auto *p = static_cast<const BYTE *>(bytes);
    while (n > 0) {
        const std::uint32_t tail = h->tail.load(std::memory_order_acquire);
        const std::uint32_t used = head_ - tail;
        if (used > capacity_)
            return false;
        if (used == capacity_) {
            // A full ring and a server that has gone: nothing will ever make room.
            if (peerGone(socket))
                return false;
            h->waiting.store(1, std::memory_order_seq_cst);
            if (h->tail.load(std::memory_order_seq_cst) == tail) {
                if (!wakeIfAsleep())
                    return false;
                futexWait(&h->tail, tail, kWaitSlice);
            }
            h->waiting.store(0, std::memory_order_relaxed);
            if (h->tail.load(std::memory_order_acquire) == tail && peerGone(socket))
                return false;
            continue;
        }
        const std::uint32_t k = std::uint32_t(std::min<std::size_t>(n, capacity_ - used));
        const std::uint32_t at = head_ & (capacity_ - 1);
        const std::uint32_t first = std::min(k, capacity_ - at);
        std::memcpy(data() + at, p, first);
        std::memcpy(data(), p + first, k - first);
        head_ += k;
        p += k;
        n -= k;
        h->head.store(head_, std::memory_order_seq_cst);
        if (h->headWaiting.load(std::memory_order_seq_cst) != 0)
            futexWake(&h->head);
        if (!wakeIfAsleep())
            return false;
    }
    return true;
}

// What the socket holds: counted bytes only, or the end once the client has gone.
std::size_t ShmRing::receive(int socket, BYTE *out, std::size_t n)
{
    for (;;) {
        ssize_t k = ::recv(socket, out, n, 0);
        if (k > 0) {
            socketBytes_ += std::size_t(k);
            return std::size_t(k);
        }
        if (k < 0 && errno == EINTR)
            continue;
        clientGone_ = true;
        return 0;
    }
}

bool ShmRing::take(BYTE *out, std::size_t n, std::size_t &k)
{
    Header *h = header();
    const std::uint32_t avail = h->head.load(std::memory_order_acquire) - tail_;
    k = 0;
    if (avail > capacity_)
        return false;
    if (avail == 0)
        return true;
    k = std::min<std::size_t>(n, avail);
    const std::uint32_t at = tail_ & (capacity_ - 1);
    const std::size_t first = std::min<std::size_t>(k, capacity_ - at);
    std::memcpy(out, data() + at, first);
    std::memcpy(out + first, data(), k - first);
    tail_ += std::uint32_t(k);
    h->tail.store(tail_, std::memory_order_seq_cst);
    if (h->waiting.load(std::memory_order_seq_cst) != 0)
        futexWake(&h->tail);
    return true;
}

std::size_t ShmRing::read(int socket, BYTE *out, std::size_t n, bool midMessage)
{
    Header *h = header();
    std::size_t k = 0;
    // The rest of a message comes where its start came from: the producer sends whole
    // messages on the socket, and a message in the ring goes on in the ring.
    if (midMessage && lastFromSocket_)
        return receive(socket, out, n);
    if (midMessage) {
        for (;;) {
            const std::uint32_t head = h->head.load(std::memory_order_acquire);
            if (!take(out, n, k))
                return 0;
            if (k > 0 || clientGone_)
                return k;
            h->headWaiting.store(1, std::memory_order_seq_cst);
            if (h->head.load(std::memory_order_seq_cst) == head)
                futexWait(&h->head, head, kWaitSlice);
            h->headWaiting.store(0, std::memory_order_relaxed);
            if (h->head.load(std::memory_order_acquire) == head && peerGone(socket))
                clientGone_ = true;
        }
    }
    for (;;) {
        // Between messages, bytes the client has sent on the socket come first: the ring
        // only had something before them if it had been read to its end.
        if (!clientGone_ && h->socketBytes.load(std::memory_order_acquire) != socketBytes_) {
            lastFromSocket_ = true;
            if ((k = receive(socket, out, n)) > 0)
                return k;
            continue;
        }
        lastFromSocket_ = false;
        if (!take(out, n, k))
            return 0;
        if (k > 0 || clientGone_)
            return k;
        h->sleeping.store(1, std::memory_order_seq_cst);
        if (h->head.load(std::memory_order_seq_cst) != tail_ ||
            h->socketBytes.load(std::memory_order_seq_cst) != socketBytes_) {
            h->sleeping.store(0, std::memory_order_relaxed);
            continue;
        }
        lastFromSocket_ = true;
        k = receive(socket, out, n);
        if (h->sleeping.load(std::memory_order_relaxed) != 0)
            h->sleeping.store(0, std::memory_order_relaxed);
        if (k > 0)
            return k;
    }
}

} // namespace telvane::com::rpc
