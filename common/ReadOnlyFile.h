#pragma once
// An owned stdio file, and opening one for reading the way the components expect of the
// platform: only a regular file opens (glibc would open a folder or block on a pipe).

#include <cstdio>
#include <memory>
#include <string>

struct StdioCloser {
    void operator()(std::FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using StdioFile = std::unique_ptr<std::FILE, StdioCloser>;

// Opens a regular file for binary reading. Null with errno set (EISDIR for a folder, EACCES
// for anything else that is no regular file).
StdioFile OpenFileForReading(const std::string &path);
