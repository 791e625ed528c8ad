/*
 * Reads the component list beside the executable and compares each listed file with a snapshot of
 * the registry store's class keys. It runs the registration step only for files whose registration
 * is not whole. readClasses reads every HKCR\CLSID entry once into a map. isRegistered checks one
 * file against that map and against the TypeLib, AppID and Interface keys it points to.
 * RegisterInstalledComponents takes one snapshot before its loop, so each file is judged against
 * the store as it was before any step of this run. Paths in the list are resolved under the
 * program folder and refused when they resolve outside it.
 */
#include "InstalledComponents.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "process/Process.h"
#include "registry/Registry.h"
#include "ui/HtmlHelp.h"

namespace fs = std::filesystem;

namespace {

// Joins with exactly one "/" between; an empty folder gives a rooted path, e.g. inFolder("", "x")
// is "/x".
std::string inFolder(const std::string &folder, const std::string &file)
{
    return !folder.empty() && folder.back() == '/' ? folder + file : folder + "/" + file;
}

// A text value with the terminating zeros and the quotes around a path taken off.
std::string serverFile(std::string text)
{
    // Registry text can end in its terminating zeros. Stripping them and the quotes lets a stored
    // server path compare equal to a path from the component list.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// Whether `path`, with its links and dot-dots resolved, lies inside `folder`.
bool liesInside(const std::string &path, const std::string &folder)
{
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(folder, ec);
    if (ec)
        return false;
    // A folder given with a trailing "/" canonicalises to a path whose last element is empty;
    // dropping it keeps that element from failing the prefix match below.
    if (dir.filename().empty())
        dir = dir.parent_path();
    const fs::path file = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    // Every element of the folder must match the start of the file's path, and the file needs at
    // least one more non-empty element, so the folder itself does not lie inside. Example: folder
    // /opt/t/ and path /opt/t/../x resolve to /opt/t and /opt/x, which part at "t", so the result
    // is false.
    auto [d, f] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
    return d == dir.end() && f != file.end() && *f != "";
}

// Runs `argv` with the program's environment and its output dropped; its exit status, or -1
// when it could not run.
int runStep(const std::vector<std::string> &argv)
{
    // Only standard output is redirected. A step that cannot be started or waited for yields -1,
    // which the caller counts as a failure like any other non-zero status.
    telvane::process::Child child =
        telvane::process::Command(argv).openFile(STDOUT_FILENO, "/dev/null", O_WRONLY).start();
    auto end = child.wait();
    return end ? end->codeOrMinusOne() : -1;
}

bool helpStandInRegistered()
{
    // Only whether the class key opens is checked, not what it holds.
    CRegKey key;
    return key.Open(HKEY_CLASSES_ROOT,
                    (std::string("CLSID\\") + telvane::ui::kHtmlHelpClsid).c_str(),
                    KEY_READ) == ERROR_SUCCESS;
}

// Each subkey name of `parent`\`path`.
void forEachSubkey(HKEY parent, const std::string &path,
                   const std::function<void(const std::string &)> &visit)
{
    CRegKey key;
    // A parent key that cannot be opened visits nothing, so callers see an absent key as one with
    // no subkeys.
    if (key.Open(parent, path.c_str(), KEY_READ) != ERROR_SUCCESS)
        return;
    telvane::registry::forEachSubkey(key, [&](const std::string &name) {
        visit(name);
        return LSTATUS(ERROR_SUCCESS);
    });
}

// The text of value `name` in the HKCR key `path`, with trailing zeros removed. It is "" when the
// key or the value cannot be read, so a missing value and an empty one look alike.
std::string textValue(const std::string &path, const char *name = nullptr)
{
    CRegKey key;
    std::string text;
    if (key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) != ERROR_SUCCESS ||
        key.QueryStringValue(name, text) != ERROR_SUCCESS)
        return "";
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

bool keyExists(const std::string &path)
{
    CRegKey key;
    return key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// What the store's class keys say, read once.
struct ClassEntry {
    std::string server; // the file InprocServer32 or LocalServer32 names
    std::string typeLib;
    std::string appId;
    bool hasProgId = false;
};

std::map<std::string, ClassEntry> readClasses()
{
    std::map<std::string, ClassEntry> classes;
    // One ClassEntry per subkey of HKCR\CLSID, keyed by the subkey name.
    forEachSubkey(HKEY_CLASSES_ROOT, "CLSID", [&](const std::string &clsid) {
        const std::string key = "CLSID\\" + clsid;
        ClassEntry c;
        // LocalServer32 is read after InprocServer32, so a class with both keeps the LocalServer32
        // file. Quotes are stripped only here, not from the TypeLib or AppID text.
        for (const char *server : {"\\InprocServer32", "\\LocalServer32"})
            if (std::string text = textValue(key + server); !text.empty())
                c.server = serverFile(text);
        c.typeLib = textValue(key + "\\TypeLib");
        c.appId = textValue(key, "AppID");
        c.hasProgId = keyExists(key + "\\ProgID");
        classes.emplace(clsid, std::move(c));
    });
    return classes;
}

// Whether a version of the type library names `file` as its file.
bool typeLibNames(const std::string &libid, const std::string &file)
{
    bool names = false;
    forEachSubkey(HKEY_CLASSES_ROOT, "TypeLib\\" + libid, [&](const std::string &version) {
        // Each version's 0\linux value is compared after the same quote stripping as class
        // servers. One matching version is enough, and a library with no versions names nothing.
        names |= serverFile(textValue("TypeLib\\" + libid + "\\" + version + "\\0\\linux")) == file;
    });
    return names;
}

bool someInterfaceUses(const std::string &proxyClsid)
{
    bool used = false;
    forEachSubkey(HKEY_CLASSES_ROOT, "Interface", [&](const std::string &iid) {
        // Once a match is found, the remaining interfaces are still walked but their values are
        // not read.
        used = used || textValue("Interface\\" + iid + "\\ProxyStubClsid32") == proxyClsid;
    });
    return used;
}

// One entry per class that names a file, in class-ID order; a file serving several classes appears
// once for each.
std::vector<std::string> registeredServerFiles(const std::map<std::string, ClassEntry> &classes)
{
    std::vector<std::string> files;
    for (const auto &[clsid, c] : classes)
        if (!c.server.empty())
            files.push_back(c.server);
    return files;
}

bool isRegistered(const std::map<std::string, ClassEntry> &classes, const std::string &file)
{
    // The type libraries and AppIDs of the file's classes, gathered for the check against other
    // installations after the loop.
    std::set<std::string> typeLibs, appIds;
    bool any = false;
    // The first class of this file whose keys do not point back at it ends the check with false.
    for (const auto &[clsid, c] : classes) {
        if (c.server != file)
            continue;
        any = true;
        if (!c.typeLib.empty()) {
            if (!typeLibNames(c.typeLib, file))
                return false;
            typeLibs.insert(c.typeLib);
        }
        if (!c.appId.empty()) {
            // Both the AppID key and a key named after the file's bare name must exist, the latter
            // with its AppID value equal to this AppID. E.g. /opt/t/srv with AppID {A} needs
            // AppID\srv holding AppID = {A}.
            const std::string fileKey = "AppID\\" + fs::path(file).filename().string();
            if (!keyExists("AppID\\" + c.appId) || textValue(fileKey, "AppID") != c.appId)
                return false;
            appIds.insert(c.appId);
        }
        // A class of no type library, AppID or ProgID is a proxy/stub class: its
        // registration names it as the proxy of its interfaces.
        if (c.typeLib.empty() && c.appId.empty() && !c.hasProgId && !someInterfaceUses(clsid))
            return false;
    }
    // A file that no class names is not registered, even though the loop found nothing wrong.
    if (!any)
        return false;
    // A class of the same type library or AppID served by a file of the same name
    // elsewhere is one of its classes left by another installation.
    const fs::path name = fs::path(file).filename();
    // Example: /opt/t/srv and /old/srv both serve classes of type library L. The class served by
    // /old/srv makes this false, so the step runs again. The sets never hold "", so classes
    // without a type library or AppID match nothing here.
    return std::none_of(classes.begin(), classes.end(), [&](const auto &entry) {
        const ClassEntry &c = entry.second;
        return c.server != file && fs::path(c.server).filename() == name &&
               (typeLibs.count(c.typeLib) || appIds.count(c.appId));
    });
}

} // namespace

std::vector<InstalledComponent> ReadComponentList(const std::string &programDir,
                                                  std::vector<std::string> *refused)
{
    std::vector<InstalledComponent> list;
    // A missing or unreadable list leaves the stream failed, so the loop never runs and the list
    // is empty.
    std::ifstream in(inFolder(programDir, "Components.txt"));
    std::string line;
    while (std::getline(in, line)) {
        // Drops the CR of a CRLF line end.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string::size_type space = line.find(' ');
        // A line needs a kind, a space and a non-empty name; "library" or "library " alone is
        // skipped. Only the first space splits, so a second space becomes part of the name.
        if (space == std::string::npos || space + 1 == line.size())
            continue;
        std::string kind = line.substr(0, space);
        InstalledComponent c;
        // Kinds are matched case-sensitively; any other word skips the line without refusing it.
        if (kind == "library")
            c.kind = InstalledComponent::Kind::Library;
        else if (kind == "server")
            c.kind = InstalledComponent::Kind::Server;
        else
            continue;
        // The name is always joined under the program folder, so a name starting with "/" is still
        // looked for inside it. Only dot-dots or links that lead out are refused.
        c.path = inFolder(programDir, line.substr(space + 1));
        if (!liesInside(c.path, programDir)) {
            if (refused)
                refused->push_back(line);
            continue;
        }
        list.push_back(std::move(c));
    }
    return list;
}

std::vector<std::string> RegisteredServerFiles()
{
    return registeredServerFiles(readClasses());
}

bool IsRegistered(const std::string &file)
{
    return isRegistered(readClasses(), file);
}

std::vector<std::string> RegisterInstalledComponents(const std::string &programDir)
{
    std::vector<std::string> refused;
    std::vector<InstalledComponent> list = ReadComponentList(programDir, &refused);
    std::vector<std::string> problems;
    for (const std::string &line : refused)
        problems.push_back("Components.txt: \"" + line +
                           "\" names a file outside the installation; it was not registered.");
    if (list.empty() && refused.empty())
        return problems;
    // One snapshot serves the whole loop: registrations made in this run are not re-read.
    const std::map<std::string, ClassEntry> classes = readClasses();
    for (const auto &c : list) {
        if (isRegistered(classes, c.path))
            continue;
        // Libraries go through the regsvr beside the executable with the installed path; servers
        // register themselves with -RegServer.
        int status = c.kind == InstalledComponent::Kind::Library
                         ? runStep({inFolder(programDir, "regsvr"), c.path})
                         : runStep({c.path, "-RegServer"});
        if (status != 0)
            problems.push_back(c.path + " could not be registered.");
    }
    if (!helpStandInRegistered() && !telvane::ui::registerHtmlHelp(true))
        problems.push_back("The help viewer could not be registered.");
    return problems;
}
