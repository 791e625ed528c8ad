#include "ui/HtmlHelp.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

#include "registry/Registry.h"

extern char **environ;

namespace telvane::ui {

namespace {
std::mutex g_mutex;
DocumentOpener g_opener;

bool xdgOpen(const std::string &path)
{
    const char *argv[] = {"xdg-open", path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return false;
    // The viewer outlives the call; reap the launcher when it ends.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

std::string classKey()
{
    return std::string("CLSID\\") + kHtmlHelpClsid;
}
} // namespace

bool registerHtmlHelp(bool on)
{
    if (!on)
        return RegDeleteTree(HKEY_CLASSES_ROOT, classKey().c_str()) == ERROR_SUCCESS;
    CRegKey key;
    if (key.Create(HKEY_CLASSES_ROOT, classKey().c_str()) != ERROR_SUCCESS)
        return false;
    return key.SetStringValue(nullptr, "HTML Help (desktop viewer)") == ERROR_SUCCESS;
}

bool htmlHelpDisplayTopic(const std::string &helpFile)
{
    std::string page = helpFile;
    const std::string chm = ".chm";
    if (page.size() >= chm.size() && page.compare(page.size() - chm.size(), chm.size(), chm) == 0)
        page.replace(page.size() - chm.size(), chm.size(), ".html");
    struct stat st {};
    if (::stat(page.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    DocumentOpener opener;
    {
        std::lock_guard lock(g_mutex);
        opener = g_opener;
    }
    return opener ? opener(page) : xdgOpen(page);
}

void setDocumentOpener(DocumentOpener opener)
{
    std::lock_guard lock(g_mutex);
    g_opener = std::move(opener);
}

} // namespace telvane::ui
