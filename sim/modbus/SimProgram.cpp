#include "SimProgram.h"

#include <pthread.h>

#include <cstdio>
#include <fstream>

namespace telvane::sim {

StopSignals::StopSignals()
{
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    sigaddset(&m_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
}

int StopSignals::wait() const
{
    int sig = 0;
    sigwait(&m_signals, &sig);
    return sig;
}

void announceReady(const std::string &line, const std::string &readyFile)
{
    // The file first: whoever reads the line may look for the file at once.
    if (!readyFile.empty()) {
        std::string tmp = readyFile + ".part";
        std::ofstream(tmp) << line;
        std::rename(tmp.c_str(), readyFile.c_str());
    }
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace telvane::sim
