#pragma once
// What the simulator serves: the line settings, the devices on it and a script of faults,
// built in code by tests or read from an INI file (the format is in README.md).

#include "Framing.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::sim {

// How the device answers the method query (10 in the large control register).
enum class TransferMethod {
    Large,  // 11: large method allowed
    Small,  // 12: large method not allowed
    Silent, // leaves 10 standing, as a device that never answers the query
    None,   // has no large register set at all (exception 2 on it)
};

struct DeviceConfig {
    std::uint8_t address = 1;
    bool controller = false; // answers on 255 as well, and holds the gateway map
    std::uint8_t manufacturerId = 1;
    std::uint16_t instrumentId = 28;
    std::uint16_t versionX100 = 100;
    // The version the device reports once a new application (device file 4) is written.
    std::optional<std::uint16_t> flashedVersionX100;
    std::uint8_t templateVersion = 1;
    std::uint8_t inBufferSize = 255;
    std::uint8_t outBufferSize = 255;
    std::uint8_t maxResponseTime = 10;
    std::string location;
    std::array<std::uint8_t, 6> serialNumber{};
    TransferMethod method = TransferMethod::Large;
    std::uint32_t readyDelayMs = 0;
    bool wordSwap = false;                            // high word of the 32-bit size register first
    std::optional<std::vector<std::uint8_t>> gateway; // present addresses; default: the line's
    std::optional<std::uint16_t> serialGuard; // value 49848 must hold to change the serial number
    std::map<std::uint16_t, std::vector<std::uint8_t>> files;   // device file number -> content
    std::set<std::uint16_t> writableFiles = {1, 4, 5, 6, 7, 8}; // the master may write these
    std::map<std::uint32_t, std::uint16_t> registers; // five-digit number -> value (coil: 0/1)
};

struct LineConfig {
    Framing framing = Framing::Rtu;
    std::uint32_t baud = 19200;
    std::uint8_t dataBits = 8;
    char parity = 'N'; // N, O, E, M, S
    std::uint8_t stopBits = 1;
    bool pace = false;                 // bytes leave no faster than the baud rate carries them
    std::uint32_t comNumber = 0;       // 0: first free
    bool registerPort = true;          // enter the line into the serial-port map
    std::string tty;                   // serve this tty instead of a new pseudo-terminal
    std::string peer;                  // with tty: the path the master opens, entered into the map
    std::uint32_t silenceFloorMs = 20; // a pty delivers in bursts: never cut frames finer
    std::string requestLogPath;
    std::string saveDir; // files the master writes are kept here
};

struct SimConfig {
    LineConfig line;
    std::vector<DeviceConfig> devices;
    std::vector<std::string> faults; // fault texts, see Faults.h
};

// Parses the INI text; relative paths are taken from baseDir. Device files are read now.
bool parseSimConfig(std::string_view text, const std::string &baseDir, SimConfig &config,
                    std::string &error);
bool loadSimConfig(const std::string &path, SimConfig &config, std::string &error);

// The 18-byte range file: format code 10, then four little-endian 32-bit device times.
std::vector<std::uint8_t> makeRangeFile(std::int32_t logStart, std::int32_t logEnd,
                                        std::int32_t readFrom, std::int32_t readTo);

} // namespace telvane::sim
