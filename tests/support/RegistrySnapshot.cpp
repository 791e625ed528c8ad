#include "RegistrySnapshot.h"

#include <functional>

namespace telvane::test {

std::set<std::string> registrySnapshot(HKEY root)
{
    std::set<std::string> out;
    std::function<void(HKEY, const std::string &)> walk = [&](HKEY key, const std::string &path) {
        for (DWORD i = 0;; ++i) {
            char name[512];
            BYTE data[2048];
            DWORD cchName = sizeof name, cbData = sizeof data, type = 0;
            if (RegEnumValue(key, i, name, &cchName, nullptr, &type, data, &cbData) !=
                ERROR_SUCCESS)
                break;
            std::string value(reinterpret_cast<char *>(data), cbData);
            if (type == REG_SZ && !value.empty() && value.back() == '\0')
                value.pop_back();
            out.insert(path + "|" + name + "=" + value);
        }
        out.insert(path);
        for (DWORD i = 0;; ++i) {
            char name[512];
            DWORD cch = sizeof name;
            if (RegEnumKeyEx(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            CRegKey sub;
            if (sub.Open(key, name, KEY_READ) == ERROR_SUCCESS)
                walk(sub, path.empty() ? name : path + "\\" + name);
        }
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
