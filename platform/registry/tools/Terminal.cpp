#include "registry/tools/Terminal.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

namespace telvane::reg {
namespace {

// The signals that end a prompt; each is handed on once the terminal is put back.
constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Echo off for its lifetime, and the signals that would end the program held back and
// read from a descriptor instead of caught: no handler runs, so none can come between a
// check and a read. At the end the terminal as it was, then a signal read meanwhile sent
// again and the mask put back, which lets it take its course.
class QuietTerminal {
public:
    explicit QuietTerminal(int fd) : m_fd(fd)
    {
        sigset_t watched;
        sigemptyset(&watched);
        for (int sig : kSignals) {
            struct sigaction now {};
            // An ignored signal stays ignored (nohup, background jobs).
            if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
                sigaddset(&watched, sig);
        }
        m_masked = pthread_sigmask(SIG_BLOCK, &watched, &m_savedMask) == 0;
        if (m_masked)
            m_signals = signalfd(-1, &watched, SFD_CLOEXEC);
        // Without the descriptor the signals take their course as before.
        if (m_signals < 0 && m_masked)
            m_masked = pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr) != 0;
        if (tcgetattr(m_fd, &m_termios) != 0)
            return;
        struct termios quiet = m_termios;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        m_echoOff = tcsetattr(m_fd, TCSANOW, &quiet) == 0;
    }
    ~QuietTerminal()
    {
        if (m_echoOff)
            tcsetattr(m_fd, TCSANOW, &m_termios);
        if (m_signals >= 0)
            close(m_signals);
        if (m_caught != 0)
            kill(getpid(), m_caught);
        if (m_masked)
            pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr);
    }
    QuietTerminal(const QuietTerminal &) = delete;
    QuietTerminal &operator=(const QuietTerminal &) = delete;

    // Readable when a held-back signal has come; -1 when none can be read.
    int signals() const { return m_signals; }
    void caught(int sig) { m_caught = sig; }

private:
    int m_fd;
    struct termios m_termios {};
    bool m_echoOff = false;
    bool m_masked = false;
    sigset_t m_savedMask{};
    int m_signals = -1;
    int m_caught = 0;
};

// The signal that has come on `signals`, or 0.
int takeSignal(int signals)
{
    signalfd_siginfo info{};
    const ssize_t n = read(signals, &info, sizeof info);
    return n == ssize_t(sizeof info) ? int(info.ssi_signo) : 0;
}

// One line from fd into a buffer of our own, which is wiped, so that no copy of the secret
// stays behind in a stream's buffer. False at the end of input, on a read error, a line
// longer than the buffer or a signal of `quiet`'s.
bool readRawLine(int fd, std::string &line, QuietTerminal *quiet = nullptr)
{
    std::array<char, 4096> buffer{};
    size_t used = 0;
    bool ended = false;
    bool any = false;
    bool tooLong = false;
    bool interrupted = false;
    for (;;) {
        std::array<pollfd, 2> ready{{{fd, POLLIN, 0}, {-1, POLLIN, 0}}};
        if (quiet != nullptr)
            ready[1].fd = quiet->signals();
        if (poll(ready.data(), ready.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((ready[1].revents & POLLIN) != 0) {
            if (const int sig = takeSignal(ready[1].fd); sig != 0) {
                quiet->caught(sig);
                interrupted = true;
                break;
            }
        }
        if (ready[0].revents == 0)
            continue;

        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        // A longer line is read to its end, then refused rather than kept cut.
        if (used < buffer.size())
            buffer[used++] = c;
        else
            tooLong = true;
        c = 0;
    }
    const bool read = (ended || any) && !tooLong && !interrupted;
    if (read) {
        if (used > 0 && buffer[used - 1] == '\r')
            --used;
        line.reserve(used);
        line.assign(buffer.data(), used);
    }
    explicit_bzero(buffer.data(), buffer.size());
    return read;
}

bool sameWord(const std::string &answer, const char *word)
{
    if (answer.empty())
        return false;
    for (size_t i = 0; i < answer.size(); ++i) {
        char c = answer[i] >= 'A' && answer[i] <= 'Z' ? char(answer[i] - 'A' + 'a') : answer[i];
        if (word[i] == '\0' || c != word[i])
            return false;
    }
    return true;
}

} // namespace

bool stdinIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool readLine(std::string &line)
{
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool readSecret(std::string &line)
{
    return readRawLine(STDIN_FILENO, line);
}

bool askYesNo(const std::string &question)
{
    for (;;) {
        std::cerr << question << " (Yes/No)? " << std::flush;
        std::string answer;
        if (!readLine(answer)) {
            std::cerr << '\n';
            return false;
        }
        // "y", "ye", "yes" and "n", "no" in any case, as the answer is usually typed.
        if (sameWord(answer, "yes"))
            return true;
        if (sameWord(answer, "no"))
            return false;
    }
}

bool readSecretLine(const char *prompt, std::string &line)
{
    // Echo goes off before the prompt shows, and nothing typed ahead is thrown away.
    QuietTerminal quiet(STDIN_FILENO);
    std::cerr << prompt << std::flush;
    return readRawLine(STDIN_FILENO, line, &quiet);
}

} // namespace telvane::reg
