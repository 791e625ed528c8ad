#pragma once
// telvane-modbus-sim run as a child process, for tests that want the simulator outside
// their own process:
//
//   telvane::sim::SimProcess sim;
//   if (!sim.start(binDir() + "/telvane-modbus-sim", {"--config", ini}, &error)) ...;
//   sim.comName();   // "COM3"
//   sim.stop();      // SIGTERM, then waits; also done by the destructor

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "process/Process.h"

namespace telvane::sim {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts the program with args and waits for its READY line.
    bool start(const std::string &program, const std::vector<std::string> &args,
               std::string *error = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Asks it to stop and waits; returns its exit status (-1 when it did not exit normally).
    int stop();

    pid_t pid() const { return m_child.pid(); }
    // "COM3", or empty when the line was not entered into the serial-port map.
    const std::string &comName() const { return m_comName; }
    const std::string &devicePath() const { return m_devicePath; }

private:
    process::Child m_child;
    std::string m_comName;
    std::string m_devicePath;
};

} // namespace telvane::sim
