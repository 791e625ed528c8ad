// telvane-reg at a terminal (a real pty): it asks before it overwrites or deletes, and
// reads a password twice without echo.

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "password/PasswordHash.h"
#include "registry/tools/tests/RegToolFixture.h"

namespace {

// telvane-reg on the slave side of a pty; the test plays the person at the terminal.
class TerminalRun {
public:
    // `ignored`: signals the program starts with ignored, as under nohup.
    explicit TerminalRun(std::vector<std::string> args, const std::vector<int> &ignored = {})
    {
        args.insert(args.begin(), telvane::test::binDir() + "/telvane-reg");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            // As from an interactive shell, whatever this test process was started with.
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
                std::signal(sig, SIG_DFL);
            for (int sig : ignored)
                std::signal(sig, SIG_IGN);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~TerminalRun()
    {
        if (m_master >= 0)
            close(m_master);
        if (m_pid > 0 && !m_reaped)
            waitpid(m_pid, nullptr, 0);
    }
    TerminalRun(const TerminalRun &) = delete;
    TerminalRun &operator=(const TerminalRun &) = delete;

    // What the terminal shows once it shows `text`, or by the limit.
    bool waitFor(const std::string &text)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_screen.find(text, m_seen) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end || !readSome(100))
                return false;
        }
        m_seen = m_screen.find(text, m_seen) + text.size();
        return true;
    }
    void type(const std::string &text)
    {
        ASSERT_EQ(write(m_master, text.data(), text.size()), ssize_t(text.size()));
    }
    int exitStatus()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readSome(100)) {
            if (std::chrono::steady_clock::now() >= end) {
                ADD_FAILURE() << "the program did not end";
                kill(m_pid, SIGKILL);
            }
        }
        int status = 0;
        m_reaped = waitpid(m_pid, &status, 0) == m_pid;
        m_signal = m_reaped && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return m_reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The signal that ended the program, after exitStatus(); 0 when it exited.
    int endingSignal() const { return m_signal; }
    void send(int sig) { kill(m_pid, sig); }
    // Whether the terminal echoes what is typed.
    bool echoes() const
    {
        struct termios t {};
        return tcgetattr(m_master, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    const std::string &screen() const { return m_screen; }

private:
    // False once the program has closed the terminal.
    bool readSome(int ms)
    {
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return true;
        char buffer[512];
        ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return false; // EIO: the slave side is closed
        m_screen.append(buffer, size_t(n));
        return true;
    }

    int m_master = -1;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_signal = 0;
    std::string m_screen;
    size_t m_seen = 0;
};

TEST_F(RegToolTest, AtATerminalItAsksBeforeOverwritingOrDeleting)
{
    ASSERT_EQ(reg({"add", key, "/v", "a", "/d", "old"}).status, 0);
    {
        TerminalRun no({"add", key, "/v", "a", "/d", "new"});
        ASSERT_TRUE(no.waitFor("Value a exists, overwrite (Yes/No)? ")) << no.screen();
        no.type("maybe\r");
        ASSERT_TRUE(no.waitFor("(Yes/No)? ")) << no.screen();
        no.type("n\r");
        EXPECT_EQ(no.exitStatus(), 1);
        EXPECT_NE(no.screen().find("The operation was cancelled by the user."), std::string::npos);
    }
    EXPECT_EQ(stored("a"), std::make_pair(REG_SZ, std::string("old\0", 4)));
    {
        TerminalRun yes({"add", key, "/v", "a", "/d", "new"});
        ASSERT_TRUE(yes.waitFor("(Yes/No)? ")) << yes.screen();
        yes.type("Yes\r");
        EXPECT_EQ(yes.exitStatus(), 0) << yes.screen();
    }
    EXPECT_EQ(stored("a"), std::make_pair(REG_SZ, std::string("new\0", 4)));
    {
        TerminalRun remove({"delete", key});
        ASSERT_TRUE(remove.waitFor("Permanently delete the registry key " + full + " (Yes/No)? "))
            << remove.screen();
        remove.type("y\r");
        EXPECT_EQ(remove.exitStatus(), 0) << remove.screen();
    }
    EXPECT_FALSE(keyExists());
}

TEST_F(RegToolTest, AtATerminalThePasswordIsAskedTwiceWithoutEcho)
{
    {
        TerminalRun differ({"password", key, "System Password"});
        ASSERT_TRUE(differ.waitFor("New password: ")) << differ.screen();
        differ.type("first secret\r");
        ASSERT_TRUE(differ.waitFor("Retype new password: ")) << differ.screen();
        differ.type("other secret\r");
        EXPECT_EQ(differ.exitStatus(), 1);
        EXPECT_EQ(differ.screen().find("secret"), std::string::npos) << differ.screen();
    }
    EXPECT_FALSE(keyExists());

    TerminalRun same({"password", key, "System Password"});
    ASSERT_TRUE(same.waitFor("New password: ")) << same.screen();
    same.type("Open Sesame\r");
    ASSERT_TRUE(same.waitFor("Retype new password: ")) << same.screen();
    same.type("Open Sesame\r");
    EXPECT_EQ(same.exitStatus(), 0) << same.screen();
    EXPECT_EQ(same.screen().find("Sesame"), std::string::npos) << same.screen();
    std::string hash = stored("System Password").second;
    ASSERT_FALSE(hash.empty());
    hash.pop_back();
    EXPECT_EQ(telvane::password::verify(hash, "Open Sesame"), telvane::password::Check::Match);
}

// A signal at the prompt puts the terminal back and then ends the program as it would have;
// one the program was started with ignored (nohup) leaves the prompt going.
TEST_F(RegToolTest, ASignalAtThePasswordPromptIsHandedOnAfterTheTerminalIsBack)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        TerminalRun run({"password", key, "System Password"});
        ASSERT_TRUE(run.waitFor("New password: ")) << run.screen();
        EXPECT_FALSE(run.echoes());
        run.send(sig);
        EXPECT_EQ(run.exitStatus(), -1) << run.screen();
        EXPECT_EQ(run.endingSignal(), sig);
        EXPECT_TRUE(run.echoes()) << "the terminal was left without echo";
    }
    EXPECT_FALSE(keyExists());

    TerminalRun nohup({"password", key, "System Password"}, {SIGHUP, SIGINT});
    ASSERT_TRUE(nohup.waitFor("New password: ")) << nohup.screen();
    nohup.send(SIGHUP);
    nohup.send(SIGINT);
    nohup.type("Open Sesame\r");
    ASSERT_TRUE(nohup.waitFor("Retype new password: ")) << nohup.screen();
    nohup.type("Open Sesame\r");
    EXPECT_EQ(nohup.exitStatus(), 0) << nohup.screen();
    EXPECT_TRUE(nohup.echoes());
    EXPECT_TRUE(keyExists());
}

} // namespace
