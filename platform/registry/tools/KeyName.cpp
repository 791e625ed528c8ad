/*
 * Turns a typed key name into a KeyName. The part before the first backslash picks the root,
 * ignoring case, and each later level is added through childKey, so subKey and full grow by the
 * same joining rule.
 */
#include "registry/tools/KeyName.h"

namespace telvane::reg {
namespace {

struct Root {
    const char *shortName;
    const char *longName;
    HKEY key;
};

const Root kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
};

// Upper-cases only a, so b must already be upper case, as every name in kRoots is.
bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 'a' + 'A') : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<KeyName> parseKeyName(std::string_view text)
{
    size_t cut = text.find('\\');
    std::string_view rootName = text.substr(0, cut);
    const Root *root = nullptr;
    for (const Root &r : kRoots)
        if (sameText(rootName, r.shortName) || sameText(rootName, r.longName))
            root = &r;
    if (!root)
        return std::nullopt;
    KeyName name{root->key, "", root->longName};
    std::string_view rest = cut == std::string_view::npos ? "" : text.substr(cut + 1);
    while (!rest.empty()) {
        size_t end = rest.find('\\');
        std::string_view level = rest.substr(0, end);
        if (!level.empty())
            name = childKey(name, std::string(level));
        rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    }
    return name;
}

KeyName childKey(const KeyName &parent, const std::string &name)
{
    KeyName child = parent;
    // A root parent has an empty subKey, so no leading backslash is added at the first level.
    child.subKey = parent.subKey.empty() ? name : parent.subKey + "\\" + name;
    child.full = parent.full + "\\" + name;
    return child;
}

} // namespace telvane::reg
