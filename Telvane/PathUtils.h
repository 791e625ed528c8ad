#pragma once
// Path helpers of the main program. Paths are POSIX; a directory returned here ends
// with "/". No length limit applies anywhere.

#include <string>
#include <vector>

// The folder of the running program.
std::string GetProgramDirectory();
// The process's current directory.
std::string GetCurrentDirectoryPath();
bool SetCurrentDirectoryPath(const std::string &path);
// The text after the last "." of the whole path; "" when there is none.
std::string GetFileExtension(const std::string &path);
// The file part is the last component (a trailing "/" kept with it, so "a/b/" gives
// "b/"); the directory part is the text before it, with its "/".
void SplitPath(const std::string &path, std::string &directory, std::string &file);
std::string GetDirectoryPart(const std::string &path);
std::string GetFilePart(const std::string &path);
bool PathExists(const std::string &path);
// The roots of the mounted file systems, each ending with "/", "/" first; at most 255.
std::vector<std::string> GetLogicalDriveList();
// Whether a file may be written at the path: not empty, no control character and no
// "<", ">", "|"; a file part without "\ / : * ? \" < > |"; a network folder ("//...")
// that exists; an absolute folder on a mounted file system.
bool IsValidPath(const std::string &path);
