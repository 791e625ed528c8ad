#pragma once
// What the simulator programs share around their serving: the stop signals, taken
// synchronously, and the READY line that tells a waiting test the simulator serves.

#include <csignal>
#include <string>

namespace telvane::sim {

// Blocks SIGINT, SIGTERM and SIGHUP for this thread and every thread it starts after,
// so no serving thread sees them; wait() takes the first that comes.
class StopSignals {
public:
    StopSignals();
    int wait() const;

private:
    sigset_t m_signals;
};

// Writes line into readyFile when one is named (whole, through a rename), then on stdout.
void announceReady(const std::string &line, const std::string &readyFile);

} // namespace telvane::sim
