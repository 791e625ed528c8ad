#pragma once
// The bytes a client sends its server, in whole messages, through memory both processes
// map where that saves system calls: while the server is reading, a request goes into the
// ring without one. A server with nothing to read sleeps on the connection's socket, and
// what wakes it is the next request itself, sent there (the ring being empty, order is
// kept). Between messages the server takes the socket's bytes before the ring's whenever
// the client says more have been sent there; within one it reads on where the message
// began. The socket's end tells the server that the client is gone, once everything the
// client wrote has been read.
//
//   client: auto ring = ShmRing::create(nop);      // hand ring->fd() to the server
//           ring->write(socket, frame, size);
//   server: auto ring = ShmRing::attach(fd);       // null: not a ring to trust
//           std::size_t n = ring->read(socket, buf, sizeof buf, midMessage);
//           // 0: the client is gone

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "com/Types.h"

namespace telvane::com::rpc {

class ShmRing {
public:
    static constexpr std::uint32_t kCapacity = 256 * 1024;

    // The client's end: a sealed memory file with room for `capacity` bytes (a power of
    // two, at least 64); null when none can be had. `wake` is a whole message the server
    // reads and ignores, sent on the socket when a request went into the ring just as
    // the server fell asleep.
    static std::unique_ptr<ShmRing> create(std::vector<BYTE> wake,
                                           std::uint32_t capacity = kCapacity);
    // The server's end, from the descriptor the client handed over (taken in any case).
    // Null unless it is a sealed memory file holding a ring of a sane size.
    static std::unique_ptr<ShmRing> attach(int memfd);

    ~ShmRing();
    ShmRing(const ShmRing &) = delete;
    ShmRing &operator=(const ShmRing &) = delete;

    // The memory file, for the client to hand over.
    int fd() const { return fd_; }

    // All n bytes (whole messages), waiting for room while the server reads. One writer
    // at a time. False once the server is gone or the ring is broken.
    bool write(int socket, const void *data, std::size_t n);
    // Up to n bytes, sleeping on `socket` while none have come; `midMessage` when the
    // bytes read so far end within a message. One reader at a time. 0 once the client is
    // gone and everything it wrote has been read, or when the client broke the ring.
    std::size_t read(int socket, BYTE *out, std::size_t n, bool midMessage);

private:
    struct Header;
    ShmRing(int fd, void *map, std::size_t mapSize, std::uint32_t capacity);

    Header *header() const;
    BYTE *data() const;
    bool sendOnSocket(int socket, const void *data, std::size_t n);
    std::size_t receive(int socket, BYTE *out, std::size_t n);
    // The ring's next bytes, or 0 when it is empty; false when the client broke it.
    bool take(BYTE *out, std::size_t n, std::size_t &k);

    int fd_;
    void *map_;
    std::size_t mapSize_;
    std::uint32_t capacity_;
    std::vector<BYTE> wake_;
    // Each side's own counts; the shared ones are only published, never trusted.
    std::uint32_t head_ = 0;
    std::uint32_t tail_ = 0;
    std::uint64_t socketBytes_ = 0; // sent there (client), taken from there (server)
    bool clientGone_ = false;
    bool lastFromSocket_ = false; // where the message being read began
};

} // namespace telvane::com::rpc
