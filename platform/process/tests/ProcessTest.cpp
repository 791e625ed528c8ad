// Programs started through platform/process: their argv, environment and descriptors, how
// they ended, deadlines, kills, and a Child that goes while its program runs.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "TestEnv.h"
#include "process/Process.h"
#include "process/Run.h"

using namespace telvane::process;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// "sh" fills $0, so the first argument after it is $1 in the script.
Command shell(const std::string &script)
{
    return Command({"/bin/sh", "-c", script, "sh"});
}

// Twenty seconds is far beyond what these programs need; tests about deadlines pass their own.
RunResult run(const Command &command, const std::string &input = "",
              std::chrono::milliseconds limit = 20s)
{
    return runCaptured(command, input, limit);
}

// Signal 0 only checks existence; a zombie still exists, so ESRCH means the process was reaped as
// well.
bool gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(Process, TheChildGetsItsArgumentsAndOurEnvironmentWithTheChanges)
{
    // The three variables cover one kept, one replaced and one removed.
    setenv("TELVANE_PROCESS_KEPT", "inherited", 1);
    setenv("TELVANE_PROCESS_SET", "old", 1);
    setenv("TELVANE_PROCESS_GONE", "old", 1);
    // ${VAR-unset} prints "unset" only when the variable is absent, not when it is empty.
    const std::string script =
        "printf '%s|%s|%s|%s|' \"$1\" \"$TELVANE_PROCESS_KEPT\" \"$TELVANE_PROCESS_SET\" "
        "\"${TELVANE_PROCESS_GONE-unset}\"; env | grep -c '^TELVANE_PROCESS_SET='";
    // The last argument reaches sh as one word with no shell expansion, so it prints literally.
    Command c({"/bin/sh", "-c", script, "sh", "two words; $(no shell)"});
    // Two settings of one name: the later wins, and grep -c shows only one entry reaches the
    // child.
    c.setEnv("TELVANE_PROCESS_SET", "first").setEnv("TELVANE_PROCESS_SET=new");
    c.unsetEnv("TELVANE_PROCESS_GONE");
    RunResult r = run(c);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.out, "two words; $(no shell)|inherited|new|unset|1\n");
}

TEST(Process, FileActionsGiveTheChildItsDescriptors)
{
    const std::string file = telvane::test::makeTempDir("actions") + "/out";
    // Actions apply in order: stdout is opened on the file first, then stderr becomes a copy of
    // it, so both lines land in the file.
    Child child = shell("echo out; echo err >&2")
                      .openFile(STDOUT_FILENO, file, O_WRONLY | O_CREAT | O_TRUNC)
                      .dupTo(STDOUT_FILENO, STDERR_FILENO)
                      .start();
    ASSERT_TRUE(child);
    auto end = child.wait(10s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 0);
    EXPECT_EQ(telvane::test::readFile(file), "out\nerr\n");
}

TEST(Process, ExitsAndSignalsAreTold)
{
    struct Case {
        const char *script;
        int code, signal, shellCode;
    };
    // kill -TERM $$ makes the shell signal itself, so it reports signal 15 and a shellCode of 128
    // + 15 = 143.
    const Case cases[] = {
        {"exit 0", 0, 0, 0},
        {"exit 7", 7, 0, 7},
        {"kill -TERM $$", -1, SIGTERM, 128 + SIGTERM},
    };
    for (const Case &c : cases) {
        Child child = shell(c.script).start();
        auto end = child.wait();
        ASSERT_TRUE(end) << c.script;
        EXPECT_EQ(end->codeOrMinusOne(), c.code) << c.script;
        EXPECT_EQ(end->signal, c.signal) << c.script;
        EXPECT_EQ(end->shellCode(), c.shellCode) << c.script;
        // exitStatus() keeps the status after wait, and a later running() or kill() must not touch
        // the pid again.
        EXPECT_EQ(child.exitStatus()->shellCode(), c.shellCode) << c.script;
        EXPECT_FALSE(child.running());
        EXPECT_FALSE(child.kill(SIGTERM)) << "a reaped child is no longer signalled";
    }
}

TEST(Process, AProgramThatCannotStartSaysWhy)
{
    // The start fails with ENOENT, so no Child is started and wait has nothing to wait for.
    Child missing = Command({"/nonexistent/program"}).start();
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.startError(), ENOENT);
    EXPECT_FALSE(missing.wait());

    // Without a slash only a path search finds it.
    EXPECT_FALSE(Command({"sh", "-c", "exit 3"}).start());
    Child found = Command({"sh", "-c", "exit 3"}).searchPath().start();
    ASSERT_TRUE(found);
    EXPECT_EQ(found.wait()->code, 3);

    // runCaptured passes the start error through, and describeFailure renders it with strerror.
    RunResult r = run(Command({"/nonexistent/program"}));
    EXPECT_TRUE(r.startFailed);
    EXPECT_EQ(r.code(), -1);
    EXPECT_EQ(describeFailure(Command({"/nonexistent/program"}), r, 1s),
              "/nonexistent/program could not be started: No such file or directory");
}

