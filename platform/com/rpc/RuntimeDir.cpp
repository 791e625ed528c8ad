/*
 * Chooses and prepares the folder where local servers listen, and checks who is on the other end
 * of their sockets. runtimeDirPath takes an explicit variable first, then the XDG runtime folder,
 * then a per-uid name under /tmp, moving to the user's cache folder when that name belongs to
 * someone else. openRuntimeDir makes the chosen folder through openPrivateDir and, if that fails
 * and no variable is set, looks once more. peerIsSameUser compares a Unix socket peer's uid with
 * ours.
 */
#include "com/rpc/RuntimeDir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "file/PrivateFile.h"

namespace telvane::com::rpc {
namespace {

// True when either variable is non-empty; then runtimeDirPath is fixed, so a second look would
// give the same path.
bool configured()
{
    for (const char *name : {"TELVANE_RUNTIME_DIR", "XDG_RUNTIME_DIR"})
        if (const char *v = std::getenv(name); v && *v)
            return true;
    return false;
}

std::string cacheHome()
{
    // Only absolute paths count; a relative XDG_CACHE_HOME or HOME falls through to the next
    // source.
    if (const char *x = std::getenv("XDG_CACHE_HOME"); x && *x == '/')
        return x;
    if (const char *h = std::getenv("HOME"); h && *h == '/')
        return std::string(h) + "/.cache";
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return std::string(found->pw_dir) + "/.cache";
    // An empty result makes tmpRuntimeDirPath keep the /tmp name.
    return {};
}

} // namespace

std::string runtimeDirPath()
{
    if (const char *d = std::getenv("TELVANE_RUNTIME_DIR"); d && *d)
        return d;
    if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && *x)
        return std::string(x) + "/telvane";
    return tmpRuntimeDirPath("/tmp", cacheHome());
}

std::string tmpRuntimeDirPath(const std::string &tmp, const std::string &cache)
{
    std::string shared = tmp + "/telvane-" + std::to_string(geteuid());
    const file::Privacy p =
        file::checkPrivatePath(shared, file::FileKind::Folder, file::kOthersMayNotUse);
    // A missing folder keeps the shared name, since openPrivateDir then creates it as ours.
    if (p.verdict == file::Privacy::Missing || p.ours() || cache.empty())
        return shared;
    // Anyone may make that name first; the user's own cache folder no one else can take.
    std::string own = cache + "/telvane/runtime";
    static std::atomic<bool> said{false};
    // exchange makes only the first caller print, even across threads.
    if (!said.exchange(true))
        std::fprintf(stderr,
                     "telvane: %s is not a folder of ours alone (owner uid %u, mode %04o); "
                     "using %s\n",
                     shared.c_str(), unsigned(p.owner), unsigned(p.mode), own.c_str());
    return own;
}

HRESULT openRuntimeDir(std::string &dir)
{
    dir = runtimeDirPath();
    HRESULT hr = openPrivateDir(dir);
    if (FAILED(hr) && !configured()) {
        // Taken between the look and the making: the look now chooses the other folder.
        const std::string other = runtimeDirPath();
        if (other != dir) {
            dir = other;
            hr = openPrivateDir(dir);
        }
    }
    return hr;
}

HRESULT openPrivateDir(const std::string &dir)
{
    // On failure such as a missing parent, each prefix is made in turn, e.g. "/a/b/c" makes "/a"
    // then "/a/b", ignoring errors, before one last try.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        // The parents of a configured folder may be missing.
        for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
             slash = dir.find('/', slash + 1))
            ::mkdir(dir.substr(0, slash).c_str(), 0700);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return E_ACCESSDENIED;
    }
    // A symbolic link planted in our place is refused too.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return E_ACCESSDENIED;
    // Checked through the opened descriptor, so the folder judged is the one opened.
    const bool ours = file::checkPrivate(fd, file::FileKind::Folder, file::kOthersMayNotUse).ours();
    ::close(fd);
    return ours ? S_OK : E_ACCESSDENIED;
}

bool peerIsSameUser(int fd, pid_t *pid)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    // The pid is reported even when the uid differs.
    if (pid)
        *pid = cred.pid;
    return cred.uid == geteuid();
}

} // namespace telvane::com::rpc
