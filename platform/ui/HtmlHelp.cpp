/*
 * Keeps a class key under HKEY_CLASSES_ROOT and opens a help file's HTML page.
 * htmlHelpDisplayTopic checks that the page is a regular file. It then hands the page to the
 * opener set by setDocumentOpener, or else spawns xdg-open and waits for it on a detached thread.
 * That thread posts the outcome back to the user-interface thread. The shared opener is guarded by
 * a mutex.
 */
#include "ui/HtmlHelp.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "registry/Registry.h"
#include "ui/UiThread.h"

extern char **environ;

namespace telvane::ui {

namespace {
std::mutex g_mutex;
DocumentOpener g_opener;

bool xdgOpen(const std::string &path, ViewerEnded ended)
{
    const char *argv[] = {"xdg-open", path.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH. On failure no process exists, so no thread is started and
    // `ended` is never called.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return false;
    // The launcher may stay while the viewer runs; its exit status says whether a
    // viewer was found.
    std::thread([pid, ended = std::move(ended)] {
        int status = 0;
        // Retries the wait while it is interrupted by a signal.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        bool shown = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended)
            post([ended, shown] { ended(shown); });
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

std::string htmlHelpPage(const std::string &helpFile)
{
    std::string page = helpFile;
    const std::string chm = ".chm";
    // Only a lowercase ".chm" at the very end is replaced: "Help.chm" gives "Help.html", while
    // "Help.CHM" is returned unchanged.
    if (page.size() >= chm.size() && page.compare(page.size() - chm.size(), chm.size(), chm) == 0)
        page.replace(page.size() - chm.size(), chm.size(), ".html");
    return page;
}

bool htmlHelpDisplayTopic(const std::string &helpFile, ViewerEnded ended)
{
    std::string page = htmlHelpPage(helpFile);
    struct stat st {};
    if (::stat(page.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The opener is copied under the lock and called outside it. A custom opener never receives
    // `ended`.
    DocumentOpener opener;
    {
        std::lock_guard lock(g_mutex);
        opener = g_opener;
    }
    return opener ? opener(page) : xdgOpen(page, std::move(ended));
}

void setDocumentOpener(DocumentOpener opener)
{
    std::lock_guard lock(g_mutex);
    g_opener = std::move(opener);
}

} // namespace telvane::ui
