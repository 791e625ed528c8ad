#include "InstalledComponents.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "registry/Registry.h"
#include "ui/HtmlHelp.h"

extern char **environ;

namespace {

std::string inFolder(const std::string &folder, const std::string &file)
{
    return !folder.empty() && folder.back() == '/' ? folder + file : folder + "/" + file;
}

// A text value with the terminating zeros and the quotes around a path taken off.
std::string serverFile(std::string text)
{
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// Runs `argv` with the program's environment and its output dropped; its exit status, or -1
// when it could not run.
int runStep(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool helpStandInRegistered()
{
    CRegKey key;
    return key.Open(HKEY_CLASSES_ROOT,
                    (std::string("CLSID\\") + telvane::ui::kHtmlHelpClsid).c_str(),
                    KEY_READ) == ERROR_SUCCESS;
}

} // namespace

std::vector<InstalledComponent> ReadComponentList(const std::string &programDir)
{
    std::vector<InstalledComponent> list;
    std::ifstream in(inFolder(programDir, "Components.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string::size_type space = line.find(' ');
        if (space == std::string::npos || space + 1 == line.size())
            continue;
        std::string kind = line.substr(0, space);
        InstalledComponent c;
        if (kind == "library")
            c.kind = InstalledComponent::Kind::Library;
        else if (kind == "server")
            c.kind = InstalledComponent::Kind::Server;
        else
            continue;
        c.path = inFolder(programDir, line.substr(space + 1));
        list.push_back(std::move(c));
    }
    return list;
}

std::vector<std::string> RegisteredServerFiles()
{
    std::vector<std::string> files;
    CRegKey classes;
    if (classes.Open(HKEY_CLASSES_ROOT, "CLSID", KEY_READ) != ERROR_SUCCESS)
        return files;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD chars = sizeof name;
        LSTATUS st = classes.EnumKey(i, name, &chars);
        if (st == ERROR_MORE_DATA) // a name longer than any class key's
            continue;
        if (st != ERROR_SUCCESS)
            break;
        for (const char *server : {"\\InprocServer32", "\\LocalServer32"}) {
            CRegKey key;
            std::string text;
            if (key.Open(classes, (std::string(name) + server).c_str(), KEY_READ) ==
                    ERROR_SUCCESS &&
                key.QueryStringValue(nullptr, text) == ERROR_SUCCESS)
                files.push_back(serverFile(text));
        }
    }
    return files;
}

bool RegisterInstalledComponents(const std::string &programDir)
{
    std::vector<InstalledComponent> list = ReadComponentList(programDir);
    if (list.empty())
        return true;
    bool ok = true;
    const std::vector<std::string> registered = RegisteredServerFiles();
    for (const auto &c : list) {
        if (std::find(registered.begin(), registered.end(), c.path) != registered.end())
            continue;
        int status = c.kind == InstalledComponent::Kind::Library
                         ? runStep({inFolder(programDir, "regsvr"), c.path})
                         : runStep({c.path, "-RegServer"});
        if (status != 0) {
            std::fprintf(stderr, "Telvane: %s could not be registered\n", c.path.c_str());
            ok = false;
        }
    }
    if (!helpStandInRegistered() && !telvane::ui::registerHtmlHelp(true)) {
        std::fprintf(stderr, "Telvane: the help viewer could not be registered\n");
        ok = false;
    }
    return ok;
}
