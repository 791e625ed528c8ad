#include "file/ReplacingFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <utility>

namespace telvane::file {

namespace {

std::atomic<detail::WriteFunction> g_write{nullptr};

ssize_t writeSome(int fd, const void *data, std::size_t size)
{
    if (detail::WriteFunction write = g_write.load(std::memory_order_acquire))
        return write(fd, data, size);
    return ::write(fd, data, size);
}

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
TargetKind targetKind(const std::string &target)
{
    struct stat st {};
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
    return TargetKind::Replaceable;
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
} // namespace detail

ReplacingFile::~ReplacingFile()
{
    SavedErrno keep;
    Discard();
}

ReplacingFile::ReplacingFile(ReplacingFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_target(std::move(other.m_target)),
      m_temp(std::exchange(other.m_temp, {}))
{
}

ReplacingFile &ReplacingFile::operator=(ReplacingFile &&other) noexcept
{
    if (this != &other) {
        Discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_target = std::move(other.m_target);
        m_temp = std::exchange(other.m_temp, {});
    }
    return *this;
}

bool ReplacingFile::Create(const std::string &target, mode_t mode)
{
    Discard();
    if (target.empty() || target.back() == '/' || target.find('\0') != std::string::npos) {
        errno = target.empty() ? ENOENT : EISDIR;
        return false;
    }
    switch (targetKind(target)) {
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
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // ".<name>.<8 characters>" must stay a valid file name however long the target's is.
    constexpr std::size_t kRoom = NAME_MAX - 10;
    if (name.size() > kRoom)
        name.resize(kRoom);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = folder + "." + name + "." + randomSuffix();
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_fd = fd;
            m_target = target;
            m_temp = std::move(temp);
            return true;
        }
        if (errno != EEXIST)
            return false;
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
        ssize_t n = writeSome(m_fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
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
    bool ok = !durable || inPlace || ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    // A network file system may report a failed write only when the file is closed.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) {
        if (inPlace || ::rename(m_temp.c_str(), m_target.c_str()) == 0) {
            m_temp.clear();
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