TEST(Process, AWaitEndsAtItsDeadlineAndAKillEndsTheChild)
{
    Child child = Command({"/bin/sleep", "30"}).start();
    ASSERT_TRUE(child);
    const auto before = Clock::now();
    // The deadline wait gives nullopt no earlier than 100 ms and leaves sleep running.
    EXPECT_FALSE(child.wait(100ms));
    EXPECT_GE(Clock::now() - before, 100ms);
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(child.kill(SIGKILL));
    auto end = child.wait(10s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, SIGKILL);
    // Well under 30 s, so the kill and not sleep's own end finished it.
    EXPECT_LT(Clock::now() - before, 10s);
}

TEST(Process, AChildNobodyWaitedForIsKilledAndReaped)
{
    pid_t pid = -1;
    {
        Child child = Command({"/bin/sleep", "30"}).start();
        ASSERT_TRUE(child);
        pid = child.pid();
        // The move leaves the source empty; at the end of the block only `moved` kills and reaps
        // the program.
        Child moved = std::move(child);
        EXPECT_FALSE(child.started()); // NOLINT(bugprone-use-after-move): what a move leaves
        EXPECT_EQ(moved.pid(), pid);
    }
    EXPECT_TRUE(gone(pid)) << "neither running nor a zombie";

    // One that was handed over runs on, and can be taken over again.
    Child handed = Command({"/bin/sleep", "30"}).start();
    // release forgets the pid without killing, so the program stays a child of this process and
    // Child(pid) can wait for it again.
    pid = handed.release();
    EXPECT_FALSE(handed.started());
    EXPECT_FALSE(gone(pid));
    Child adopted(pid);
    EXPECT_TRUE(adopted.running());
    adopted.kill(SIGKILL);
    EXPECT_EQ(adopted.wait()->signal, SIGKILL);
}

TEST(Process, AChildReapedElsewhereIsNotWaitedForTwice)
{
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // With SIGCHLD ignored, waitpid finds no such child and the Child marks itself lost.
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    Child child = Command({"/bin/true"}).start();
    ASSERT_TRUE(child);
    // With SIGCHLD ignored the kernel reaps it: there is no status to have.
    EXPECT_FALSE(child.wait(10s));
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(child.kill(SIGKILL));
    sigaction(SIGCHLD, &old, nullptr);
}

TEST(Process, ANewSessionStartsWithNoSignalBlockedOrIgnored)
{
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // This thread blocks SIGUSR1 and the process ignores SIGUSR2; a plain start inherits both, a
    // new session must reset both.
    pthread_sigmask(SIG_BLOCK, &usr1, &old);
    struct sigaction ignore {
    }, oldAction{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGUSR2, &ignore, &oldAction);
    // Stripping through ") " leaves the fields after the command name, so $4 is the session id;
    // equal to $$, the shell leads its own session.
    const std::string script = "read -r stat < /proc/$$/stat; set -- ${stat#*) }; "
                               "[ \"$4\" = $$ ] && echo leader; "
                               "grep -E '^Sig(Blk|Ign)' /proc/$$/status";
    RunResult plain = run(shell(script));
    RunResult session = run(shell(script).newSession());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sigaction(SIGUSR2, &oldAction, nullptr);

    EXPECT_EQ(plain.out.find("leader"), std::string::npos) << plain.out;
    EXPECT_EQ(session.out.find("leader\n"), 0u) << session.out;
    EXPECT_NE(session.out.find("SigBlk:\t0000000000000000"), std::string::npos) << session.out;
    // SigIgn holds 16 hex digits with bit n-1 for signal n, so SIGUSR2 (12) is bit 11.
    auto ignores = [](const std::string &status, int signal) {
        std::string::size_type at = status.find("SigIgn:\t");
        return at != std::string::npos &&
               (std::stoull(status.substr(at + 8, 16), nullptr, 16) >> (signal - 1) & 1) != 0;
    };
    EXPECT_TRUE(ignores(plain.out, SIGUSR2)) << plain.out;
    EXPECT_FALSE(ignores(session.out, SIGUSR2)) << session.out;
}

