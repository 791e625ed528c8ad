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
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace telvane::com::rpc {

// At the start of the shared memory; the bytes follow at kDataOffset. The producer
// writes head, the consumer tail; each side keeps its own copy of both and checks what
// the other publishes. The four words share one cache line: a call touches them all
// at once on either side, so the line moves once per side and call.
struct ShmRing::Header {
    std::uint32_t magic;
    std::uint32_t capacity;
    alignas(64) std::atomic<std::uint32_t> head;
    std::atomic<std::uint32_t> tail;
    // The consumer sleeps on the socket; the producer waits for room (on tail).
    std::atomic<std::uint32_t> sleeping;
    std::atomic<std::uint32_t> waiting;
};

namespace {

constexpr std::uint32_t kMagic = 0x52505254; // "TRPR"
constexpr std::size_t kDataOffset = 256;
constexpr std::uint32_t kMinCapacity = 64;
constexpr std::uint32_t kMaxCapacity = 64u << 20;
// How long a writer waits for room before it looks whether the server is still there.
constexpr long kRoomWaitNs = 20'000'000;

static_assert(sizeof(ShmRing::kCapacity) == 4);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

bool powerOfTwo(std::uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// The memory is shared between processes: no FUTEX_PRIVATE_FLAG.
void futexWait(std::atomic<std::uint32_t> *word, std::uint32_t expected, long ns)
{
    timespec timeout{0, ns};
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

std::unique_ptr<ShmRing> ShmRing::create(std::uint32_t capacity)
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
    return std::unique_ptr<ShmRing>(new ShmRing(fd, map, size, capacity));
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

bool ShmRing::write(int socket, const void *bytes, std::size_t n)
{
    Header *h = header();
    const auto *p = static_cast<const BYTE *>(bytes);
    while (n > 0) {
        const std::uint32_t tail = h->tail.load(std::memory_order_acquire);
        const std::uint32_t used = head_ - tail;
        if (used > capacity_)
            return false;
        if (used == capacity_) {
            h->waiting.store(1, std::memory_order_seq_cst);
            if (h->tail.load(std::memory_order_seq_cst) == tail) {
                if (h->sleeping.exchange(0) != 0 && ::send(socket, "w", 1, MSG_NOSIGNAL) != 1)
                    return false;
                futexWait(&h->tail, tail, kRoomWaitNs);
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
        // Taken by whoever sees it first: one byte per sleep.
        if (h->sleeping.load(std::memory_order_seq_cst) != 0 && h->sleeping.exchange(0) != 0 &&
            ::send(socket, "w", 1, MSG_NOSIGNAL) != 1)
            return false;
    }
    return true;
}

std::size_t ShmRing::read(int socket, BYTE *out, std::size_t n)
{
    Header *h = header();
    for (;;) {
        const std::uint32_t head = h->head.load(std::memory_order_acquire);
        const std::uint32_t avail = head - tail_;
        if (avail > capacity_)
            return 0;
        if (avail > 0) {
            const std::uint32_t k = std::uint32_t(std::min<std::size_t>(n, avail));
            const std::uint32_t at = tail_ & (capacity_ - 1);
            const std::uint32_t first = std::min(k, capacity_ - at);
            std::memcpy(out, data() + at, first);
            std::memcpy(out + first, data(), k - first);
            tail_ += k;
            h->tail.store(tail_, std::memory_order_seq_cst);
            if (h->waiting.load(std::memory_order_seq_cst) != 0)
                futexWake(&h->tail);
            return k;
        }
        if (clientGone_)
            return 0;
        h->sleeping.store(1, std::memory_order_seq_cst);
        if (h->head.load(std::memory_order_seq_cst) != tail_) {
            h->sleeping.store(0, std::memory_order_relaxed);
            continue;
        }
        // Wake-up bytes, perhaps left over from an earlier sleep; the end of the stream
        // once the client has gone.
        char wake[64];
        ssize_t got = ::recv(socket, wake, sizeof wake, 0);
        if (got == 0 || (got < 0 && errno != EINTR))
            clientGone_ = true;
        h->sleeping.store(0, std::memory_order_relaxed);
    }
}

} // namespace telvane::com::rpc
