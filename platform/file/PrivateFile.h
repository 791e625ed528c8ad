#pragma once
// Whether a file, folder or socket is ours alone: of the kind we expect, owned by our user,
// and closed to everyone else as far as the caller needs. The one check for every file that
// another local user must not be able to plant, share or change.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace telvane::file {

enum class FileKind { File, Folder, Socket };

// Group and other bits that must be clear: no one else may write, or no one else may use it.
constexpr mode_t kOthersMayNotWrite = 022;
constexpr mode_t kOthersMayNotUse = 077;

struct Privacy {
    enum Verdict { Ours, Missing, WrongKind, Foreign, Shared };
    Verdict verdict = Missing;
    uid_t owner = 0; // as found
    mode_t mode = 0; // permission bits as found
    bool ours() const { return verdict == Ours; }
};

// `self` is the user the file must belong to; tests stand another uid in.
Privacy checkPrivate(const struct stat &st, FileKind kind, mode_t forbidden,
                     uid_t self = geteuid());
// On an open descriptor: what it is now, whatever its path has become.
Privacy checkPrivate(int fd, FileKind kind, mode_t forbidden, uid_t self = geteuid());
// On a path whose last part is not followed: a link there is the wrong kind.
Privacy checkPrivatePath(const std::string &path, FileKind kind, mode_t forbidden,
                         uid_t self = geteuid());

// The contents of a small regular file of ours that no one else may write; empty when it is
// missing, not ours alone, or larger than `limit`.
std::string readPrivateFile(const std::string &path, std::size_t limit = 4096,
                            uid_t self = geteuid());

} // namespace telvane::file
