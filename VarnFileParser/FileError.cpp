/*
 * Turns a failed file operation's errno into a platform error number, and that number into one of
 * the parser's VFP_E_ result codes. Callers on a failure path go through FileFailureToHResult, so
 * a missing error number still reads as a failure.
 */
#include "FileError.h"

#include <sys/stat.h>

#include <cerrno>

#include "IVarnFileParser.h"

namespace {
bool folderOfExists(const std::string &path)
{
    auto slash = path.find_last_of('/');
    // The folder keeps its trailing slash: "logs/a.bin" checks "logs/", and a name without a slash
    // checks ".".
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

DWORD FileErrorFromErrno(int err, const std::string &path)
{
    switch (err) {
    case 0:
        return 0;
    case ENOENT:
        // A missing folder gives the bad-path number, and a missing file in an existing folder
        // gives the not-found one.
        return folderOfExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EMFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
        return ERROR_DISK_FULL;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

HRESULT Win32ErrorToHResult(DWORD error)
{
    switch (error) {
    case 0:
        return S_OK;
    case 2:
        return VFP_E_FILE_NOT_FOUND;
    case 3:
    case 15:
    case 161:
        return VFP_E_BAD_PATH;
    case 4:
        return VFP_E_TOO_MANY_OPEN_FILES;
    case 5:
        return VFP_E_ACCESS_DENIED;
    case 16:
        return VFP_E_CURRENT_DIRECTORY;
    case 25:
        return VFP_E_SEEK;
    case 32:
        return VFP_E_SHARING;
    case 33:
    case 108:
        return VFP_E_LOCK;
    case 38:
        return VFP_E_END_OF_FILE;
    case 39:
    case 112:
        return VFP_E_DISK_FULL;
    case 82:
        return VFP_E_CANNOT_MAKE;
    case 123:
        return VFP_E_INVALID_NAME;
    case 1127:
        return VFP_E_HARDWARE;
    default:
        return VFP_E_FILE_GENERIC;
    }
}

HRESULT FileFailureToHResult(DWORD error)
{
    // A short read without ferror passes 0 here, and Win32ErrorToHResult alone would turn that
    // into S_OK.
    return error == 0 ? VFP_E_FILE_GENERIC : Win32ErrorToHResult(error);
}
