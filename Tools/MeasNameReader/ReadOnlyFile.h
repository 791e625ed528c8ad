#pragma once
// Opening a file for reading the way the components expect of the platform: only a
// regular file opens (glibc would open a folder or block on a pipe).

#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(std::FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Null with errno set (EISDIR for a folder, EACCES for anything else that is no regular file).
FilePtr OpenFileForReading(const std::string &path);
