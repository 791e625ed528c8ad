/*
 * Implements the platform's version API over ELF binaries. loadBlock opens the file, finds the
 * version section, reads it, and trims it to the size validateBlock reports.
 * GetFileVersionInfoSize and GetFileVersionInfo each run loadBlock anew and report failures
 * through SetLastError. VerQueryValue works only on bytes the caller already holds, checking the
 * tag and stored size before queryBlock looks up a path.
 */
#include "version/Version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "version/ElfSection.h"
#include "version/VersionBlock.h"

namespace {

using namespace telvane::version;

// Closes the descriptor when the scope ends; copying is deleted so that one descriptor is never
// closed twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads the file's block into `block` (its exact size); the platform's error number or 0.
DWORD loadBlock(const char *path, std::vector<BYTE> &block)
{
    if (!path || !*path)
        return DWORD(ERROR_INVALID_PARAMETER);
    // O_NONBLOCK: a FIFO must not hang the caller; only regular files are read.
    Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // errno is read right after open, before anything else can change it.
    if (fd.get() < 0)
        return DWORD(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                     : errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                         : ERROR_RESOURCE_DATA_NOT_FOUND);
    struct stat st {};
    // A directory, FIFO or device may pass the open, but only regular files go on to be read.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return DWORD(ERROR_RESOURCE_DATA_NOT_FOUND);
    FileSource file(fd.get(), std::uint64_t(st.st_size));
    SectionPlace place;
    switch (findSection(file, kSectionName, place)) {
    case SectionLookup::Found:
        break;
    case SectionLookup::Missing:
        return DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND);
    default:
        return DWORD(ERROR_RESOURCE_DATA_NOT_FOUND);
    }
    // At most kMaxBlockSize bytes are read, however large the section claims to be; validateBlock
    // then gives the block's own total, and the vector shrinks to it.
    std::size_t n = std::size_t(std::min<std::uint64_t>(place.size, kMaxBlockSize));
    block.resize(n);
    if (!file.read(place.offset, block.data(), n))
        return DWORD(ERROR_RESOURCE_DATA_NOT_FOUND);
    std::size_t total = validateBlock(block.data(), n);
    if (total == 0)
        return DWORD(ERROR_INVALID_DATA);
    block.resize(total);
    return 0;
}

} // namespace

DWORD GetFileVersionInfoSize(const char *path, DWORD *handle)
{
    // *handle is cleared first, so it is 0 on failure too.
    if (handle)
        *handle = 0;
    std::vector<BYTE> block;
    if (DWORD e = loadBlock(path, block)) {
        SetLastError(e);
        return 0;
    }
    return DWORD(block.size());
}

BOOL GetFileVersionInfo(const char *path, DWORD handle, DWORD size, void *data)
{
    if (!data) {
        SetLastError(DWORD(ERROR_INVALID_PARAMETER));
        return FALSE;
    }
    std::vector<BYTE> block;
    if (DWORD e = loadBlock(path, block)) {
        SetLastError(e);
        return FALSE;
    }
    // A larger buffer is accepted; only the block's bytes are written.
    if (size < block.size()) {
        SetLastError(DWORD(ERROR_INSUFFICIENT_BUFFER));
        return FALSE;
    }
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

BOOL VerQueryValue(const void *block, const char *subBlock, void **buffer, UINT *len)
{
    // The outputs are cleared before any check, so every failure leaves a null buffer and a length
    // of 0.
    if (buffer)
        *buffer = nullptr;
    if (len)
        *len = 0;
    if (!block || !subBlock || !buffer || !len)
        return FALSE;
    const auto *bytes = static_cast<const BYTE *>(block);
    // The block says its own size; GetFileVersionInfo handed out at least that much.
    if (std::memcmp(bytes, "TVVI", 4) != 0)
        return FALSE;
    // The total is stored little-endian in bytes 4 to 7, right after the tag.
    std::size_t total = std::size_t(bytes[4]) | std::size_t(bytes[5]) << 8 |
                        std::size_t(bytes[6]) << 16 | std::size_t(bytes[7]) << 24;
    if (validateBlock(bytes, std::min(total, kMaxBlockSize)) == 0)
        return FALSE;
    const BYTE *item = nullptr;
    if (!queryBlock(bytes, total, subBlock, &item, len))
        return FALSE;
    *buffer = const_cast<BYTE *>(item);
    return TRUE;
}
