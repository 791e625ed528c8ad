#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

extern char **environ;

namespace telvane::sim {

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start(const std::string &program, const std::vector<std::string> &args,
                       std::string *error, std::chrono::milliseconds timeout)
{
    auto fail = [&](const std::string &e) {
        if (error)
            *error = e;
        return false;
    };
    if (m_pid > 0)
        return fail("already started");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return fail("cannot create a pipe");
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        m_pid = -1;
        return fail("cannot start " + program);
    }
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p = {out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    std::istringstream words(line);
    std::string ready, com, path;
    words >> ready >> com >> path;
    if (ready != "READY" || path.empty()) {
        int status = stop();
        return fail(program + " did not come up" +
                    (status >= 0 ? " (exit status " + std::to_string(status) + ")" : ""));
    }
    m_comName = com == "-" ? "" : com;
    m_devicePath = path;
    return true;
}

int SimProcess::stop()
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_comName.clear();
    m_devicePath.clear();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace telvane::sim
