// The subkeys and values of a key one by one, with names and data of any length.
#include <algorithm>
#include <vector>

#include "registry/Registry.h"

namespace telvane::registry {

// Buffers start at the longest name and data sizes reported by RegQueryInfoKey, plus one for the
// terminator. Values are read by index until ERROR_NO_MORE_ITEMS, which counts as success. Any
// other error is returned, and a nonzero result from fn stops the walk and is returned as it is.
LSTATUS forEachValue(HKEY key, const std::function<LSTATUS(const ValueEntry &)> &fn)
{
    DWORD nameLen = 0;
    DWORD dataLen = 0;
    if (LSTATUS r = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &nameLen, &dataLen))
        return r;
    std::vector<char> name(nameLen + 1);
    std::vector<BYTE> data(dataLen + 1);
    ValueEntry entry;
    for (DWORD i = 0;;) {
        DWORD cchName = DWORD(name.size());
        DWORD cbData = DWORD(data.size());
        DWORD type = REG_NONE;
        LSTATUS r =
            RegEnumValue(key, i, name.data(), &cchName, nullptr, &type, data.data(), &cbData);
        if (r == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (r == ERROR_MORE_DATA) { // changed meanwhile: room for the larger one, same index
            // Each buffer grows to at least twice its size, or to the size the call reported plus
            // one. i is not advanced, so the same index is tried again. Example: a 10-char name
            // buffer and a reported 25 give max(20, 26) = 26.
            name.resize(std::max<size_t>(name.size() * 2, cchName + 1));
            data.resize(std::max<size_t>(data.size() * 2, cbData + 1));
            continue;
        }
        if (r != ERROR_SUCCESS)
            return r;
        // entry is reused for every value, so fn must copy anything it wants to keep after it
        // returns.
        entry.name.assign(name.data(), cchName);
        entry.type = type;
        entry.data.assign(reinterpret_cast<const char *>(data.data()), cbData);
        if (LSTATUS stop = fn(entry))
            return stop;
        ++i;
    }
}

// Follows the same pattern as forEachValue, but only for subkey names.
LSTATUS forEachSubkey(HKEY key, const std::function<LSTATUS(const std::string &)> &fn)
{
    DWORD nameLen = 0;
    if (LSTATUS r = RegQueryInfoKey(key, nullptr, &nameLen, nullptr, nullptr, nullptr))
        return r;
    std::vector<char> name(nameLen + 1);
    std::string entry;
    for (DWORD i = 0;;) {
        DWORD cchName = DWORD(name.size());
        LSTATUS r = RegEnumKeyEx(key, i, name.data(), &cchName, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (r == ERROR_MORE_DATA) {
            name.resize(std::max<size_t>(name.size() * 2, cchName + 1));
            continue;
        }
        if (r != ERROR_SUCCESS)
            return r;
        entry.assign(name.data(), cchName);
        if (LSTATUS stop = fn(entry))
            return stop;
        ++i;
    }
}

} // namespace telvane::registry
