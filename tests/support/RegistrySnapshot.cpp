/*
 * Flattens a registry root into a sorted set of text lines so two states can be compared. A
 * recursive walk records every key path and every value as "path|name=data", descending through
 * each subkey it can open. Values of the root itself appear under the empty path. The two
 * HKEY_CLASSES_ROOT lookups return marker strings instead of failing.
 */
#include "RegistrySnapshot.h"

#include <functional>

namespace telvane::test {

std::set<std::string> registrySnapshot(HKEY root)
{
    std::set<std::string> out;
    // Held in a std::function so the lambda can call itself for subkeys.
    std::function<void(HKEY, const std::string &)> walk = [&](HKEY key, const std::string &path) {
        telvane::registry::forEachValue(key, [&](const telvane::registry::ValueEntry &v) {
            std::string value = v.data;
            // The trailing NUL is dropped, so a stored string equals the text a test writes.
            if (v.type == REG_SZ && !value.empty() && value.back() == '\0')
                value.pop_back();
            out.insert(path + "|" + v.name + "=" + value);
            return ERROR_SUCCESS;
        });
        out.insert(path);
        telvane::registry::forEachSubkey(key, [&](const std::string &name) {
            CRegKey sub;
            // A subkey that cannot be opened is left out, together with everything under it.
            if (sub.Open(key, name.c_str(), KEY_READ) == ERROR_SUCCESS)
                walk(sub, path.empty() ? name : path + "\\" + name);
            return ERROR_SUCCESS;
        });
    };
    walk(root, "");
    return out;
}

std::string classesValue(const std::string &key, const char *name)
{
    CRegKey k;
    if (k.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) != ERROR_SUCCESS)
        return "<no key>";
    std::string v;
    if (k.QueryStringValue(name, v) != ERROR_SUCCESS)
        return "<no value>";
    return v;
}

bool classesKeyExists(const std::string &key)
{
    CRegKey k;
    return k.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) == ERROR_SUCCESS;
}

} // namespace telvane::test
