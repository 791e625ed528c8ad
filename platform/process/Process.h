#pragma once
// Starting a program, without a shell: its argv, its environment (ours with some variables
// set or removed) and the descriptors it starts with; then waiting for it, with a deadline
// or without, and killing it.
//
//   telvane::process::Command cmd({"/usr/bin/env"});
//   cmd.setEnv("LANG", "C").openFile(STDOUT_FILENO, "/dev/null", O_WRONLY);
//   telvane::process::Child child = cmd.start();
//   if (auto end = child.wait(std::chrono::seconds(5))) ... end->code ...
//
// A Child that is destroyed while its program still runs (nobody waited for it) kills it
// with SIGKILL and reaps it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "process/Fd.h"

namespace telvane::process {

struct ExitStatus {
    int code = -1;  // the exit code when it exited
    int signal = 0; // the signal that ended it, else 0
    bool exited() const { return signal == 0; }
    // The exit code, or -1 when a signal ended it.
    int codeOrMinusOne() const { return exited() ? code : -1; }
    // The exit code, or 128 + the signal, as a shell reports it.
    int shellCode() const { return exited() ? code : 128 + signal; }
};

class Child {
public:
    Child() = default;
    // Takes over a child started elsewhere.
    explicit Child(pid_t pid);
    ~Child();
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Whether a program was started (it may have ended since).
    bool started() const { return m_pid > 0; }
    explicit operator bool() const { return started(); }
    pid_t pid() const { return m_pid; }
    // The errno value of a start that failed, else 0.
    int startError() const { return m_startError; }

    // Waits until it ends and reaps it. Nullopt when it cannot be waited for (never
    // started, or reaped by someone else, as with SIGCHLD ignored).
    std::optional<ExitStatus> wait();
    // The same, or nullopt when `limit` passes first; it then runs on.
    std::optional<ExitStatus> wait(std::chrono::milliseconds limit);
    // Whether it still runs; reaps it when it has ended.
    bool running();
    // How it ended, once it was reaped here.
    const std::optional<ExitStatus> &exitStatus() const { return m_status; }
    // Sends `signal` while it has not been reaped; false when it has or the send failed.
    bool kill(int signal);
    // Hands the process over: this object no longer waits for it or ends it.
    pid_t release();

private:
    friend class Command;
    void reset();
    std::optional<ExitStatus> reap(int options);

    pid_t m_pid = -1;
    Fd m_pidfd; // for waiting with a deadline and for signals that cannot hit another process
    bool m_reaped = false;
    bool m_lost = false; // reaped by someone else
    int m_startError = 0;
    std::optional<ExitStatus> m_status;
};

class Command {
public:
    // argv[0] is the program's path.
    explicit Command(std::vector<std::string> argv);

    // argv[0] is looked up in PATH when it holds no slash.
    Command &searchPath();
    // The variable holds `value` in the child, in place of what it inherits.
    Command &setEnv(const std::string &name, const std::string &value);
    // "NAME=value".
    Command &setEnv(const std::string &assignment);
    Command &unsetEnv(const std::string &name);
    // The child's `fd` opened on `path`.
    Command &openFile(int fd, const std::string &path, int flags, mode_t mode = 0600);
    // The child's `to` is a copy of this process's `from`.
    Command &dupTo(int from, int to);
    // A session of its own, every signal at its default and none blocked: a server that
    // outlives its starter and what the starter did to its own signals.
    Command &newSession();
    // The child's file-mode creation mask.
    Command &umask(mode_t mask);
    // The child is killed when the thread that started it ends (a helper that must not
    // outlive a test).
    Command &endWithStarter();
    // No descriptor above standard error is left open in the child but those the file
    // actions name.
    Command &closeOtherDescriptors();

    const std::vector<std::string> &argv() const { return m_argv; }
    // The command line for messages, words separated by spaces.
    std::string text() const;

    // Starts it; see Child::started and Child::startError.
    Child start() const;

private:
    struct FileAction {
        int fd;
        int from; // -1: open `path`
        std::string path;
        int flags;
        mode_t mode;
    };
    std::vector<std::string> environment() const;
    Child forkAndExec(std::vector<char *> &argv, std::vector<char *> &envp) const;

    std::vector<std::string> m_argv;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_env;
    std::vector<FileAction> m_actions;
    bool m_searchPath = false;
    bool m_newSession = false;
    std::optional<mode_t> m_umask;
    bool m_endWithStarter = false;
    bool m_closeOthers = false;
};

} // namespace telvane::process
