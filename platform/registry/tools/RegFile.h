#pragma once
// The text of registry exports ("Windows Registry Editor Version 5.00", UTF-8 here, CR LF
// line ends): one [key] section per key with its values, hex(N): for every value whose
// bytes a string or dword line would not give back exactly.

#include <string>
#include <string_view>
#include <vector>

#include "registry/Registry.h"

namespace telvane::reg {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

struct FileValue {
    std::string name; // "" is the default value (@)
    DWORD type = REG_NONE;
    std::string data;    // the exact bytes
    bool remove = false; // "name"=-
};

struct FileKey {
    std::string path;    // as written between the brackets
    bool remove = false; // [-path]
    std::vector<FileValue> values;
};

// One section with its trailing blank line. False when the key or a value name cannot be
// written (a control character in it), with the reason in `error`.
bool formatSection(const std::string &path, const std::vector<FileValue> &values, std::string &out,
                   std::string &error);

// The sections of a whole file, or false with "line N: why" in `error`; a key path or value
// name with a control character in it is refused.
bool parseRegFile(std::string_view text, std::vector<FileKey> &keys, std::string &error);

} // namespace telvane::reg
