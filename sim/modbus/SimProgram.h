#pragma once
// What the simulator programs share around their serving: the stop signals, taken
// synchronously, the READY line that tells a waiting test the simulator serves, and where
// files written by the master are kept when no folder is named.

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

// $XDG_DATA_HOME/telvane/demo, else ~/.local/share/telvane/demo; empty without a home.
std::string defaultSaveDir();

} // namespace telvane::sim
