#pragma once
// The byte streams of one call: a writer that appends values and a reader that
// takes them back with bounds checks, and whole frames on a stream socket.
// Both ends run on the same machine, so values travel in host byte order.

#include <cstring>
#include <type_traits>
#include <vector>

#include "com/Types.h"

namespace telvane::com::rpc {

class Writer {
public:
    // The buffer of the thread's last writer is taken over, so a call in a steady stream
    // of calls allocates nothing; a writer that grew large gives its room back.
    Writer()
    {
        buf_.swap(spare());
        buf_.clear();
        if (buf_.capacity() < kInitial)
            buf_.reserve(kInitial);
    }
    ~Writer()
    {
        if (buf_.capacity() <= kKept && spare().capacity() == 0) {
            buf_.clear();
            buf_.swap(spare());
        }
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void put(const void *data, std::size_t n)
    {
        const auto *p = static_cast<const BYTE *>(data);
        buf_.insert(buf_.end(), p, p + n);
    }
    template <class T> void putValue(const T &v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        put(&v, sizeof(T));
    }
    // Overwrites a value written earlier (frame length, request id).
    template <class T> void patch(std::size_t offset, const T &v)
    {
        std::memcpy(buf_.data() + offset, &v, sizeof(T));
    }
    std::size_t size() const { return buf_.size(); }
    std::vector<BYTE> &bytes() { return buf_; }

private:
    // Room for a request or reply header and a few values.
    static constexpr std::size_t kInitial = 256;
    static constexpr std::size_t kKept = 64 * 1024;
    // One per thread, in the library (Wire.cpp).
    static std::vector<BYTE> &spare();

    std::vector<BYTE> buf_;
};

class Reader {
public:
    Reader() = default;
    // A start past the end reads nothing.
    explicit Reader(std::vector<BYTE> bytes, std::size_t pos = 0)
        : own_(std::move(bytes)), data_(own_.data()), size_(own_.size())
    {
        seek(pos);
    }
    // Reads bytes the caller keeps alive and unchanged while the reader is used.
    Reader(const BYTE *data, std::size_t size, std::size_t pos = 0) : data_(data), size_(size)
    {
        seek(pos);
    }
    // A moved vector keeps its storage, so data_ stays valid.
    Reader(Reader &&) noexcept = default;
    Reader &operator=(Reader &&) noexcept = default;

    bool get(void *out, std::size_t n)
    {
        if (n > size_ - pos_)
            return false;
        if (n > 0)
            std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    template <class T> bool getValue(T &v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        return get(&v, sizeof(T));
    }
    // A view of the next n bytes, valid while the reader lives.
    const BYTE *take(std::size_t n)
    {
        if (n > size_ - pos_)
            return nullptr;
        const BYTE *p = data_ + pos_;
        pos_ += n;
        return p;
    }
    std::size_t remaining() const { return size_ - pos_; }
    void seek(std::size_t pos) { pos_ = pos < size_ ? pos : size_; }

private:
    std::vector<BYTE> own_;
    const BYTE *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
};

// Frames: a 32-bit length, then that many bytes. Writes never raise SIGPIPE.
bool sendAll(int fd, const void *data, std::size_t n);
// Up to n bytes in one send, with a descriptor for the peer to keep (SCM_RIGHTS); the
// bytes sent, 0 on failure.
std::size_t sendWithDescriptor(int fd, const void *data, std::size_t n, int passed);
// Reads one frame into `frame` (length prefix included). False on end of stream,
// error or a frame longer than the limit.
bool recvFrame(int fd, std::vector<BYTE> &frame);

// The frames of one stream, read with as few receives as they allow: a receive takes
// whatever has arrived, so small frames usually come with one receive each, or several
// with one. The buffer grows with the bytes that arrive, never ahead of them, so a
// length prefix alone reserves nothing. One reader at a time.
class ShmRing;

class FrameReader {
public:
    static constexpr std::size_t kInitialBuffer = 16 * 1024;

    FrameReader() = default;
    ~FrameReader();
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    // The next frame (length prefix included), valid until the next call. False on end
    // of stream, error or a frame longer than `maxFrame`.
    bool next(int fd, std::size_t maxFrame, const BYTE *&frame, std::size_t &size);
    // Another whole frame is already in the buffer.
    bool hasFrame() const;
    // Bytes held for frames not yet taken.
    std::size_t buffered() const { return end_ - start_; }

    // Keeps a descriptor that comes along with the bytes (the last one; earlier ones are
    // closed) until it is taken; -1 when none came.
    void acceptDescriptors() { acceptFds_ = true; }
    int takeDescriptor();
    // From now on the bytes come from `ring` (which must outlive the reader); `fd` is
    // only slept on.
    void readFrom(ShmRing *ring) { ring_ = ring; }

private:
    std::size_t receive(int fd, BYTE *p, std::size_t n, bool midFrame);

    std::vector<BYTE> buf_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool acceptFds_ = false;
    int passedFd_ = -1;
    ShmRing *ring_ = nullptr;
};

} // namespace telvane::com::rpc
