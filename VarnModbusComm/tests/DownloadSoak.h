#pragma once
// Whole-file downloads of a 4 KiB file over a simulated line that drops, corrupts, delays and
// miscounts replies at random. Each download ends byte-identical, as a clean failure (an
// error code, no data), or as a silent corruption: success with the wrong bytes, which
// must never happen.

#include <cstdint>
#include <optional>
#include <string>

#include "IModbusComm.h"

namespace modbus_test {

struct DownloadSoakOptions {
    unsigned downloads = 1000;              // large and small method in turn
    std::optional<ModbusMsgFormat> framing; // RTU or ASCII only; else half in each
    unsigned faultPercent = 1;              // chance of each of drop, corrupt, late and byte-count
    bool lateOnly = false;                  // late replies the only fault
    std::uint32_t seed = 1;                 // the simulator's fault generator and the file contents
    ULONG readTimeOutMs = 100;
    ULONG writeTimeOutMs = 200; // a dropped write reply costs this much
    std::uint32_t lateMs = 150; // later than the time-out, as a slow device is
    USHORT retries = 3;
};

struct DownloadSoakCounts {
    unsigned identical = 0;
    unsigned cleanFailures = 0;
    unsigned silentCorruptions = 0;
};

// Needs the serial port component registered and the apartment joined. False (with error)
// when the line cannot be set up.
bool RunDownloadSoak(const DownloadSoakOptions &options, DownloadSoakCounts &counts,
                     std::string &error);

// "N identical, N clean failures, N silent corruptions"
std::string DescribeSoak(const DownloadSoakCounts &counts);

} // namespace modbus_test
