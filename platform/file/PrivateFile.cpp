/*
 * Judges whether a file, folder or socket belongs to the caller alone, and reads small files only
 * once that judgement passes. Every checkPrivate form funnels into the stat-based one: the path
 * form opens without following a final link, and the descriptor form stats what is already open.
 * readPrivateFile checks the same descriptor it then reads, so the path cannot be swapped between
 * the check and the read.
 */
#include "file/PrivateFile.h"

#include <fcntl.h>

namespace telvane::file {
namespace {

bool isKind(mode_t mode, FileKind kind)
{
    switch (kind) {
    case FileKind::File:
        return S_ISREG(mode);
    case FileKind::Folder:
        return S_ISDIR(mode);
    case FileKind::Socket:
        return S_ISSOCK(mode);
    }
    return false;
}

// Closes the descriptor on every path.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// The checks run in order and the first failure decides: a socket owned by another user is
// WrongKind when a File was expected.
Privacy checkPrivate(const struct stat &st, FileKind kind, mode_t forbidden, uid_t self)
{
    Privacy p;
    p.owner = st.st_uid;
    p.mode = st.st_mode & 07777;
    if (!isKind(st.st_mode, kind))
        p.verdict = Privacy::WrongKind;
    else if (st.st_uid != self)
        p.verdict = Privacy::Foreign;
    else if ((st.st_mode & forbidden) != 0)
        p.verdict = Privacy::Shared;
    else
        p.verdict = Privacy::Ours;
    return p;
}

Privacy checkPrivate(int fd, FileKind kind, mode_t forbidden, uid_t self)
{
    struct stat st {};
    // A failed fstat returns the default Privacy, whose verdict is Missing.
    if (::fstat(fd, &st) != 0)
        return {};
    return checkPrivate(st, kind, forbidden, self);
}

Privacy checkPrivatePath(const std::string &path, FileKind kind, mode_t forbidden, uid_t self)
{
    // O_PATH opens sockets too, and reads nothing; O_NOFOLLOW leaves a link a link.
    Descriptor d{::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (d.fd < 0)
        return {};
    return checkPrivate(d.fd, kind, forbidden, self);
}

std::string readPrivateFile(const std::string &path, std::size_t limit, uid_t self)
{
    Descriptor d{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st {};
    // The limit is exclusive: a file of exactly `limit` bytes is refused.
    if (d.fd < 0 || ::fstat(d.fd, &st) != 0 ||
        !checkPrivate(st, FileKind::File, kOthersMayNotWrite, self).ours() ||
        static_cast<std::size_t>(st.st_size) >= limit)
        return {};
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    // A short read gives an empty result rather than partial contents.
    if (::read(d.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return {};
    return text;
}

} // namespace telvane::file
