#pragma once
// A line of simulated Modbus devices (controller and instruments) served on a new
// pseudo-terminal, or on a tty it is given, and entered into the serial-port map as COMn
// for as long as it runs.
//
//   telvane::sim::SimConfig config;               // or loadSimConfig("line.ini", ...)
//   config.devices.push_back({.address = 1, .controller = true});
//   telvane::sim::ModbusSimulator sim(config);
//   std::string error;
//   if (!sim.start(&error)) ...;
//   sim.comName();                                // "COM7": open it with the server
//   sim.injectFault("drop=next:2");               // thread-safe, while running
//   sim.waitForRequests(3, std::chrono::seconds(2));
//   for (auto& r : sim.requestLog()) ...;         // one record per frame received
//   sim.stop();                                   // also done by the destructor
//
// Device state can be read and set while running: value()/setValue() take the five-digit
// register numbers (40001 = first holding register), file()/setFile() the device files.

#include "Faults.h"
#include "RequestLog.h"
#include "SimConfig.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvane::sim {

class SerialLine;
class SimLine;

class ModbusSimulator {
public:
    explicit ModbusSimulator(SimConfig config);
    ~ModbusSimulator();
    ModbusSimulator(const ModbusSimulator &) = delete;
    ModbusSimulator &operator=(const ModbusSimulator &) = delete;

    // Opens the line, enters it into the serial-port map and starts serving.
    bool start(std::string *error = nullptr);
    // Stops serving, removes the serial-port map entry and closes the line.
    void stop();
    bool running() const { return m_running; }

    // "COM7"; empty when nothing was entered into the serial-port map.
    std::string comName() const;
    std::uint32_t comNumber() const { return m_comNumber; }
    // The path the master opens: the pty's slave, or the tty (its peer when one is given).
    std::string devicePath() const;

    bool injectFault(const std::string &text, std::string *error = nullptr);
    void injectFault(const Fault &fault);
    void clearFaults();

    std::vector<RequestRecord> requestLog() const;
    void clearRequestLog();
    // Waits until the log holds at least count records.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    std::optional<std::uint16_t> value(std::uint8_t unit, std::uint32_t number) const;
    bool setValue(std::uint8_t unit, std::uint32_t number, std::uint16_t value);
    std::optional<std::vector<std::uint8_t>> file(std::uint8_t unit, std::uint16_t number) const;
    bool setFile(std::uint8_t unit, std::uint16_t number, std::vector<std::uint8_t> bytes);

private:
    void serve();
    bool waitOrStop(std::uint32_t ms);

    SimConfig m_config;
    std::unique_ptr<SimLine> m_line;
    std::unique_ptr<SerialLine> m_serial;
    std::thread m_thread;
    int m_stopPipe[2] = {-1, -1};
    std::atomic<bool> m_running{false};
    std::uint32_t m_comNumber = 0;
    std::string m_registeredPath;
};

} // namespace telvane::sim
