/*
 * Starts a program from a Command and tracks it through a Child until it is reaped. Command only
 * collects settings; start() turns them into posix_spawn file actions and attributes, or, when a
 * umask or a parent-death signal is asked for, into the same steps done by hand after fork().
 * Child holds the pid and, where the kernel gives one, a pidfd used for deadline waits and
 * signals. reap() is the one place waitpid runs, and it records whether the status was had here or
 * the process was reaped elsewhere; once either flag is set, kill() and later waits leave the pid
 * alone.
 */
#include "process/Process.h"

#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

extern char **environ;

namespace telvane::process {
namespace {

using Clock = std::chrono::steady_clock;

// Gives -1 when the syscall is missing or fails; an Fd holding -1 counts as empty, so callers then
// fall back to sleeping between checks.
int openPidfd(pid_t pid)
{
    // Older kernels have none; waits then look at the process now and then.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// With no '=' the whole text is the name: find gives npos, and substr then takes everything.
std::string nameOf(const std::string &assignment)
{
    return assignment.substr(0, assignment.find('='));
}

// The argument vector execve takes, pointing into `words`.
std::vector<char *> pointers(std::vector<std::string> &words)
{
    // The pointers stay valid only while `words` is neither resized nor destroyed; the extra slot
    // holds the null that ends the vector.
    std::vector<char *> p;
    p.reserve(words.size() + 1);
    for (std::string &w : words)
        p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

// Pairs posix_spawn_file_actions_init with destroy so each return from start() frees the list;
// copying is deleted so only one object destroys it.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    posix_spawn_file_actions_t *get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// The same pairing for spawn attributes.
class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&m_attr); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attr); }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;
    posix_spawnattr_t *get() { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
};

} // namespace

// A pid of 0 or below opens no pidfd, so a default or failed Child never holds one.
Child::Child(pid_t pid) : m_pid(pid), m_pidfd(pid > 0 ? openPidfd(pid) : -1) {}

Child::~Child()
{
    reset();
}

