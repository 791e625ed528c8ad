/*
 * Runs a set number of whole-file downloads against a simulated Modbus line that injects random
 * faults, and sorts each result as identical, clean failure or silent corruption. RunDownloadSoak
 * splits the downloads between an RTU line and an ASCII line. For each line, runLine starts a
 * simulator built by lineConfig and opens a CModbusCore on that simulator's port, driven by a
 * clock that skips long waits. Before each read, runLine puts fresh random file bytes into the
 * simulator. Both lines add to the one caller-owned counts struct, which RunDownloadSoak zeroes
 * first.
 */
#include "DownloadSoak.h"

#include <algorithm>
#include <random>
#include <vector>

#include "FastPollClock.h"
#include "ModbusSimulator.h"
#include "ModbusCore.h"

namespace modbus_test {
namespace {

using telvane::sim::TransferMethod;

// The simulator's line and the master's OpenSerial both use this rate, so the two ends always
// match.
constexpr UINT kBaud = 230400;
constexpr std::size_t kFileSize = 4096;
constexpr USHORT kFile = 3;

// Unit 1 answers the large method, unit 2 only the small one.
telvane::sim::SimConfig lineConfig(telvane::sim::Framing framing, const DownloadSoakOptions &o,
                                   std::uint32_t seed)
{
    telvane::sim::SimConfig c;
    c.line.framing = framing;
    c.line.baud = kBaud;
    c.line.silenceFloorMs = 5;
    // Replies take their time on the line, as on a real one: a late reply is then still
    // arriving when the master has given up on it.
    c.line.pace = true;
    // Two simulated devices, at addresses 1 and 2. Only unit 1 is the controller and uses the
    // Large transfer method; unit 2 uses Small.
    for (std::uint8_t unit : {1, 2}) {
        telvane::sim::DeviceConfig d;
        d.address = unit;
        d.controller = unit == 1;
        d.instrumentId = 28;
        d.method = unit == 1 ? TransferMethod::Large : TransferMethod::Small;
        c.devices.push_back(d);
    }
    // The fault spec is built from the options. The seed is taken per line, and RunDownloadSoak
    // passes seed and seed + 1, so the RTU and ASCII lines get different fault sequences.
    c.faults.push_back("random:" + std::to_string(o.faultPercent) +
                       "=seed:" + std::to_string(seed) + ",delay:" + std::to_string(o.lateMs) +
                       (o.lateOnly ? ",only:late" : ""));
    return c;
}

bool runLine(telvane::sim::Framing framing, unsigned downloads, const DownloadSoakOptions &o,
             std::uint32_t seed, DownloadSoakCounts &counts, std::string &error)
{
    // Zero downloads returns success without starting a simulator. This happens when the framing
    // option gives every download to the other line.
    if (downloads == 0)
        return true;
    telvane::sim::ModbusSimulator sim(lineConfig(framing, o, seed));
    if (!sim.start(&error))
        return false;
    CFastPollClock clock;
    CModbusCore core(clock);
    const ModbusMsgFormat format =
        framing == telvane::sim::Framing::Ascii ? e_mbMsg_ASCII : e_mbMsg_RTU;
    // All four calls must succeed. Any failure on the line, or any refused time-out or retry
    // setting, is reported as a setup error, which makes RunDownloadSoak return false.
    if (FAILED(core.OpenSerial(static_cast<USHORT>(sim.comNumber()), kBaud, 8, 0, 1, format)) ||
        FAILED(core.SetReadTimeOut(o.readTimeOutMs)) ||
        FAILED(core.SetWriteTimeOut(o.writeTimeOutMs)) || FAILED(core.SetRetry(o.retries))) {
        error = "cannot open the simulated line";
        return false;
    }
    // Seeded like the fault generator, so one seed repeats both the faults and the file contents.
    std::mt19937 gen(seed);
    for (unsigned i = 0; i < downloads; ++i) {
        // New bytes for every download, so a block left from the last one shows too.
        const USHORT unit = i % 2 ? 2 : 1;
        std::vector<std::uint8_t> content(kFileSize);
        for (auto &b : content)
            b = static_cast<std::uint8_t>(gen());
        sim.setFile(static_cast<std::uint8_t>(unit), kFile, content);

        UINT size = 0;
        telvane::com::TaskMem<BYTE> data;
        HRESULT hr = core.ReadFile(unit, kFile, &size, data.put());
        // A failed read counts as clean only if it left no buffer and a zero size. Any data
        // returned alongside an error counts as a silent corruption.
        if (FAILED(hr)) {
            // Clean only when nothing came back with the failure.
            if (data || size != 0)
                ++counts.silentCorruptions;
            else
                ++counts.cleanFailures;
        } else if (size == content.size() && data &&
                   std::equal(content.begin(), content.end(), data.get())) {
            ++counts.identical;
        } else {
            ++counts.silentCorruptions;
        }
    }
    return true;
}

} // namespace

bool RunDownloadSoak(const DownloadSoakOptions &options, DownloadSoakCounts &counts,
                     std::string &error)
{
    counts = {};
    // With no framing set, RTU takes the larger half: 7 downloads give 4 RTU and 3 ASCII. RTU
    // framing takes all of them, and any other format gives RTU none, so every download runs as
    // ASCII.
    const unsigned rtu = !options.framing                  ? (options.downloads + 1) / 2
                         : *options.framing == e_mbMsg_RTU ? options.downloads
                                                           : 0;
    // The && short-circuits: if the RTU line cannot be set up, the ASCII line never runs, and
    // error keeps the RTU message.
    return runLine(telvane::sim::Framing::Rtu, rtu, options, options.seed, counts, error) &&
           runLine(telvane::sim::Framing::Ascii, options.downloads - rtu, options, options.seed + 1,
                   counts, error);
}

std::string DescribeSoak(const DownloadSoakCounts &counts)
{
    return std::to_string(counts.identical) + " identical, " +
           std::to_string(counts.cleanFailures) + " clean failures, " +
           std::to_string(counts.silentCorruptions) + " silent corruptions";
}

} // namespace modbus_test
