/*
 * Takes a non-blocking exclusive flock on a lock file in the runtime directory and keeps the
 * descriptor. Any failure leaves m_fd at -1.
 */
#include "ui/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "com/rpc/RuntimeDir.h"

namespace telvane::ui {

SingleInstance::SingleInstance(const std::string &name)
{
    std::string dir;
    if (FAILED(telvane::com::rpc::openRuntimeDir(dir)))
        return;
    std::string path = dir + "/" + name + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace telvane::ui
