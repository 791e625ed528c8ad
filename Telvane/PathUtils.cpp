/*
 * Implements the path helpers on POSIX calls: the program folder comes from the module path, the
 * current directory from getcwd, and the mount roots from /proc/self/mounts. SplitPath is the
 * single splitting rule, used by the part getters, GetProgramDirectory and IsValidPath.
 */
#include "PathUtils.h"

#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "VersionInfo.h"

std::string GetProgramDirectory()
{
    std::string dir;
    std::string file;
    SplitPath(CVersionInfo::GetModulePath(), dir, file);
    return dir;
}

std::string GetCurrentDirectoryPath()
{
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    // If getcwd fails the result is "/", since the empty text still gets its closing slash.
    std::string dir = cwd ? cwd.get() : "";
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

bool SetCurrentDirectoryPath(const std::string &path)
{
    return !path.empty() && chdir(path.c_str()) == 0;
}

std::string GetFileExtension(const std::string &path)
{
    // The last dot anywhere counts, so "a.d/file" gives "d/file".
    auto dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

void SplitPath(const std::string &path, std::string &directory, std::string &file)
{
    // Examples: "a/b/" skips its last "/" for the search and gives "a/" and "b/"; "file" gives ""
    // and "file"; "/" gives "" and "/".
    std::string::size_type end = path.size();
    if (end > 0 && path[end - 1] == '/')
        --end;
    auto slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
    if (end == 0)
        start = 0; // "/" alone is all file part
    directory = path.substr(0, start);
    file = path.substr(start);
}

std::string GetDirectoryPart(const std::string &path)
{
    std::string dir, file;
    SplitPath(path, dir, file);
    return dir;
}

std::string GetFilePart(const std::string &path)
{
    std::string dir, file;
    SplitPath(path, dir, file);
    return file;
}

bool PathExists(const std::string &path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> GetLogicalDriveList()
{
    std::vector<std::string> roots{"/"};
    // If the mount table cannot be opened, only "/" is returned.
    std::unique_ptr<FILE, decltype(&endmntent)> mounts(setmntent("/proc/self/mounts", "r"),
                                                       &endmntent);
    if (!mounts)
        return roots;
    mntent entry{};
    char buffer[4096];
    // Each mount point gets a closing "/" and is kept once, so "/" itself, listed as a mount, is
    // not repeated.
    while (roots.size() < 255 && getmntent_r(mounts.get(), &entry, buffer, sizeof buffer)) {
        std::string root = entry.mnt_dir;
        if (root.empty() || root.back() != '/')
            root += '/';
        if (std::find(roots.begin(), roots.end(), root) == roots.end())
            roots.push_back(root);
    }
    return roots;
}

bool IsValidPath(const std::string &path)
{
    if (path.empty())
        return false;
    for (unsigned char c : path)
        if (c < 32 || c == '<' || c == '>' || c == '|')
            return false;
    std::string dir, file;
    SplitPath(path, dir, file);
    if (file.empty() || file.find_first_of("\\/:*?\"><|") != std::string::npos)
        return false;
    // Folders shorter than two characters, and relative ones, pass without any check.
    if (dir.size() >= 2) {
        if (dir.compare(0, 2, "//") == 0) {
            // A network folder: it must be there. Looked at, not entered, so the
            // current directory of a running worker never changes under it.
            struct stat st {};
            return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (dir[0] == '/') {
            // "/" always heads the list, so any absolute folder matches its first root.
            for (const std::string &root : GetLogicalDriveList())
                if (dir.compare(0, root.size(), root) == 0)
                    return true;
            return false;
        }
    }
    return true;
}
