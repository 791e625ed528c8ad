// Writes and removes the registry entries of a binary's classes and type library.
#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com/Module.h"
#include "com/RegistryText.h"

namespace telvane::com {
namespace {

using detail::queryText;

// A key with its values and subkeys; "%MODULE%" in any text stands for the
// binary's path.
struct KeyTree {
    std::string name;
    std::optional<std::string> defaultValue;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<KeyTree> subkeys;
};

std::string expand(std::string text, const std::string &modulePath)
{
    static const std::string token = "%MODULE%";
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + modulePath.size())) {
        text.replace(at, token.size(), modulePath);
    }
    return text;
}

// Creates or opens the key under parent, sets its default and named values, then recurses into
// subkeys, expanding %MODULE% in the key name as well as in values; it returns the first failing
// status at once, so a failure can leave part of the tree written.
LSTATUS writeTree(HKEY parent, const KeyTree &tree, const std::string &modulePath)
{
    CRegKey key;
    LSTATUS st = key.Create(parent, expand(tree.name, modulePath).c_str());
    if (st != ERROR_SUCCESS)
        return st;
    if (tree.defaultValue) {
        st = key.SetStringValue(nullptr, expand(*tree.defaultValue, modulePath).c_str());
        if (st != ERROR_SUCCESS)
            return st;
    }
    for (const auto &[name, value] : tree.values) {
        st = key.SetStringValue(name.c_str(), expand(value, modulePath).c_str());
        if (st != ERROR_SUCCESS)
            return st;
    }
    for (const auto &sub : tree.subkeys) {
        st = writeTree(key, sub, modulePath);
        if (st != ERROR_SUCCESS)
            return st;
    }
    return ERROR_SUCCESS;
}

// A key that is already gone counts as removed.
bool removeTree(const std::string &path)
{
    LSTATUS st = RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
    return st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND;
}

