/*
 * Runs the simulator as a child process with its stdout on a pipe, then reads until a newline
 * arrives or the timeout passes. It parses that line as "READY <com> <path>"; if the line is
 * wrong, it stops the child and reports its exit status. stop sends SIGTERM, waits, and clears the
 * state so start can run again.
 */
#include "SimProcess.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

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
    if (m_child.started())
        return fail("already started");
    process::Pipe out;
    if (!process::makePipe(out))
        return fail("cannot create a pipe");
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    m_child = process::Command(std::move(argv)).dupTo(out.write.get(), STDOUT_FILENO).start();
    // The parent closes its write end so a read returns 0 once the child exits, instead of
    // blocking.
    out.write.reset();
    if (!m_child)
        return fail("cannot start " + program);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p = {out.read.get(), POLLIN, 0};
        // The remaining time is worked out again each round, and a timeout, poll error or end of
        // output ends the wait.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[256];
        ssize_t n = ::read(out.read.get(), buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    out.read.reset();
    std::istringstream words(line);
    std::string ready, com, path;
    words >> ready >> com >> path;
    // Only the first three words are read. A "-" com leaves comName empty.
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
    if (!m_child.started())
        return -1;
    m_child.kill(SIGTERM);
    auto end = m_child.wait();
    m_child = process::Child();
    m_comName.clear();
    m_devicePath.clear();
    return end ? end->codeOrMinusOne() : -1;
}

} // namespace telvane::sim
