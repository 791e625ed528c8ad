#pragma once
// A file put in place whole. The bytes go to a new temporary file in the target's folder,
// created exclusively and never through a link; Commit renames it over the target. A new
// file gets the mode the umask leaves, a replaced one keeps its permission bits. Until then
// the file at the target stays as it was, and a link planted at the target is replaced,
// never followed. A temporary file that is not committed is removed, and one that a
// writer left when it died is removed by the next commit to the same target (a writer
// holds a lock on its temporary file). A device or a pipe at the target cannot be
// replaced; it is written as it stands.
//
//   telvane::file::ReplacingFile out;
//   if (!out.Create(path) || !out.Write(text) || !out.Commit())
//       return errorFrom(errno);

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace telvane::file {

class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(ReplacingFile &&other) noexcept;
    ReplacingFile &operator=(ReplacingFile &&other) noexcept;
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // Creates the temporary file for `target`, discarding one created before. False with
    // errno set: the folder's error (ENOENT, EACCES, ...), EISDIR when the target is a
    // folder, EACCES when it is a file that may not be written.
    // A new file gets `mode` less the umask (0600 for a file that is ours alone); a file
    // replaced keeps its permission bits, with no more read or write than `mode` gives.
    bool Create(const std::string &target, mode_t mode = 0666);
    // After a failed Create: the target could have been written in place, but its folder
    // may not be written, so it cannot be replaced.
    bool FolderRefused() const { return m_folderRefused; }
    bool IsOpen() const { return m_fd >= 0; }
    const std::string &Target() const { return m_target; }

    // Writes every byte; false with errno set (ENOSPC, EIO, ...).
    bool Write(const void *data, std::size_t size);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }

    // Closes the temporary file and renames it over the target; with `durable` its bytes
    // reach the disk first, and the folder's new entry after the rename. False with errno set; the
    // temporary file is then removed and the target left as it was.
    bool Commit(bool durable = true);
    // Removes the temporary file; the target is left as it was.
    void Discard();

private:
    int m_fd = -1;
    std::string m_target;
    std::string m_temp;
    std::string m_prefix;      // of the temporary files of the target: ".<name>."
    std::size_t m_written = 0; // bytes written so far
    bool m_folderRefused = false;
};

// The whole of `size` bytes put in place at `target`. False with errno set.
bool ReplaceFileContents(const std::string &target, const void *data, std::size_t size,
                         mode_t mode = 0666);

namespace detail {
// Where ReplacingFile writes; tests put a failing write here (file/testing/WriteFault.h).
// `written`: the bytes the file holds before this write.
using WriteFunction = ssize_t (*)(int fd, const void *data, std::size_t size, std::size_t written);
void setWriteFunction(WriteFunction write);
// Where ReplacingFile syncs a file or a folder; tests watch what is synced.
using SyncFunction = int (*)(int fd);
void setSyncFunction(SyncFunction sync);
} // namespace detail

} // namespace telvane::file
