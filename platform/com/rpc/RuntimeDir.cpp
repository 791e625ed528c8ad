#include "com/rpc/RuntimeDir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace telvane::com::rpc {

std::string runtimeDirPath()
{
    if (const char *d = std::getenv("TELVANE_RUNTIME_DIR"); d && *d)
        return d;
    if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && *x)
        return std::string(x) + "/telvane";
    return "/tmp/telvane-" + std::to_string(geteuid());
}

HRESULT openRuntimeDir(std::string &dir)
{
    dir = runtimeDirPath();
    return openPrivateDir(dir);
}

HRESULT openPrivateDir(const std::string &dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        // The parents of a configured folder may be missing.
        for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
             slash = dir.find('/', slash + 1))
            ::mkdir(dir.substr(0, slash).c_str(), 0700);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return E_ACCESSDENIED;
    }
    // lstat: a symbolic link planted in our place is refused too.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return E_ACCESSDENIED;
    return S_OK;
}

bool peerIsSameUser(int fd, pid_t *pid)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    if (pid)
        *pid = cred.pid;
    return cred.uid == geteuid();
}

} // namespace telvane::com::rpc
