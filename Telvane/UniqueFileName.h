#pragma once
// The unique date-stamped form of a path: "<dir><base>-<year>-<Month dd> <h>.<m>.<s>.<ext>",
// where base is the file name up to its first "-" and then its first ".", and ext is
// the text after the path's last "." ("log" when there is none).

#include <ctime>
#include <string>

std::string MakeUniqueFileName(const std::string &path, std::time_t now = std::time(nullptr));
