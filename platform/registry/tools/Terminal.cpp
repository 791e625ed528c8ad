#include "registry/tools/Terminal.h"

#include <poll.h>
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

volatile std::sig_atomic_t g_caught[NSIG] = {};

void noteSignal(int sig)
{
    g_caught[sig] = 1;
}

// Echo off and the prompt's signal handlers for its lifetime; then the terminal and every
// handler as they were, and a signal caught meanwhile sent again.
class QuietTerminal {
public:
    explicit QuietTerminal(int fd) : m_fd(fd)
    {
        struct sigaction note {};
        note.sa_handler = noteSignal;
        sigemptyset(&note.sa_mask);
        note.sa_flags = 0; // no SA_RESTART: a signal ends the read
        for (size_t i = 0; i < kSignals.size(); ++i) {
            g_caught[kSignals[i]] = 0;
            sigaction(kSignals[i], nullptr, &m_saved[i]);
            // An ignored signal stays ignored (nohup, background jobs).
            m_handled[i] = m_saved[i].sa_handler != SIG_IGN;
            if (m_handled[i])
                sigaction(kSignals[i], &note, nullptr);
        }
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
        for (size_t i = 0; i < kSignals.size(); ++i)
            if (m_handled[i])
                sigaction(kSignals[i], &m_saved[i], nullptr);
        for (int sig : kSignals)
            if (g_caught[sig]) {
                g_caught[sig] = 0;
                kill(getpid(), sig);
            }
    }
    QuietTerminal(const QuietTerminal &) = delete;
    QuietTerminal &operator=(const QuietTerminal &) = delete;

    static bool interrupted()
    {
        for (int sig : kSignals)
            if (g_caught[sig])
                return true;
        return false;
    }

private:
    int m_fd;
    struct termios m_termios {};
    bool m_echoOff = false;
    std::array<struct sigaction, kSignals.size()> m_saved{};
    std::array<bool, kSignals.size()> m_handled{};
};

// One line from fd into a buffer of our own, which is wiped, so that no copy of the secret
// stays behind in a stream's buffer. False at the end of input, on a signal, a read error or
// a line longer than the buffer.
bool readRawLine(int fd, std::string &line)
{
    std::array<char, 4096> buffer{};
    size_t used = 0;
    bool ended = false;
    bool any = false;
    bool tooLong = false;
    for (;;) {
        // A signal that comes just before read() would not end it: look again now and then.
        if (QuietTerminal::interrupted())
            break;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0)
            continue; // nothing yet, or a signal: seen at the top

        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR && !QuietTerminal::interrupted())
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
    const bool read = (ended || any) && !tooLong && !QuietTerminal::interrupted();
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
    return readRawLine(STDIN_FILENO, line);
}

} // namespace telvane::reg
