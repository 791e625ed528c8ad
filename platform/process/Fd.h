#pragma once
// A file descriptor owned by one object and closed when it goes; a pipe is two of them.

#include <utility>

namespace telvane::process {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Both ends close on exec; a child gets one only through a file action.
struct Pipe {
    Fd read;
    Fd write;
};
// False (errno set) when no pipe could be made.
bool makePipe(Pipe &pipe);

} // namespace telvane::process
