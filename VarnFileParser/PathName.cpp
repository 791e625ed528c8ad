/*
 * Checks and splits POSIX paths for the parser, and maps each path error kind to a result code.
 * CheckPathName runs its tests in order: first an empty path, then control characters or '<', '>'
 * and '|' anywhere, then illegal characters in the file name part that SplitPathName cuts off. The
 * first test that fails is reported through *kind. PathErrorToHResult turns that kind into the
 * HRESULT a caller returns.
 */
#include "PathName.h"

#include "IVarnFileParser.h"

std::pair<std::string, std::string> SplitPathName(const std::string &path)
{
    // Scans back for the last "/" that has a character after it other than "/". "/a/b.log" gives
    // "/a/" and "b.log". "/a/b/" skips its final "/" and gives "/a/" and "b/".
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] != '/')
            return {path.substr(0, i + 1), path.substr(i + 1)};
    }
    // With no such "/" (e.g. "log.bin"), the whole path is the file name and the directory is
    // empty.
    return {std::string(), path};
}

bool CheckPathName(const std::string &path, int *kind)
{
    auto fail = [kind](int k) {
        if (kind)
            *kind = k;
        return false;
    };
    if (kind)
        *kind = e_pathValid;
    if (path.empty())
        return fail(e_pathEmpty);
    for (unsigned char c : path) {
        if (c < 32 || c == '<' || c == '>' || c == '|')
            return fail(e_pathIllegalChar);
    }
    const std::string name = SplitPathName(path).second;
    // Backslash and ':' are refused only in the file name. A path ending in "/" leaves that "/" in
    // its name, so it is refused here.
    if (name.find_first_of("\\/:*?\"<>|") != std::string::npos)
        return fail(e_pathFileNameIllegalChar);
    if (name.empty())
        return fail(e_pathFileNameEmpty);
    // Every directory part is acceptable: a missing folder shows when the file is opened.
    return true;
}

HRESULT PathErrorToHResult(int kind)
{
    switch (kind) {
    case e_pathValid:
        return S_OK;
    case e_pathEmpty:
        return VFP_E_PATH_BLANK;
    case e_pathIllegalChar:
        return VFP_E_PATH_CHARS;
    case e_pathFileNameIllegalChar:
        return VFP_E_NAME_CHARS;
    case e_pathFileNameEmpty:
        return VFP_E_NAME_BLANK;
    case e_pathDirectoryMissing:
        return VFP_E_PATH_INVALID;
    // Any other kind, out-of-range values included, is reported as a directory error.
    default:
        return VFP_E_DIRECTORY;
    }
}
