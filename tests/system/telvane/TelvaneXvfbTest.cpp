// Starts the real Telvane on an Xvfb display of its own: the main window appears,
// Escape closes it with the settings saved, and a second start while the first runs
// ends at once with status 0.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "process/Process.h"
#include "process/Run.h"
#include "registry/Registry.h"

namespace {

using Clock = std::chrono::steady_clock;

// A program found in PATH, with the given variables ("NAME=value") in place of the
// inherited ones of the same name.
telvane::process::Command command(const std::vector<std::string> &argv,
                                  const std::vector<std::string> &env)
{
    telvane::process::Command c(argv);
    c.searchPath();
    for (const auto &e : env)
        c.setEnv(e);
    return c;
}

// A child process, killed and reaped if the test leaves it running.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env, int outFd = -1)
    {
        telvane::process::Command c = command(argv, env);
        if (outFd >= 0)
            c.dupTo(outFd, 3);
        m_child = c.start();
    }
    bool started() const { return m_child.started(); }
    // The exit status once the child ended within `ms`, else -1.
    int waitExit(int ms)
    {
        auto end = m_child.wait(std::chrono::milliseconds(ms));
        return end ? end->shellCode() : -1;
    }
    bool running() { return waitExit(0) < 0; }

private:
    telvane::process::Child m_child;
};

// Runs a command and returns its standard output.
std::string capture(const std::vector<std::string> &argv, const std::string &display)
{
    return telvane::process::runCaptured(command(argv, {"DISPLAY=" + display}), "",
                                         std::chrono::seconds(30))
        .out;
}

// Starts Xvfb on a free display it picks itself; the display text, or "". It listens on its
// abstract socket only, so that killing it leaves no socket file in /tmp.
std::string startXvfb(std::unique_ptr<Child> &server)
{
    telvane::process::Pipe fds;
    if (!telvane::process::makePipe(fds))
        return "";
    server = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen",
                                                              "0", "1024x768x24", "-nolisten",
                                                              "tcp", "-nolisten", "unix"},
                                     std::vector<std::string>{}, fds.write.get());
    fds.write.reset();
    std::string number;
    pollfd p{fds.read.get(), POLLIN, 0};
    auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end && number.find('\n') == std::string::npos) {
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buf[32];
        ssize_t n = read(fds.read.get(), buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, size_t(n));
    }
    auto nl = number.find('\n');
    return nl == std::string::npos ? "" : ":" + number.substr(0, nl);
}

std::string findWindow(const std::string &display, int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        std::string id =
            capture({"xdotool", "search", "--onlyvisible", "--name", "^Telvane$"}, display);
        if (!id.empty())
            return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

} // namespace

TEST(TelvaneOnX, EscapeSavesAndEndsASecondStartEndsAtOnce)
{
    // Whatever display the caller names (here one that is gone), everything this test
    // starts goes to its own X server.
    setenv("DISPLAY", ":59999", 1);
    std::unique_ptr<Child> xvfb;
    std::string display = startXvfb(xvfb);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Varn\\Telvane"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDWORDValue("Retry", 7), ERROR_SUCCESS);
    }
    const std::string telvane = telvane::test::binDir() + "/Telvane";
    std::vector<std::string> env = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
    // In a sanitizer build: the X keyboard library reads its counted names with strndup,
    // which the strict string checks take for an overrun.
    if (const char *asan = std::getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0");
    Child first({telvane}, env);
    ASSERT_TRUE(first.started());
    std::string window = findWindow(display, 20000);
    ASSERT_FALSE(window.empty()) << "no Telvane window";

    Child second({telvane}, env);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.waitExit(10000), 0);
    EXPECT_TRUE(first.running());

    capture({"xdotool", "windowfocus", "--sync", window}, display);
    capture({"xdotool", "key", "--clearmodifiers", "Escape"}, display);
    EXPECT_EQ(first.waitExit(20000), 0);

    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Varn\\Telvane", KEY_READ), ERROR_SUCCESS);
    DWORD retry = 0, excel = 1, port = 0;
    EXPECT_EQ(key.QueryDWORDValue("Retry", retry), ERROR_SUCCESS);
    EXPECT_EQ(retry, 7u);
    // Written only when the dialog ends.
    EXPECT_EQ(key.QueryDWORDValue("Excel Graph", excel), ERROR_SUCCESS);
    EXPECT_EQ(excel, 0u);
    EXPECT_EQ(key.QueryDWORDValue("PortNum", port), ERROR_SUCCESS);
}
