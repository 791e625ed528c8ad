#pragma once
// Reading the registry store in the COM tests.

#include <optional>
#include <string>
#include <vector>

#include "registry/Registry.h"

namespace telvane::test {

// The text of HKCR\path's value `name` (null: default), without the NUL; nullopt when missing.
inline std::optional<std::string> classesText(const std::string &path, const char *name = nullptr)
{
    CRegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, cb = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    std::vector<BYTE> data(cb + 1);
    if (RegQueryValueEx(key, name, nullptr, &type, data.data(), &cb) != ERROR_SUCCESS)
        return std::nullopt;
    std::string s(reinterpret_cast<const char *>(data.data()), cb);
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

inline bool classesKeyExists(const std::string &path)
{
    CRegKey key;
    return key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

} // namespace telvane::test
