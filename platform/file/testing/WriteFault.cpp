/*
 * Swaps ReplacingFile's write for one that lets each file grow to `room` bytes and then fails with
 * the chosen errno, counting each failure. The hook and the WriteFault object share that state
 * through atomics.
 */
#include "file/testing/WriteFault.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "file/ReplacingFile.h"

namespace telvane::file::testing {

namespace {

std::atomic<std::size_t> g_room{0};
std::atomic<int> g_error{ENOSPC};
std::atomic<std::size_t> g_failures{0};

ssize_t limitedWrite(int fd, const void *data, std::size_t size, std::size_t written)
{
    const std::size_t room = g_room.load();
    // Room 6000, written 4096, size 4096: take is 1904, a short write. The next call, at 6000, has
    // no room and fails.
    const std::size_t take = written >= room ? 0 : std::min(room - written, size);
    if (take == 0 && size > 0) {
        ++g_failures;
        errno = g_error.load();
        return -1;
    }
    return ::write(fd, data, take);
}

} // namespace

WriteFault::WriteFault(std::size_t room, int error)
{
    g_room = room;
    g_error = error;
    g_failures = 0;
    detail::setWriteFunction(limitedWrite);
}

WriteFault::~WriteFault()
{
    detail::setWriteFunction(nullptr);
}

std::size_t WriteFault::Failures() const
{
    return g_failures.load();
}

} // namespace telvane::file::testing
