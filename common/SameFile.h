#pragma once
// Whether two paths name the same file: the same inode when both exist (so
// "./x.log" and its absolute spelling match), else the same normalised absolute path.

#include <string>

bool PathsNameSameFile(const std::string &a, const std::string &b);
