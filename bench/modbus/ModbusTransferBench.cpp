// A 64 KiB download by each transfer method against the simulator pacing its line at the
// baud rate. The figure is host_ratio: the measured time over the time a line needs for
// the bytes exchanged and the inter-frame gaps, so 1.0 means the host adds nothing. The
// handshake's own pauses (the ready poll waits 500 ms) count as host time. On a pty only
// the simulator's replies are paced, so a ratio a little under 1 is possible.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ModbusSimulator.h"
#include "TestEnv.h"
#include "ModbusCore.h"

namespace {

// The process's own registry store and runtime folder (the test support sets them up
// before main), with the serial component in it.
bool prepareEnvironment()
{
    static bool ready = telvane::test::registerBinary("libVarnSerial.so") &&
                        SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    return ready;
}

void download(benchmark::State &state, bool large)
{
    const UINT baud = static_cast<UINT>(state.range(0));
    if (!prepareEnvironment()) {
        state.SkipWithError("cannot set up the registry and the serial component");
        return;
    }
    telvane::sim::SimConfig config;
    config.line.baud = baud;
    config.line.pace = true;
    telvane::sim::DeviceConfig device;
    device.address = 1;
    device.controller = true;
    device.method =
        large ? telvane::sim::TransferMethod::Large : telvane::sim::TransferMethod::Small;
    std::vector<std::uint8_t> content(64 * 1024);
    std::mt19937 gen(7);
    for (auto &b : content)
        b = static_cast<std::uint8_t>(gen());
    device.files[3] = content;
    config.devices.push_back(device);

    telvane::sim::ModbusSimulator sim(config);
    std::string error;
    if (!sim.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CModbusCore core;
    if (FAILED(core.OpenSerial(static_cast<USHORT>(sim.comNumber()), baud, 8, 0, 1, e_mbMsg_RTU))) {
        state.SkipWithError("cannot open the simulated line");
        return;
    }
    const double gapMs = core.InterFrameGapMs();
    double measuredS = 0;
    double lineS = 0;
    for (auto _ : state) {
        sim.clearRequestLog();
        auto start = std::chrono::steady_clock::now();
        UINT size = 0;
        telvane::com::TaskMem<BYTE> data;
        HRESULT hr = core.ReadFile(1, 3, &size, data.put());
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (FAILED(hr) || size != content.size()) {
            state.SkipWithError("download failed");
            return;
        }
        measuredS += std::chrono::duration<double>(elapsed).count();
        // Ten bits a byte (8N1) both ways, and the silence before each request; the wait
        // before a receive overlaps the device's turn-round on a real line.
        std::size_t bytes = 0;
        std::size_t transactions = 0;
        for (const auto &r : sim.requestLog()) {
            bytes += r.request.size() + r.reply.size();
            ++transactions;
        }
        lineS += double(bytes) * 10.0 / baud + double(transactions) * gapMs / 1000.0;
        state.counters["bytes_on_line"] = static_cast<double>(bytes);
        state.counters["transactions"] = static_cast<double>(transactions);
    }
    state.counters["host_ratio"] = lineS > 0 ? measuredS / lineS : 0;
    state.counters["line_s"] = lineS / static_cast<double>(state.iterations());
}

void BM_SmallMethodDownload(benchmark::State &state)
{
    download(state, false);
}
void BM_LargeMethodDownload(benchmark::State &state)
{
    download(state, true);
}

} // namespace

BENCHMARK(BM_SmallMethodDownload)
    ->Arg(115200)
    ->Arg(19200)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_LargeMethodDownload)
    ->Arg(115200)
    ->Arg(19200)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
