/*
 * Closes a held descriptor before taking a new one, and makes pipes whose two ends arrive already
 * owned and close-on-exec.
 */
#include "process/Fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace telvane::process {

void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool makePipe(Pipe &pipe)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    return true;
}

} // namespace telvane::process
