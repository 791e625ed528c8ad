#pragma once
// A simulated serial boot loader of the target microcontroller, for the flash tests
// and for trying a flash without hardware. It serves a pseudo-terminal that it
// enters into the serial-port map as a COM port.
//
//   telvane::sim::BootLoaderConfig cfg;          // ID code, faults, output file
//   telvane::sim::BootLoaderSim sim(cfg);
//   if (!sim.start()) ...;                        // sim.comName() == "COM7"
//   ... flash into sim.comName() ...
//   sim.stop();                                   // writes cfg.imageOut when set
//
// Protocol: 0x00 filler; 0xB0-0xB4 rate codes, echoed at the current rate, then
// the line switches to that rate; 0x70 status (two bytes); 0x50 clear status;
// 0xF5 addr(3) len(1) id(len) ID check; 0xFB version (8 characters); 0x75
// lock-bit disable; 0xA7 0xD0 erase all unlocked blocks; 0x41 addr-mid addr-high
// data(256) page program. One command is handled completely before the next byte
// is read. Bytes that arrive while the line runs at another speed than the
// simulator are garbled (dropped), and replies at the wrong speed arrive garbled.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace telvane::sim {

struct BootLoaderFaults {
    bool wrongId = false;          // never accept the ID code
    bool eraseError = false;       // the erase sets the erase error bit
    int programErrorPage = 0;      // the k-th page program (from 1) sets the program error bit
    std::set<std::uint8_t> noEcho; // rate codes left unanswered (and not switched to)
    std::set<std::uint8_t> noEchoAtNewRate; // echoed and switched to, then silent at the new rate
    int replyDelayMs = 0;                   // every reply comes this late
};

struct BootLoaderConfig {
    std::array<std::uint8_t, 7> idCode{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::string version = "VER.1.02"; // 8 characters
    std::uint8_t initialFill = 0x00;  // flash content before any erase
    std::string imageOut;             // S-records of the programmed pages, at stop
    unsigned comNumber = 0;           // 0: first free
    BootLoaderFaults faults;
};

class BootLoaderSim {
public:
    explicit BootLoaderSim(BootLoaderConfig config);
    ~BootLoaderSim();
    BootLoaderSim(const BootLoaderSim &) = delete;
    BootLoaderSim &operator=(const BootLoaderSim &) = delete;

    bool start();
    void stop();

    std::string comName() const;
    std::string devicePath() const { return m_slavePath; }

    void setFaults(const BootLoaderFaults &faults);

    // What the target holds and saw, for assertions.
    unsigned rate() const { return m_rate.load(); }
    bool idAccepted() const;
    bool erased() const;
    unsigned eraseCount() const;
    // Pages written by page-program commands, in order, with the address of each.
    std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 256>>> programmed() const;
    // One text line per command ("B3 echo", "70 status 80 0C", "41 page 0F0000 ok", ...).
    std::vector<std::string> commandLog() const;
    // Content of flash at a page address (erased pages are 0xFF).
    std::array<std::uint8_t, 256> pageContent(std::uint32_t pageAddress) const;

private:
    void run();
    bool readByte(std::uint8_t &b);
    bool readBytes(std::uint8_t *p, std::size_t n);
    void reply(const std::uint8_t *p, std::size_t n);
    unsigned lineSpeed() const;
    void handle(std::uint8_t cmd);
    void note(const std::string &line);
    void writeImage() const;

    BootLoaderConfig m_config;
    int m_master = -1;
    int m_slave = -1;
    int m_stopPipe[2] = {-1, -1};
    std::string m_slavePath;
    unsigned m_com = 0;
    std::thread m_thread;
    std::atomic<unsigned> m_rate{9600};
    std::uint8_t m_switchedBy = 0xB0;

    mutable std::mutex m_mutex;
    BootLoaderFaults m_faults;
    std::uint8_t m_srd = 0x80;  // ready
    std::uint8_t m_srd1 = 0x00; // ID state in bits 3-2
    bool m_locksDisabled = false;
    bool m_erased = false;
    unsigned m_eraseCount = 0;
    unsigned m_pageCommands = 0;
    std::map<std::uint32_t, std::array<std::uint8_t, 256>> m_flash;
    std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 256>>> m_programmed;
    std::vector<std::string> m_log;
};

} // namespace telvane::sim
