#include "registry/tools/Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace telvane::reg {
namespace {

// The settings a signal handler puts back while echo is off.
struct termios g_saved {};
volatile std::sig_atomic_t g_echoOff = 0;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreAndRaise(int sig)
{
    if (g_echoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

class EchoOff {
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &g_saved) != 0)
            return;
        struct termios quiet = g_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        for (int sig : kSignals)
            std::signal(sig, restoreAndRaise);
        g_echoOff = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0)
            g_echoOff = 0;
    }
    ~EchoOff()
    {
        if (g_echoOff)
            tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        g_echoOff = 0;
        for (int sig : kSignals)
            std::signal(sig, SIG_DFL);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;
};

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
    EchoOff quiet;
    std::cerr << prompt << std::flush;
    return readLine(line);
}

} // namespace telvane::reg
