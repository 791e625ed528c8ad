/*
 * Blocks the stop signals when constructed and takes them one at a time in wait. announceReady
 * writes the ready file before stdout, and defaultSaveDir builds a folder from the environment.
 */
#include "SimProgram.h"

#include "file/ReplacingFile.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace telvane::sim {

StopSignals::StopSignals()
{
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    sigaddset(&m_signals, SIGHUP);
    // The mask is inherited only by threads started after this call, so it must run before any
    // serving thread.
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
    if (!readyFile.empty())
        telvane::file::ReplaceFileContents(readyFile, line.data(), line.size());
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

std::string defaultSaveDir()
{
    const char *data = std::getenv("XDG_DATA_HOME");
    // Only absolute paths are accepted; a relative or empty variable falls through to HOME and
    // then to an empty string.
    if (data && data[0] == '/')
        return std::string(data) + "/telvane/demo";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/telvane/demo";
    return {};
}

} // namespace telvane::sim
