#pragma once
// The check every path passes before the parser touches a file. Paths are POSIX:
// "/" separates; drive letters and network shares do not exist here.

#include <string>
#include <utility>

#include "com/HResult.h"

enum PathErrorKind : int {
    e_pathValid = 0,
    e_pathEmpty = 1,
    e_pathIllegalChar = 2,
    e_pathFileNameIllegalChar = 3,
    e_pathFileNameEmpty = 4,
    e_pathDirectoryMissing = 5,
};

// Valid or not; *kind (when given) receives the error kind, 0 for a valid path.
bool CheckPathName(const std::string &path, int *kind = nullptr);
// Directory part (with its trailing "/") and file name. A path ending in "/" gives its last
// component with that "/" as file name.
std::pair<std::string, std::string> SplitPathName(const std::string &path);
HRESULT PathErrorToHResult(int kind);
