#include "file/ReplacingFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace telvane::file {

namespace {

std::atomic<detail::WriteFunction> g_write{nullptr};
std::atomic<detail::SyncFunction> g_sync{nullptr};

ssize_t writeSome(int fd, const void *data, std::size_t size, std::size_t written)
{
    if (detail::WriteFunction write = g_write.load(std::memory_order_acquire))
        return write(fd, data, size, written);
    return ::write(fd, data, size);
}

int syncFile(int fd)
{
    if (detail::SyncFunction sync = g_sync.load(std::memory_order_acquire))
        return sync(fd);
    return ::fsync(fd);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Keeps errno across clean-up calls that may change it.
class SavedErrno {
public:
    SavedErrno() : m_err(errno) {}
    ~SavedErrno() { errno = m_err; }
    SavedErrno(const SavedErrno &) = delete;
    SavedErrno &operator=(const SavedErrno &) = delete;

private:
    int m_err;
};

std::string randomSuffix()
{
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet this early: the exclusive create still refuses any name taken.
        static std::atomic<unsigned> counter{0};
        unsigned n = counter.fetch_add(1) ^ static_cast<unsigned>(::getpid()) * 2654435761u;
        for (unsigned char &b : bytes) {
            b = static_cast<unsigned char>(n);
            n = n * 1103515245u + 12345u;
        }
    }
    std::string s;
    for (unsigned char b : bytes)
        s += kDigits[b % (sizeof kDigits - 1)];
    return s;
}

enum class TargetKind { Replaceable, Device, Refused };

// The target may be replaced only where it could have been written in place: a folder is
// refused, and so is a file that may not be written. A link is replaced, not followed. A
// device or a pipe cannot be replaced: it is written as it stands.
// `existing` is set to the file's status when a regular file is to be replaced.
TargetKind targetKind(const std::string &target, struct stat &st, bool &existing)
{
    existing = false;
    if (::lstat(target.c_str(), &st) != 0)
        return TargetKind::Replaceable; // a new name, or one the folder's own error will show
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return TargetKind::Refused;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return TargetKind::Device;
    if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        errno = EACCES;
        return TargetKind::Refused;
    }
    existing = S_ISREG(st.st_mode);
    return TargetKind::Replaceable;
}

bool isSuffixCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether `entry` is named as a temporary file of `prefix` (".<name>.") is.
bool isTemporaryName(const char *entry, const std::string &prefix)
{
    constexpr std::size_t kSuffix = 8;
    const std::size_t length = std::strlen(entry);
    if (length != prefix.size() + kSuffix ||
        std::strncmp(entry, prefix.c_str(), prefix.size()) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < length; ++i)
        if (!isSuffixCharacter(entry[i]))
            return false;
    return true;
}