// False when the key cannot be opened or queried, so a missing key is never reported as empty and
// then removed.
bool isEmptyKey(const std::string &path)
{
    CRegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) != ERROR_SUCCESS)
        return false;
    DWORD subKeys = 0, values = 0;
    if (RegQueryInfoKey(key, &subKeys, nullptr, &values, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    return subKeys == 0 && values == 0;
}

KeyTree textKey(std::string name, std::string value)
{
    KeyTree k;
    k.name = std::move(name);
    k.defaultValue = std::move(value);
    return k;
}

// The text after the last slash, or the whole path when there is none: /opt/lib/libfoo.so gives
// libfoo.so.
std::string fileNameOf(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text before the last slash; a file directly under the root keeps the slash ("/a.so" gives
// "/"), and a bare name gives an empty string.
std::string folderOf(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// A server's command line: the path, quoted when it holds white space.
std::string serverCommand(const std::string &modulePath)
{
    // Only the placeholder is quoted here, and expand fills it in at write time; the test looks at
    // the real path for spaces and tabs, so "/opt/my app/srv" is written as "\"/opt/my app/srv\"".
    if (modulePath.find_first_of(" \t") == std::string::npos)
        return "%MODULE%";
    return "\"%MODULE%\"";
}

// Names taken as key names must stay one level deep.
bool validKeyName(const char *name)
{
    // A ProgID becomes a key path directly under HKCR, so null, empty and backslash-containing
    // names are refused before anything is written.
    return name && *name && std::string(name).find('\\') == std::string::npos;
}

bool hasValidNames(const ClassInfo &c)
{
    return (!c.progId || validKeyName(c.progId)) &&
           (!c.versionIndependentProgId || validKeyName(c.versionIndependentProgId));
}

// Builds the CLSID\{clsid} tree: the class name, or an empty default when it is null, an AppID
// value only for a non-null AppID, and exactly one server key, either LocalServer32 with the
// command line or InprocServer32 with the bare path and an optional ThreadingModel.
KeyTree classKey(const ClassInfo &c, const std::string &modulePath)
{
    KeyTree k;
    k.name = formatGuid(c.clsid);
    k.defaultValue = c.name ? c.name : "";
    if (c.appId != GUID_NULL)
        k.values.emplace_back("AppID", formatGuid(c.appId));
    if (c.progId)
        k.subkeys.push_back(textKey("ProgID", c.progId));
    if (c.versionIndependentProgId)
        k.subkeys.push_back(textKey("VersionIndependentProgID", c.versionIndependentProgId));
    // Written as an empty key with no default value.
    if (c.programmable)
        k.subkeys.push_back(KeyTree{"Programmable", std::nullopt, {}, {}});
    if (c.localServer) {
        k.subkeys.push_back(textKey("LocalServer32", serverCommand(modulePath)));
    } else {
        KeyTree server = textKey("InprocServer32", "%MODULE%");
        if (c.threadingModel)
            server.values.emplace_back("ThreadingModel", c.threadingModel);
        k.subkeys.push_back(std::move(server));
    }
    if (c.typeLib != GUID_NULL)
        k.subkeys.push_back(textKey("TypeLib", formatGuid(c.typeLib)));
    return k;
}

// Each ProgID key points back to the CLSID; the version-independent one also gets CurVer naming
// the versioned ProgID, but only when both are set.
std::vector<KeyTree> progIdKeys(const ClassInfo &c)
{
    std::vector<KeyTree> keys;
    std::string name = c.name ? c.name : "";
    std::string clsid = formatGuid(c.clsid);
    if (c.progId) {
        KeyTree k = textKey(c.progId, name);
        k.subkeys.push_back(textKey("CLSID", clsid));
        keys.push_back(std::move(k));
    }
    if (c.versionIndependentProgId) {
        KeyTree k = textKey(c.versionIndependentProgId, name);
        k.subkeys.push_back(textKey("CLSID", clsid));
        if (c.progId)
            k.subkeys.push_back(textKey("CurVer", c.progId));
        keys.push_back(std::move(k));
    }
    return keys;
}

std::vector<KeyTree> appIdKeys(const ClassInfo &c, const std::string &modulePath)
{
    std::vector<KeyTree> keys;
    if (c.appId == GUID_NULL)
        return keys;
    std::string appId = formatGuid(c.appId);
    KeyTree id;
    id.name = "AppID\\" + appId;
    if (c.appIdName)
        id.defaultValue = c.appIdName;
    keys.push_back(std::move(id));
    KeyTree file;
    file.name = "AppID\\" + fileNameOf(modulePath);
    file.values.emplace_back("AppID", appId);
    keys.push_back(std::move(file));
    return keys;
}

// TaskID path TypeLib\{libid}\<version>, with "1.0" when the version is null; unregistering
// removes this key and then removes the libid key only if nothing else is left under it.
std::string typeLibVersionKey(const TypeLibInfo &t)
{
    return "TypeLib\\" + formatGuid(t.libid) + "\\" + (t.version ? t.version : "1.0");
}

// Under the version key: subkey 0 holding a linux subkey with the binary's path, FLAGS set to "0",
// and HELPDIR set to the binary's folder.
KeyTree typeLibKey(const TypeLibInfo &t, const std::string &modulePath)
{
    KeyTree k = textKey(typeLibVersionKey(t), t.name ? t.name : "");
    KeyTree lcid;
    lcid.name = "0";
    lcid.subkeys.push_back(textKey("linux", "%MODULE%"));
    k.subkeys.push_back(std::move(lcid));
    k.subkeys.push_back(textKey("FLAGS", "0"));
    k.subkeys.push_back(textKey("HELPDIR", folderOf(modulePath)));
    return k;
}

// Whether the key's `valueName` (null: its CLSID subkey's default) is missing or names `guid`:
// a key another class has taken over since is left alone.
bool pointsToOrUnset(const std::string &path, const char *valueName, const GUID &guid)
{
    std::string text;
    bool found = valueName ? queryText(HKEY_CLASSES_ROOT, path, valueName, text)
                           : queryText(HKEY_CLASSES_ROOT, path + "\\CLSID", nullptr, text);
    if (!found)
        return true;
    // A value that is present but does not parse as a GUID counts as taken over, so its key is
    // kept.
    auto g = parseGuid(text);
    return g && *g == guid;
}

} // namespace

// Stops at the first failure, so the classes before it stay registered. An empty module path fails
// before anything is written. Each class gets its CLSID, ProgID and AppID keys in that order, and
// the type library is written once after all of them.
HRESULT registerClasses(std::span<const ClassInfo *const> classes, const TypeLibInfo *typeLib,
                        const std::string &modulePath)
{
    if (modulePath.empty())
        return E_FAIL;
    for (const ClassInfo *c : classes) {
        if (!c || !hasValidNames(*c))
            return SELFREG_E_CLASS;
        // Created for every class as the parent of the class tree; creating it also covers a store
        // in which HKCR\CLSID does not exist yet.
        CRegKey clsidRoot;
        if (clsidRoot.Create(HKEY_CLASSES_ROOT, "CLSID") != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
        // The class key is written afresh: nothing of an older registration stays.
        if (!removeTree("CLSID\\" + formatGuid(c->clsid)))
            return SELFREG_E_CLASS;
        if (writeTree(clsidRoot, classKey(*c, modulePath), modulePath) != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
        for (const KeyTree &k : progIdKeys(*c))
            if (writeTree(HKEY_CLASSES_ROOT, k, modulePath) != ERROR_SUCCESS)
                return SELFREG_E_CLASS;
        for (const KeyTree &k : appIdKeys(*c, modulePath))
            if (writeTree(HKEY_CLASSES_ROOT, k, modulePath) != ERROR_SUCCESS)
                return SELFREG_E_CLASS;
    }
    if (typeLib &&
        writeTree(HKEY_CLASSES_ROOT, typeLibKey(*typeLib, modulePath), modulePath) != ERROR_SUCCESS)
        return SELFREG_E_TYPELIB;
    return S_OK;
}

// Unlike registration, it keeps removing after a failed removal and reports SELFREG_E_CLASS at the
// end; an invalid class entry still stops it at once. The type library is touched only when every
// class removal succeeded.
HRESULT unregisterClasses(std::span<const ClassInfo *const> classes, const TypeLibInfo *typeLib,
                          const std::string &modulePath)
{
    bool ok = true;
    for (const ClassInfo *c : classes) {
        if (!c || !hasValidNames(*c))
            return SELFREG_E_CLASS;
        // The removal is written before `&& ok` so that it still runs after an earlier failure.
        ok = removeTree("CLSID\\" + formatGuid(c->clsid)) && ok;
        // A ProgID key is removed only when its CLSID subkey is missing or still names this class.
        for (const char *progId : {c->progId, c->versionIndependentProgId})
            if (progId && pointsToOrUnset(progId, nullptr, c->clsid))
                ok = removeTree(progId) && ok;
        if (c->appId != GUID_NULL) {
            ok = removeTree("AppID\\" + formatGuid(c->appId)) && ok;
            std::string fileKey = "AppID\\" + fileNameOf(modulePath);
            // Skipped for an empty module path, where fileNameOf yields an empty name and the key
            // would be just "AppID\\".
            if (!modulePath.empty() && pointsToOrUnset(fileKey, "AppID", c->appId))
                ok = removeTree(fileKey) && ok;
        }
    }
    if (!ok)
        return SELFREG_E_CLASS;
    if (typeLib) {
        if (!removeTree(typeLibVersionKey(*typeLib)))
            return SELFREG_E_TYPELIB;
        std::string libKey = "TypeLib\\" + formatGuid(typeLib->libid);
        // The libid key goes only once no other version remains under it; a key that cannot be
        // read is left in place.
        if (isEmptyKey(libKey) && !removeTree(libKey))
            return SELFREG_E_TYPELIB;
    }
    return S_OK;
}

// Returns the factory of the first entry whose CLSID matches and that has a createFactory; null
// entries and entries without a factory are skipped, so such a class reports
// CLASS_E_CLASSNOTAVAILABLE.
HRESULT libraryGetClassObject(std::span<const ClassInfo *const> classes, REFCLSID clsid,
                              REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const ClassInfo *c : classes)
        if (c && c->clsid == clsid && c->createFactory)
            return c->createFactory(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Resolves through realpath so that the registered path is absolute and free of symlinks. If
// resolution fails, a library's raw link-map name is returned as it is, but the executable gives
// an empty string, which registerClasses rejects with E_FAIL.
std::string modulePathOf(const void *address)
{
    std::string file = "/proc/self/exe";
    Dl_info info{};
    link_map *map = nullptr;
    // The main program's link map has an empty name; its file is /proc/self/exe.
    if (address && dladdr1(address, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) &&
        map && map->l_name && *map->l_name)
        file = map->l_name;
    char resolved[PATH_MAX];
    if (!realpath(file.c_str(), resolved))
        return file == "/proc/self/exe" ? std::string() : file;
    return resolved;
}

} // namespace telvane::com
