/*
 * Gives an office this program runs unguessable pipe and profile names, derives the socket path
 * the office uses for a pipe name, and tells whether a socket file there belongs to this user
 * alone. Recorded pipe names and pids are validated when read back. The sockets an office listened
 * on are found through /proc and are removed once it has ended. OfficeFolderLock holds an
 * exclusive flock on the private folder for its lifetime, so callers take it before touching those
 * records.
 */
#include "sheet/OfficePipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "com/rpc/RuntimeDir.h"
#include "file/PrivateFile.h"

namespace telvane::sheet {
namespace {

// Accepts 1 to 64 digits, lowercase letters and hyphens, so a recorded name cannot carry a slash
// into pipeSocketPath; names from newPipeName are 15 + 32 = 47 characters long.
bool validPipeName(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'))
            return false;
    return true;
}

bool isProfileName(const std::string &name)
{
    return name == "profile" || name.rfind("profile-", 0) == 0;
}

} // namespace

std::string randomName(const std::string &prefix)
{
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        return {};
    std::string name = prefix;
    // Each byte becomes two hex digits, high half first, so 0xa7 gives "a7"; an empty name means
    // getrandom failed or returned too few bytes.
    for (unsigned char b : bytes) {
        const char *digits = "0123456789abcdef";
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name;
}

std::string newPipeName()
{
    return randomName("telvane-office-");
}

std::string pipeSocketPath(const std::string &pipeName)
{
    // LibreOffice's own rule (sal/osl/unx/pipe.cxx): a pipe of a user is the socket
    // OSL_PIPE_<uid>_<name> in /tmp, or in /var/tmp when /tmp cannot be written. Anyone may
    // make files there, so only a random name and the checks below keep the pipe ours.
    const char *dir = access("/tmp", W_OK) == 0 ? "/tmp" : "/var/tmp";
    // For euid 1000 and the name "x" this gives "/tmp/OSL_PIPE_1000_x".
    return std::string(dir) + "/OSL_PIPE_" + std::to_string(geteuid()) + "_" + pipeName;
}

std::string foreignSocket(const std::string &path, uid_t self)
{
    const file::Privacy p =
        file::checkPrivatePath(path, file::FileKind::Socket, file::kOthersMayNotWrite, self);
    switch (p.verdict) {
    case file::Privacy::Ours:
        return {};
    case file::Privacy::Missing:
        return "is missing";
    case file::Privacy::WrongKind:
        return "is not a socket";
    case file::Privacy::Foreign:
        return "belongs to another user (uid " + std::to_string(p.owner) + ")";
    case file::Privacy::Shared:
        break;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(p.mode));
    return std::string("may be written by other users (mode ") + mode + ")";
}

std::string readPipeName(const std::string &pipeFile)
{
    std::string name = file::readPrivateFile(pipeFile);
    // Trailing newlines and carriage returns are dropped so a file holding "name\n" passes; any
    // other invalid content yields empty, as a missing file does.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return validPipeName(name) ? name : std::string();
}

bool processRuns(const std::string &pidFile)
{
    std::istringstream in(file::readPrivateFile(pidFile));
    pid_t pid = -1;
    // Missing or non-numeric content fails the extraction; signal 0 only tests whether the pid can
    // be signalled, so a process this user may not signal counts as not running.
    return in >> pid && pid > 0 && kill(pid, 0) == 0;
}

// The inodes of the process's socket descriptors matched with the bound paths of the
// system's Unix sockets.
std::vector<std::string> listeningSockets(pid_t pid)
{
    // A descriptor link "socket:[4711]" gives the inode "4711"; an unreadable fd folder leaves no
    // inodes and so no paths.
    std::vector<std::string> inodes;
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : std::filesystem::directory_iterator(fds, ec)) {
        std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0 && target.back() == ']')
            inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> paths;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path))
            continue;
        // Unbound sockets lack the Path column and fail the extraction above; the leading '/'
        // keeps filesystem paths and drops abstract names.
        if (path[0] == '/' && std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
            paths.push_back(path);
    }
    return paths;
}

void removeSockets(const std::vector<std::string> &paths)
{
    // Links, other files and other users' sockets at a recorded path are left in place.
    for (const std::string &path : paths)
        if (file::checkPrivatePath(path, file::FileKind::Socket, 0).ours())
            unlink(path.c_str());
}

void removeOfficeSockets(const std::string &pipeName, const std::string &socketsFile)
{
    std::vector<std::string> paths;
    if (!pipeName.empty())
        paths.push_back(pipeSocketPath(pipeName));
    std::istringstream recorded(file::readPrivateFile(socketsFile));
    for (std::string line; std::getline(recorded, line);)
        if (!line.empty())
            paths.push_back(line);
    removeSockets(paths);
    unlink(socketsFile.c_str());
}

bool reserveSocket(const std::string &path)
{
    sockaddr_un address{};
    // sun_path must also hold the terminating NUL that the memcpy copies.
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // bind fails when anything already exists at path, so true means the path was free and now
    // holds our socket file, with nobody listening on it.
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

std::string currentProfile(const std::string &officeDir)
{
    std::error_code ec;
    // The first matching real directory wins; directory order is unspecified, and a missing folder
    // gives empty.
    for (const auto &entry : std::filesystem::directory_iterator(officeDir, ec))
        if (isProfileName(entry.path().filename().string()) && entry.is_directory(ec) &&
            !entry.is_symlink(ec))
            return entry.path().string();
    return {};
}

std::string renameProfile(const std::string &officeDir, const std::string &current)
{
    const std::string name = randomName("profile-");
    if (name.empty())
        return {};
    std::string fresh = officeDir + "/" + name;
    // With no current profile, an empty 0700 folder is made under the new name; otherwise the
    // current one is renamed, keeping its contents.
    if (current.empty() ? mkdir(fresh.c_str(), 0700) != 0
                        : std::rename(current.c_str(), fresh.c_str()) != 0)
        return {};
    return fresh;
}

OfficeFolderLock::~OfficeFolderLock()
{
    if (m_fd >= 0)
        close(m_fd); // and with it the lock
}

HRESULT OfficeFolderLock::lock(const std::string &dir)
{
    if (HRESULT hr = com::rpc::openPrivateDir(dir); FAILED(hr))
        return hr;
    // O_NOFOLLOW refuses a symlink at dir, and the check runs on the opened descriptor, so the
    // lock sits on the very folder that was checked.
    m_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0 ||
        !file::checkPrivate(m_fd, file::FileKind::Folder, file::kOthersMayNotUse).ours())
        return E_ACCESSDENIED;
    while (flock(m_fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return E_FAIL;
    return S_OK;
}

} // namespace telvane::sheet