// Removes the temporary files of `prefix` in `folder` that writers left behind when they
// died: a live writer holds a lock on its temporary file until it is renamed or removed.
void removeStaleTemporaries(const std::string &folder, const std::string &prefix)
{
    const int dirFd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(dirFd), ::closedir);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent *e = ::readdir(dir.get())) {
        if (!isTemporaryName(e->d_name, prefix))
            continue;
        Descriptor fd(
            ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != me || st.st_nlink != 1 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Still the file that was locked under that name.
        struct stat now {};
        if (::fstatat(dirFd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            ::unlinkat(dirFd, e->d_name, 0);
    }
}

// Whether `fd` is the file that `path` names.
bool namesFile(const std::string &path, int fd)
{
    struct stat byName {
    }, byFd{};
    return ::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// The old file's permission bits, with no more read or write than the caller's `mode`
// allows. The owner and group go along where we may set them, as they would have stayed
// for a file written in place.
void takeModeOf(int fd, const struct stat &old, mode_t mode)
{
    // Only root may give a file away; anyone else keeps it as their own.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    }
    ::fchmod(fd, old.st_mode & 0777 & (mode | 0111));
}

std::string folderOf(const std::string &target)
{
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// After a rename, so that the new name survives a power loss. A file system that cannot
// sync a folder is not an error, as SQLite holds for its journal's folder.
void syncFolder(const std::string &folder)
{
    Descriptor fd(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        (void)syncFile(fd.get());
}

// A device or pipe opened for writing; never blocks on a pipe without a reader (ENXIO).
int openDevice(const std::string &target)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        // The name changed under us: it is not written in place.
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

namespace detail {
void setWriteFunction(WriteFunction write)
{
    g_write.store(write, std::memory_order_release);
}

void setSyncFunction(SyncFunction sync)
{
    g_sync.store(sync, std::memory_order_release);
}
} // namespace detail

ReplacingFile::~ReplacingFile()
{
    SavedErrno keep;
    Discard();
}

ReplacingFile::ReplacingFile(ReplacingFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_target(std::move(other.m_target)),
      m_temp(std::exchange(other.m_temp, {})), m_prefix(std::exchange(other.m_prefix, {})),
      m_written(std::exchange(other.m_written, 0)),
      m_folderRefused(std::exchange(other.m_folderRefused, false))
{
}

ReplacingFile &ReplacingFile::operator=(ReplacingFile &&other) noexcept
{
    if (this != &other) {
        Discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_target = std::move(other.m_target);
        m_temp = std::exchange(other.m_temp, {});
        m_prefix = std::exchange(other.m_prefix, {});
        m_written = std::exchange(other.m_written, 0);
        m_folderRefused = std::exchange(other.m_folderRefused, false);
    }
    return *this;
}

bool ReplacingFile::Create(const std::string &target, mode_t mode)
{
    Discard();
    m_folderRefused = false;
    m_written = 0;
    if (target.empty() || target.back() == '/' || target.find('\0') != std::string::npos) {
        errno = target.empty() ? ENOENT : EISDIR;
        return false;
    }
    struct stat old {};
    bool existing = false;
    switch (targetKind(target, old, existing)) {
    case TargetKind::Refused:
        return false;
    case TargetKind::Device:
        m_fd = openDevice(target);
        if (m_fd < 0)
            return false;
        m_target = target;
        return true;
    case TargetKind::Replaceable:
        break;
    }
    const std::string folder = folderOf(target);
    std::string name = target.substr(folder.size());
    // ".<name>.<8 characters>" must stay a valid file name however long the target's is.
    constexpr std::size_t kRoom = NAME_MAX - 10;
    if (name.size() > kRoom)
        name.resize(kRoom);
    const std::string prefix = "." + name + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = folder + prefix + randomSuffix();
        // Made for us alone; an old file's mode is given to it once it is ours.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        existing ? 0600 : mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            // The file itself could have been written where it is.
            m_folderRefused = existing && (errno == EACCES || errno == EPERM || errno == EROFS);
            return false;
        }
        // Held while we write: the lock tells a later writer that this file is not stale.
        // Another writer holding it found the name stale before we locked it and removes
        // it. Where no lock can be taken, no writer removes a temporary file either.
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (taken || !namesFile(temp, fd)) {
            ::close(fd);
            continue;
        }
        if (existing)
            takeModeOf(fd, old, mode);
        m_fd = fd;
        m_target = target;
        m_temp = std::move(temp);
        m_prefix = prefix;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool ReplacingFile::Write(const void *data, std::size_t size)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = writeSome(m_fd, at, size, m_written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
        m_written += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplacingFile::Commit(bool durable)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const int fd = std::exchange(m_fd, -1);
    const bool inPlace = m_temp.empty();
    bool ok = !durable || inPlace || syncFile(fd) == 0;
    int err = ok ? 0 : errno;
    // Our lock stays on the temporary file until it has its name.
    const Descriptor lock(inPlace ? -1 : ::dup(fd));
    // A network file system may report a failed write only when the file is closed.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) {
        if (inPlace)
            return true;
        if (::rename(m_temp.c_str(), m_target.c_str()) == 0) {
            m_temp.clear();
            const std::string folder = folderOf(m_target);
            if (durable)
                syncFolder(folder);
            removeStaleTemporaries(folder, std::exchange(m_prefix, {}));
            return true;
        }
        err = errno;
    }
    Discard();
    errno = err;
    return false;
}

void ReplacingFile::Discard()
{
    SavedErrno keep;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

bool ReplaceFileContents(const std::string &target, const void *data, std::size_t size, mode_t mode)
{
    ReplacingFile out;
    return out.Create(target, mode) && out.Write(data, size) && out.Commit();
}

} // namespace telvane::file
