/*
 * Reads registry text with two queries: the first learns the value's type and size, the second
 * fetches the bytes. keyExists only tries to open the key with read access.
 */
#include "com/RegistryText.h"

#include <vector>

namespace telvane::com::detail {

bool queryText(HKEY root, const std::string &subKey, const char *name, std::string &out)
{
    out.clear();
    CRegKey key;
    if (key.Open(root, subKey.c_str(), KEY_READ) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    DWORD cb = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    // Holds one byte more than the reported size; cb bytes are copied and trailing NULs are then
    // stripped, so a stored "abc\0" yields "abc".
    std::vector<BYTE> data(cb + 1);
    // The value may change between the two calls; a second failure is a miss.
    if (RegQueryValueEx(key, name, nullptr, &type, data.data(), &cb) != ERROR_SUCCESS)
        return false;
    out.assign(reinterpret_cast<const char *>(data.data()), cb);
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return true;
}

bool keyExists(HKEY root, const std::string &subKey)
{
    CRegKey key;
    return key.Open(root, subKey.c_str(), KEY_READ) == ERROR_SUCCESS;
}

} // namespace telvane::com::detail
