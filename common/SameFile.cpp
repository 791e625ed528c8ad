/*
 * Decides whether two paths name one file by comparing device and inode, and falls back to
 * normalised absolute paths when neither path exists.
 */
#include "SameFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool PathsNameSameFile(const std::string &a, const std::string &b)
{
    if (a.empty() || b.empty())
        return false;
    // A NUL inside the string would cut short the path handed to stat.
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos)
        return false;
    struct stat sa {
    }, sb{};
    bool ha = ::stat(a.c_str(), &sa) == 0;
    bool hb = ::stat(b.c_str(), &sb) == 0;
    if (ha && hb)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ha != hb)
        return false;
    std::error_code ec1, ec2;
    fs::path pa = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
    fs::path pb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
    // If normalising fails, only identical strings match.
    if (ec1 || ec2)
        return a == b;
    return pa == pb;
}
