#pragma once
// A simulated IrDA device: a line of simulated Modbus devices (sim/modbus) behind an
// IrCOMM link of the emulated IrDA stack. It publishes itself with the "IrDA:IrCOMM"
// "Parameters" attribute, takes one link at a time and answers the Modbus frames that
// arrive on it.
//
//   telvane::sim::IrDASimConfig config;
//   config.line.devices.push_back({.address = 1, .controller = true});
//   telvane::sim::IrDASimulator sim(config);
//   if (!sim.start(&error)) ...;
//   sim.links();              // what each client declared when it connected
//
// While it runs, the serial-port map holds an infrared entry (unless the line's
// `register` is off), so the port list offers "IrDA".
//   sim.modbus();             // the line: request log, registers, files, faults

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimConfig.h"
#include "SimLine.h"
#include "irda/IrDADevice.h"
#include "irda/IrDASock.h"

namespace telvane::sim {

struct IrDASimConfig {
    SimConfig line;
    irda::DeviceId deviceId = {0x4B, 0x1D, 0x00, 0x01};
    std::string nickname = "Varn IrDA Sim";
    // The "Parameters" attribute: service type 9-wire, port type serial.
    irda::IasValue parameters = {.type = irda::IAS_ATTRIB_OCTETSEQ,
                                 .bytes = {0x00, 0x01, 0x04, 0x01, 0x01, 0x01}};
    bool silent = false;         // takes every request and never answers
    bool closeLink = false;      // closes the link when a request arrives
    std::uint32_t pieceSize = 0; // > 0: each reply leaves in frames of this many bytes
    std::string linkLogPath;     // one line per accepted link (see linkLine)
};

// "service=IrDA:IrCOMM nine_wire=yes ias=IrDA:IrCOMM/Parameters:10 04 00 C2 01 00"
std::string linkLine(const irda::ConnectRequest &request);

class IrDASimulator {
public:
    explicit IrDASimulator(IrDASimConfig config);
    ~IrDASimulator();
    IrDASimulator(const IrDASimulator &) = delete;
    IrDASimulator &operator=(const IrDASimulator &) = delete;

    bool start(std::string *error = nullptr);
    void stop();

    SimLine &modbus() { return m_line; }
    std::vector<irda::ConnectRequest> links() const;
    bool waitForLinks(std::size_t count, std::chrono::milliseconds timeout) const;
    // The options above, changed while running.
    void setSilent(bool on) { m_silent = on; }
    void setCloseLink(bool on) { m_closeLink = on; }
    void setPieceSize(std::uint32_t n) { m_pieceSize = n; }

private:
    void serve();
    bool waitOrStop(std::uint32_t ms);
    void sendReply(irda::CIrDALink &link, const std::vector<std::uint8_t> &bytes);

    IrDASimConfig m_config;
    SimLine m_line;
    irda::CIrDADevice m_device;
    std::thread m_thread;
    int m_stopPipe[2] = {-1, -1};
    std::atomic<bool> m_silent;
    std::atomic<bool> m_closeLink;
    std::atomic<std::uint32_t> m_pieceSize;
    mutable std::mutex m_linksLock;
    mutable std::condition_variable m_linksChanged;
    std::vector<irda::ConnectRequest> m_links;
    std::string m_mapName;
};

// The serial-port map entry of a device in range: a name whose last component starts
// with a digit is what the port list takes for an infrared port.
std::string infraredMapName(const irda::DeviceId &id);

} // namespace telvane::sim
