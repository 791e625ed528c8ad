#pragma once
// A disk that fills up, for tests: while a WriteFault lives, each file written through
// ReplacingFile in this process takes `room` bytes and then its writes fail with `error`.

#include <cerrno>
#include <cstddef>

namespace telvane::file::testing {

class WriteFault {
public:
    explicit WriteFault(std::size_t room, int error = ENOSPC);
    ~WriteFault();
    WriteFault(const WriteFault &) = delete;
    WriteFault &operator=(const WriteFault &) = delete;

    // The writes that failed so far.
    std::size_t Failures() const;
};

} // namespace telvane::file::testing
