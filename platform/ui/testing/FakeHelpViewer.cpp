/*
 * Fakes the desktop launcher by writing a small shell script named xdg-open into the test folder
 * and making that folder the whole PATH until destruction. On destruction the saved PATH is
 * restored, or PATH is removed if there was none. The script writes its first argument to
 * xdg-open.page beside itself, which page() reads back.
 */
#include "ui/testing/FakeHelpViewer.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace telvane::ui::testing {

FakeHelpViewer::FakeHelpViewer(const std::string &dir, std::optional<int> exitStatus) : m_dir(dir)
{
    if (const char *path = std::getenv("PATH"))
        m_path = path;
    if (exitStatus) {
        std::string launcher = m_dir + "/xdg-open";
        // Builtins only: PATH holds nothing else.
        std::ofstream(launcher) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.page\"\nexit "
                                << *exitStatus << "\n";
        ::chmod(launcher.c_str(), 0755);
    }
    ::setenv("PATH", m_dir.c_str(), 1);
}

FakeHelpViewer::~FakeHelpViewer()
{
    if (m_path)
        ::setenv("PATH", m_path->c_str(), 1);
    else
        ::unsetenv("PATH");
}

std::string FakeHelpViewer::page() const
{
    std::ifstream in(m_dir + "/xdg-open.page");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace telvane::ui::testing
