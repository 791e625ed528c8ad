/*
 * Runs a Command with its three standard streams on pipes and drives all three from one poll loop,
 * so a child that fills its output while we still fill its input cannot stall either side. Input
 * is written non-blocking in pieces, both outputs are read into the result until end of file, and
 * every wait is bounded by one deadline fixed at the start. Once the outputs close or the deadline
 * passes, the child gets whatever time is left to end and is killed otherwise.
 */
#include "process/Run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace telvane::process {
namespace {

using Clock = std::chrono::steady_clock;

// A write that reports a reader that went away as EPIPE, without SIGPIPE reaching the
// process: the signal is held for this thread alone and taken back if the write raised it.
ssize_t writeWithoutSigpipe(int fd, const char *data, std::size_t size)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending was not raised by this write, so it is left for the thread to
    // receive.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        const timespec now{0, 0};
        // A zero timeout takes the SIGPIPE this write just raised off the pending set, so
        // unblocking below does not deliver it.
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    // errno from the write is put back, since sigtimedwait and pthread_sigmask may change it.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

int millisecondsUntil(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Rounded up and capped at 60 s to fit poll's int; 0 means the deadline passed. With 250.3 ms
    // left it gives 251.
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
}

} // namespace

RunResult runCaptured(const Command &command, const std::string &input,
                      std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    RunResult result;
    Pipe in, out, err;
    if (!makePipe(in) || !makePipe(out) || !makePipe(err)) {
        result.startFailed = true;
        result.startError = errno;
        return result;
    }
    // A copy, so the caller's Command gets none of these actions; they come after any the caller
    // added, so the pipes win for 0, 1 and 2.
    Command piped = command;
    piped.dupTo(in.read.get(), STDIN_FILENO)
        .dupTo(out.write.get(), STDOUT_FILENO)
        .dupTo(err.write.get(), STDERR_FILENO);
    Child child = piped.start();
    // Our copies of the child's ends must go, or the outputs never reach end of file and the
    // child's stdin never sees it.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (!child) {
        result.startFailed = true;
        result.startError = child.startError();
        return result;
    }
    ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    // With stdin non-blocking a full pipe yields EAGAIN instead of stalling the reads; empty input
    // closes stdin at once so the child sees end of file.
    if (input.empty())
        in.write.reset();

    Fd *const sources[2] = {&out.read, &err.read};
    std::string *const sinks[2] = {&result.out, &result.err};
    // A reset Fd gives -1, and poll skips entries with a negative descriptor, so finished streams
    // drop out of the same fixed array.
    while (in.write || out.read || err.read) {
        pollfd fds[3] = {
            {in.write.get(), POLLOUT, 0}, {out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) {
            // Its outputs are still open (it runs, or something it started holds them).
            result.timedOut = true;
            break;
        }
        if (::poll(fds, 3, wait) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0) {
            ssize_t n =
                writeWithoutSigpipe(in.write.get(), input.data() + written, input.size() - written);
            if (n > 0)
                written += std::size_t(n);
            // A child that stops reading closes its end: what is left is not wanted.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in.write.reset();
        }
        // A readable or hung-up output is read once per round; end of file or an error other than
        // EINTR closes it.
        for (int i = 0; i < 2; ++i) {
            if (fds[i + 1].revents == 0)
                continue;
            char buffer[4096];
            ssize_t n = ::read(sources[i]->get(), buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, std::size_t(n));
            else if (n == 0 || errno != EINTR)
                sources[i]->reset();
        }
    }
    // Our ends are closed before the wait, so a child blocked on a pipe sees end of file or EPIPE.
    in.write.reset();
    out.read.reset();
    err.read.reset();
    // After a timeout the time left is 0, which makes the wait a single non-blocking check; a
    // child still running then is killed and reaped.
    result.exit = child.wait(std::chrono::milliseconds(millisecondsUntil(deadline)));
    if (!result.exit) {
        result.timedOut = true;
        child.kill(SIGKILL);
        result.exit = child.wait();
    }
    return result;
}

std::string describeFailure(const Command &command, const RunResult &result,
                            std::chrono::milliseconds limit)
{
    if (result.startFailed)
        return command.text() + " could not be started: " + std::strerror(result.startError);
    if (result.timedOut) {
        // Whole seconds print as seconds, others as milliseconds: 2000 gives "2 s", 300 gives "300
        // ms".
        const std::int64_t ms = limit.count();
        std::string text =
            command.text() + " did not end within " +
            (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
            " and was killed";
        if (!result.err.empty())
            text += "; its standard error until then:\n" + result.err;
        return text;
    }
    return {};
}

} // namespace telvane::process