// Leaves `other` with pid -1, so its destructor sees nothing started and neither kills nor reaps.
Child::Child(Child &&other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_pidfd(std::move(other.m_pidfd)),
      m_reaped(other.m_reaped), m_lost(other.m_lost), m_startError(other.m_startError),
      m_status(other.m_status)
{
}

Child &Child::operator=(Child &&other) noexcept
{
    if (this != &other) {
        // Whatever this object still holds is ended first, so a running program it owned is killed
        // and reaped rather than left behind.
        reset();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::move(other.m_pidfd);
        m_reaped = other.m_reaped;
        m_lost = other.m_lost;
        m_startError = other.m_startError;
        m_status = other.m_status;
    }
    return *this;
}

void Child::reset()
{
    // Only a program neither reaped nor lost is killed; the blocking reap(0) then collects it so
    // no zombie stays.
    if (started() && !m_reaped && !m_lost) {
        kill(SIGKILL);
        reap(0);
    }
    m_pid = -1;
    m_pidfd.reset();
    // m_startError is left as it was; only the process state is cleared.
    m_reaped = m_lost = false;
    m_status.reset();
}

std::optional<ExitStatus> Child::reap(int options)
{
    // A lost child has no status left to fetch, and a pid of -1 would make waitpid take any child,
    // so both stop here.
    if (!started() || m_lost)
        return std::nullopt;
    if (m_reaped)
        return m_status;
    int status = 0;
    pid_t r;
    // Retries when a signal handler interrupts the wait.
    while ((r = ::waitpid(m_pid, &status, options)) < 0 && errno == EINTR) {
    }
    // Only WNOHANG yields 0: the program still runs.
    if (r == 0)
        return std::nullopt;
    // Any other result, such as -1 with ECHILD after the kernel reaped it itself, means the status
    // is gone; the flag keeps later calls off a pid that may be reused.
    if (r != m_pid) {
        m_lost = true;
        return std::nullopt;
    }
    m_reaped = true;
    // For `exit 7` code becomes 7 and signal stays 0; for SIGTERM signal becomes 15 and code stays
    // -1, which codeOrMinusOne and shellCode then read.
    ExitStatus end;
    if (WIFEXITED(status))
        end.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    m_status = end;
    return m_status;
}

std::optional<ExitStatus> Child::wait()
{
    return reap(0);
}

// Each round first tries a non-blocking reap, then sleeps until the pidfd turns readable (the
// process ended) or the time left runs out; without a pidfd it naps at most 5 ms between tries.
std::optional<ExitStatus> Child::wait(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (auto end = reap(WNOHANG); end || !started() || m_lost)
            return end;
        // Rounded up so a remainder such as 0.4 ms still waits 1 ms rather than spinning with a
        // zero timeout.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        if (m_pidfd) {
            // poll takes an int timeout, so one poll is capped at 60 s and the loop comes round
            // again for longer limits.
            pollfd p{m_pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
}

bool Child::running()
{
    // A false here also covers a process this very call just reaped, whose status is then kept in
    // m_status.
    return started() && !m_lost && !reap(WNOHANG);
}

bool Child::kill(int signal)
{
    if (!started() || m_reaped || m_lost)
        return false;
    // Prefers the pidfd; plain kill() is used only when none could be opened.
    if (m_pidfd)
        return ::syscall(SYS_pidfd_send_signal, m_pidfd.get(), signal, nullptr, 0) == 0;
    return ::kill(m_pid, signal) == 0;
}

pid_t Child::release()
{
    // Unlike reset, nothing is killed or reaped: the pid is only forgotten and the pidfd closed,
    // so waiting becomes the caller's job.
    pid_t pid = std::exchange(m_pid, -1);
    m_pidfd.reset();
    m_reaped = m_lost = false;
    m_status.reset();
    return pid;
}

Command::Command(std::vector<std::string> argv) : m_argv(std::move(argv)) {}

Command &Command::searchPath()
{
    m_searchPath = true;
    return *this;
}

Command &Command::setEnv(const std::string &name, const std::string &value)
{
    // unsetEnv drops any earlier entry for the name and appends a nullopt one, which is then
    // filled, so the last call wins: setEnv("X", "a") then setEnv("X=b") leaves one entry X=b.
    unsetEnv(name);
    m_env.back().second = value;
    return *this;
}

Command &Command::setEnv(const std::string &assignment)
{
    std::string::size_type eq = assignment.find('=');
    // Without '=' the whole text is the name and the value is empty, so "X" sets X to the empty
    // string.
    return setEnv(assignment.substr(0, eq),
                  eq == std::string::npos ? std::string() : assignment.substr(eq + 1));
}

Command &Command::unsetEnv(const std::string &name)
{
    // The appended nullopt entry both replaces earlier changes and keeps the inherited variable
    // out of the child.
    m_env.erase(
        std::remove_if(m_env.begin(), m_env.end(), [&](const auto &e) { return e.first == name; }),
        m_env.end());
    m_env.emplace_back(name, std::nullopt);
    return *this;
}

Command &Command::openFile(int fd, const std::string &path, int flags, mode_t mode)
{
    // Actions run in the order added, by posix_spawn and in forkAndExec alike; a from of -1 marks
    // an open.
    m_actions.push_back({fd, -1, path, flags, mode});
    return *this;
}

Command &Command::dupTo(int from, int to)
{
    // The path is unused; `from` is this process's descriptor as given.
    m_actions.push_back({to, from, {}, 0, 0});
    return *this;
}

Command &Command::newSession()
{
    m_newSession = true;
    return *this;
}

Command &Command::umask(mode_t mask)
{
    m_umask = mask;
    return *this;
}

Command &Command::endWithStarter()
{
    m_endWithStarter = true;
    return *this;
}

Command &Command::closeOtherDescriptors()
{
    m_closeOthers = true;
    return *this;
}

std::string Command::text() const
{
    std::string t;
    // Words are joined as they are, without quoting, so the text is for reading, not for a shell.
    for (const std::string &a : m_argv)
        t += (t.empty() ? "" : " ") + a;
    return t;
}

std::vector<std::string> Command::environment() const
{
    std::vector<std::string> vars;
    // An inherited variable whose name the Command set or unset is left out, then the set ones are
    // appended: with A=1 and B=2 inherited and changes B=3 and unset C, the child gets A=1 and
    // B=3.
    for (char **e = environ; e && *e; ++e) {
        std::string var = *e;
        const std::string name = nameOf(var);
        if (std::none_of(m_env.begin(), m_env.end(),
                         [&](const auto &change) { return change.first == name; }))
            vars.push_back(std::move(var));
    }
    for (const auto &[name, value] : m_env)
        if (value)
            vars.push_back(name + "=" + *value);
    return vars;
}

Child Command::start() const
{
    Child child;
    // An empty argv names no program; EINVAL is reported the way a failed spawn would be.
    if (m_argv.empty()) {
        child.m_startError = EINVAL;
        return child;
    }
    // Copies are needed because exec takes non-const char pointers and this method is const;
    // `words` and `vars` must outlive the spawn.
    std::vector<std::string> words = m_argv;
    std::vector<std::string> vars = environment();
    std::vector<char *> argv = pointers(words);
    std::vector<char *> envp = pointers(vars);
    // posix_spawn sets neither a umask nor a parent-death signal.
    if (m_umask || m_endWithStarter)
        return forkAndExec(argv, envp);

    SpawnActions actions;
    // An action with from < 0 opens its path straight onto fd; the others duplicate a descriptor
    // of this process onto fd.
    for (const FileAction &a : m_actions)
        if (a.from < 0)
            posix_spawn_file_actions_addopen(actions.get(), a.fd, a.path.c_str(), a.flags, a.mode);
        else
            posix_spawn_file_actions_adddup2(actions.get(), a.from, a.fd);
    // Added after the actions above, it runs once they are done, closing each descriptor from 3
    // upward in the child.
    if (m_closeOthers)
        posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    SpawnAttributes attr;
    // The empty mask unblocks every signal and setsigdefault resets every caught or ignored one;
    // the flags make posix_spawn apply both and call setsid.
    if (m_newSession) {
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(attr.get(), &none);
        posix_spawnattr_setsigdefault(attr.get(), &all);
        posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                 POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = -1;
    // posix_spawn returns the error number itself rather than setting errno.
    int rc = m_searchPath
                 ? posix_spawnp(&pid, argv[0], actions.get(), attr.get(), argv.data(), envp.data())
                 : posix_spawn(&pid, argv[0], actions.get(), attr.get(), argv.data(), envp.data());
    if (rc != 0) {
        child.m_startError = rc;
        return child;
    }
    // Building from the pid opens its pidfd.
    child = Child(pid);
    return child;
}

namespace {

// In a forked child: hands errno to the parent and ends.
[[noreturn]] void failInChild(int reportFd)
{
    // errno is saved before write can change it; 127 is the status shells use for a command that
    // could not be run, and _exit skips atexit handlers and stdio buffers copied from the parent.
    const int err = errno;
    if (::write(reportFd, &err, sizeof err) < 0) {
    }
    ::_exit(127);
}

} // namespace

// The same as posix_spawn with the file actions and attributes above, for what it cannot set.
Child Command::forkAndExec(std::vector<char *> &argv, std::vector<char *> &envp) const
{
    Child child;
    // The child reports a failed exec through this pipe, which the exec closes.
    int report[2];
    // O_CLOEXEC makes a successful exec close the child's write end, so the parent's read sees end
    // of file instead of an error number.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        child.m_startError = errno;
        return child;
    }
    // Taken before fork so the child can compare it with getppid().
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // The death signal is tied to the thread that forked; if the parent ended before prctl took
    // effect, getppid no longer matches and the child exits at once.
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        if (m_endWithStarter && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
            ::_exit(127);
        if (m_newSession) {
            ::setsid();
            // Signals 1 to NSIG-1 are reset; the calls for SIGKILL and SIGSTOP fail, and their
            // result is not needed.
            for (int sig = 1; sig < NSIG; ++sig)
                ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
        }
        if (m_umask)
            ::umask(*m_umask);
        // An open that lands on the wanted fd needs no dup2; a descriptor opened elsewhere is
        // moved onto fd and then closed, while a dupTo source stays open.
        for (const FileAction &a : m_actions) {
            int from = a.from;
            if (from < 0 && (from = ::open(a.path.c_str(), a.flags, a.mode)) < 0)
                failInChild(report[1]);
            if (from != a.fd && ::dup2(from, a.fd) < 0)
                failInChild(report[1]);
            if (a.from < 0 && from != a.fd)
                ::close(from);
        }
        // close_range from 3 up to the highest possible descriptor; its result is not checked
        // before exec.
        if (m_closeOthers)
            ::syscall(SYS_close_range, unsigned(STDERR_FILENO + 1), ~0u, 0u);
        // execvpe searches PATH for a name without a slash, as posix_spawnp does.
        if (m_searchPath)
            ::execvpe(argv[0], argv.data(), envp.data());
        else
            ::execve(argv[0], argv.data(), envp.data());
        // Reached only when exec failed.
        failInChild(report[1]);
    }
    // Saved at once, before close can overwrite errno for a failed fork.
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        child.m_startError = forkError;
        return child;
    }
    // The read gives 0 bytes when exec closed the write end, or a whole int from failInChild.
    int err = 0;
    ssize_t n;
    do
        n = ::read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    child = Child(pid);
    // A whole int means exec failed: the child, already ending with 127, is reaped so no zombie
    // stays, and an unstarted Child carrying the error is returned, as posix_spawn would report
    // it.
    if (n == static_cast<ssize_t>(sizeof err)) {
        child.wait();
        Child failed;
        failed.m_startError = err;
        return failed;
    }
    return child;
}

} // namespace telvane::process