TEST(Process, ARunKeepsBothOutputsAndFeedsItsInput)
{
    // cat echoes stdin until the closed input ends it; stdout, stderr and the exit code come back
    // apart.
    RunResult r = run(shell("cat; echo to-err >&2; exit 4"), "line one\nline two\n");
    EXPECT_EQ(r.code(), 4);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "line one\nline two\n");
    EXPECT_EQ(r.err, "to-err\n");

    // More than a pipe holds, both ways at once.
    const std::string big(1 << 20, 'x');
    // Feeding and reading must interleave: otherwise cat blocks on a full output while the input
    // still waits to be written.
    RunResult echoed = run(shell("cat; cat /proc/self/status >/dev/null"), big);
    EXPECT_EQ(echoed.code(), 0);
    EXPECT_EQ(echoed.out.size(), big.size());
}

TEST(Process, AChildThatClosesItsInputEarlyEndsTheRunWithoutASignalHere)
{
    const std::string big(4 << 20, 'x');
    // The shell closes its stdin before reading anything, so writes of the 4 MiB input fail with
    // EPIPE.
    RunResult r = run(shell("exec 0<&-; echo closed"), big);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "closed\n");

    // No SIGPIPE may be left pending and the disposition must be unchanged, so writeWithoutSigpipe
    // took the signal back.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the process's SIGPIPE is left as it was";
}

TEST(Process, ARunPastItsDeadlineIsKilledAndSaysSo)
{
    const auto before = Clock::now();
    // exec replaces the shell with sleep, so the kill ends the very program holding the pipes.
    const Command c = shell("echo waiting >&2; exec sleep 30");
    RunResult r = run(c, "", 300ms);
    EXPECT_LT(Clock::now() - before, 10s);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.code(), -1);
    EXPECT_EQ(r.err, "waiting\n");
    EXPECT_EQ(describeFailure(c, r, 300ms),
              c.text() + " did not end within 300 ms and was killed; its standard error until "
                         "then:\nwaiting\n");

    // A grandchild that keeps the outputs open holds the run to its deadline, no longer.
    RunResult held = run(shell("sleep 2 & echo started"), "", 300ms);
    // The shell has already exited 0, but the background sleep keeps stdout open, so the run waits
    // to its 300 ms deadline and reports a timeout and code -1.
    EXPECT_TRUE(held.timedOut);
    EXPECT_EQ(held.code(), -1);
    EXPECT_EQ(held.out, "started\n");
}

// The test support's runners take their deadline from here and fail the test that
// started a program that does not end, naming it.
TEST(Process, ATestSupportRunThatDoesNotEndFailsItsTestNamingWhatBlocked)
{
    // EXPECT_NONFATAL_FAILURE passes only when the call records a nonfatal failure whose message
    // holds this text.
    EXPECT_NONFATAL_FAILURE(telvane::test::runCaptured({"/bin/sleep", "30"}, "", 200ms),
                            "/bin/sleep 30 did not end within 200 ms and was killed");
    EXPECT_NONFATAL_FAILURE(telvane::test::runProgram({"/bin/sleep", "30"}, 200ms),
                            "/bin/sleep 30 did not end within 200 ms and was killed");
}

TEST(Process, AUmaskAndClosedDescriptorsAreTheChildsAloneAndItEndsWithItsStarter)
{
    const std::string dir = telvane::test::makeTempDir("forked");
    // A descriptor of ours without close-on-exec that the child must not inherit.
    const int ours = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(ours, 0);
    // [ -e /proc/self/fd/N ] tells whether descriptor N is still open in the shell.
    const std::string script =
        "umask; [ -e /proc/self/fd/" + std::to_string(ours) + " ] && echo open || echo closed";
    // false goes through posix_spawn; true adds a umask, which forces fork and exec, so both ways
    // of closing descriptors are checked.
    for (bool fork : {false, true}) {
        SCOPED_TRACE(fork ? "umask set: forked" : "spawned");
        const std::string file = dir + "/out" + std::to_string(fork);
        Command cmd = shell(script);
        cmd.openFile(STDOUT_FILENO, file, O_WRONLY | O_CREAT | O_TRUNC).closeOtherDescriptors();
        if (fork)
            cmd.umask(077);
        auto end = cmd.start().wait(10s);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->code, 0);
        const std::string out = telvane::test::readFile(file);
        EXPECT_NE(out.find("closed"), std::string::npos) << out;
        if (fork) {
            // The shell prints a umask of 077 as 0077.
            EXPECT_EQ(out.substr(0, 4), "0077");
        }
    }
    ::close(ours);
    // On the fork path the exec error comes back through the report pipe, matching what
    // posix_spawn returns.
    EXPECT_EQ(Command({"/nonexistent/program"}).umask(077).start().startError(), ENOENT);

    // Started from a thread that then ends: the child goes with it.
    pid_t pid = -1;
    // release keeps the Child's destructor from killing it, so only the death signal of the ending
    // thread can; waitpid then sees SIGKILL.
    std::thread([&] { pid = shell("sleep 60").endWithStarter().start().release(); }).join();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}
