// Starts the real Telvane on an Xvfb display of its own: the main window appears,
// Escape closes it with the settings saved, and a second start while the first runs
// ends at once with status 0.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "registry/Registry.h"
#include "TestEnv.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with the given variables in place of the inherited ones of
// the same name, as execve takes it.
class Environment {
public:
    explicit Environment(const std::vector<std::string> &env)
    {
        for (char **e = environ; *e; ++e) {
            std::string var = *e;
            bool replaced = false;
            for (const auto &n : env)
                replaced |= var.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0;
            if (!replaced)
                m_strings.push_back(var);
        }
        for (const auto &e : env)
            m_strings.push_back(e);
        for (auto &e : m_strings)
            m_pointers.push_back(e.data());
        m_pointers.push_back(nullptr);
    }
    char **data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char *> m_pointers;
};

// A child process, killed and reaped if the test leaves it running.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env, int outFd = -1)
    {
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        Environment envp(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (outFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, outFd, 3);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        if (m_pid > 0 && !m_done) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }
    // The exit status once the child ended within `ms`, else -1.
    int waitExit(int ms)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!m_done) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_done = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() > end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_status;
    }
    bool running() { return waitExit(0) < 0; }

private:
    pid_t m_pid = -1;
    bool m_done = false;
    int m_status = -1;
};

// Runs a command and returns its standard output.
std::string capture(const std::vector<std::string> &argv, const std::string &display)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "";
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    Environment envp({"DISPLAY=" + display});
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, size_t(n));
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return out;
}

// Starts Xvfb on a free display it picks itself; the display text, or "". It listens on its
// abstract socket only, so that killing it leaves no socket file in /tmp.
std::string startXvfb(std::unique_ptr<Child> &server)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    server = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen",
                                                              "0", "1024x768x24", "-nolisten",
                                                              "tcp", "-nolisten", "unix"},
                                     std::vector<std::string>{}, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end && number.find('\n') == std::string::npos) {
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, size_t(n));
    }
    close(fds[0]);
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
