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
    // Room for a request or reply header and a few values, taken once.
    Writer() { buf_.reserve(128); }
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
    std::vector<BYTE> buf_;
};

class Reader {
public:
    Reader() = default;
    // A start past the end reads nothing.
    explicit Reader(std::vector<BYTE> bytes, std::size_t pos = 0)
        : buf_(std::move(bytes)), pos_(pos < buf_.size() ? pos : buf_.size())
    {
    }

    bool get(void *out, std::size_t n)
    {
        if (n > buf_.size() - pos_)
            return false;
        std::memcpy(out, buf_.data() + pos_, n);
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
        if (n > buf_.size() - pos_)
            return nullptr;
        const BYTE *p = buf_.data() + pos_;
        pos_ += n;
        return p;
    }
    std::size_t remaining() const { return buf_.size() - pos_; }
    void seek(std::size_t pos) { pos_ = pos < buf_.size() ? pos : buf_.size(); }

private:
    std::vector<BYTE> buf_;
    std::size_t pos_ = 0;
};

// Frames: a 32-bit length, then that many bytes. Writes never raise SIGPIPE.
bool sendAll(int fd, const void *data, std::size_t n);
// Reads one frame into `frame` (length prefix included). False on end of stream,
// error or a frame longer than the limit.
bool recvFrame(int fd, std::vector<BYTE> &frame);

// The frames of one stream, read with as few receives as they allow: a receive takes
// whatever has arrived, so small frames usually come with one receive each, or several
// with one. The buffer grows with the bytes that arrive, never ahead of them, so a
// length prefix alone reserves nothing. One reader at a time.
class FrameReader {
public:
    static constexpr std::size_t kInitialBuffer = 16 * 1024;

    // The next frame (length prefix included), valid until the next call. False on end
    // of stream, error or a frame longer than `maxFrame`.
    bool next(int fd, std::size_t maxFrame, const BYTE *&frame, std::size_t &size);
    // Another whole frame is already in the buffer.
    bool hasFrame() const;
    // Bytes held for frames not yet taken.
    std::size_t buffered() const { return end_ - start_; }

private:
    std::vector<BYTE> buf_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

} // namespace telvane::com::rpc
