#pragma once
// The bytes a client sends its server, through memory both processes map: while the
// server is reading, a request goes in without a system call. A server that has nothing
// to read sleeps on the connection's socket; the client wakes it with one byte there, and
// the socket's end tells the server that the client is gone (after everything it wrote
// has been read). Replies still come back on the socket.
//
//   client: auto ring = ShmRing::create();        // hand ring->fd() to the server
//           ring->write(socket, frame, size);
//   server: auto ring = ShmRing::attach(fd);      // null: not a ring to trust
//           std::size_t n = ring->read(socket, buf, sizeof buf);  // 0: the client is gone

#include <cstddef>
#include <cstdint>
#include <memory>

#include "com/Types.h"

namespace telvane::com::rpc {

class ShmRing {
public:
    static constexpr std::uint32_t kCapacity = 256 * 1024;

    // The client's end: a sealed memory file with room for `capacity` bytes (a power of
    // two, at least 64); null when none can be had.
    static std::unique_ptr<ShmRing> create(std::uint32_t capacity = kCapacity);
    // The server's end, from the descriptor the client handed over (taken in any case).
    // Null unless it is a sealed memory file holding a ring of a sane size.
    static std::unique_ptr<ShmRing> attach(int memfd);

    ~ShmRing();
    ShmRing(const ShmRing &) = delete;
    ShmRing &operator=(const ShmRing &) = delete;

    // The memory file, for the client to hand over.
    int fd() const { return fd_; }

    // All n bytes, waiting for room while the server reads. One writer at a time. False
    // once the server is gone or the ring is broken.
    bool write(int socket, const void *data, std::size_t n);
    // Up to n bytes, sleeping on `socket` while none have come. One reader at a time.
    // 0 once the client is gone and everything it wrote has been read, or when the
    // client broke the ring.
    std::size_t read(int socket, BYTE *out, std::size_t n);

private:
    struct Header;
    ShmRing(int fd, void *map, std::size_t mapSize, std::uint32_t capacity);

    Header *header() const;
    BYTE *data() const;

    int fd_;
    void *map_;
    std::size_t mapSize_;
    std::uint32_t capacity_;
    // Each side's own position; the shared ones are only published, never trusted.
    std::uint32_t head_ = 0;
    std::uint32_t tail_ = 0;
    bool clientGone_ = false;
};

} // namespace telvane::com::rpc
