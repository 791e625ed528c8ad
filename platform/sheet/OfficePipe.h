#pragma once
// The files of a running office: the name of its pipe and the sockets it listens on, kept in
// the private office folder under one lock; and the checks that a socket at the pipe's name
// is ours alone and belongs to the office we started.

#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "com/HResult.h"

namespace telvane::sheet {

// A name nobody else can compute: `prefix` and 128 random bits; empty when there are none.
std::string randomName(const std::string &prefix);
std::string newPipeName();

// The socket file of the office's pipe of that name.
std::string pipeSocketPath(const std::string &pipeName);

// Why the socket at path must not be connected to (another owner than `self`, writable by
// others, not a socket); empty when it is ours alone.
std::string foreignSocket(const std::string &path, uid_t self = geteuid());

// The pipe name recorded in pipeFile; empty when there is none to trust.
std::string readPipeName(const std::string &pipeFile);
// Whether the process recorded in pidFile runs.
bool processRuns(const std::string &pidFile);
// The socket files a process listens on.
std::vector<std::string> listeningSockets(pid_t pid);

// Removes the socket files that an office which has ended leaves behind: the one of its pipe
// and those recorded in socketsFile (which goes too); never another user's file or a link.
void removeOfficeSockets(const std::string &pipeName, const std::string &socketsFile);
void removeSockets(const std::vector<std::string> &paths);

// Holds a socket file of ours at path, which nobody else can then take; the office that
// binds there replaces it (a socket nobody listens on is removed by the office's bind).
bool reserveSocket(const std::string &path);

// The office's profile in its folder, and a new name for it at each start: the office names
// its single-instance pipe after the profile's path, and nobody else can learn a path in the
// private folder.
std::string currentProfile(const std::string &officeDir);
std::string renameProfile(const std::string &officeDir, const std::string &current);

// The private office folder, created when missing and locked while held: one process at a
// time starts an office, writes its files or removes them.
class OfficeFolderLock {
public:
    OfficeFolderLock() = default;
    ~OfficeFolderLock();
    OfficeFolderLock(const OfficeFolderLock &) = delete;
    OfficeFolderLock &operator=(const OfficeFolderLock &) = delete;

    // E_ACCESSDENIED when the folder is not ours alone.
    HRESULT lock(const std::string &dir);

private:
    int m_fd = -1;
};

} // namespace telvane::sheet
