// Debug-log entries through the logger server against local writes, each pair measured
// side by side (bench/support/SideBySide.h), with the goal printed by each figure at the end:
// - entries per second of 1, 4 and 16 threads (one shared client, and a client each) over
//   the same threads writing and flushing the text to one local file, in alternate rounds;
// - one entry (full and basic variant) over one local write and flush, call by call;
// - a 64 KiB download by the Modbus server's core with its debug log on over the same
//   download with the log off, alternating, on a paced and on an unpaced line.
//
// The program makes its own registry store and runtime folder, registers the
// server and its proxy/stub library from its own folder, and removes it all at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ModbusSimulator.h"
#include "SideBySide.h"
#include "TestEnv.h"
#include "ModbusCore.h"
#include "DebugLogClient.h"

namespace {

using telvane::bench::Clock;

std::string g_dir;
ULONG g_logId = 0;

const std::string kLocalText =
    "0000061C - 03/14/2005 09:05:07:42 ModbusComm - ReadFile - SUCCESS 0 \r\n";

bool setUp()
{
    g_dir = telvane::test::testDir();
    return telvane::test::registerBinary("VarnMsgLogger") &&
           telvane::test::registerBinary("libVarnMsgLoggerPS.so") &&
           telvane::test::registerBinary("libVarnSerial.so");
}

// Clients connect the way the Modbus server's does: full variant, one line per entry.
std::unique_ptr<CDebugLogClient> connectedClient()
{
    auto client = std::make_unique<CDebugLogClient>(LogClientVariant::Full);
    if (!client->Connect(g_logId))
        return nullptr;
    client->SetSingleLineMode(true);
    client->SetUseFormattedMessage(true);
    return client;
}

// Entries per second of `threads` threads writing `perThread` entries each with `entry`,
// all starting together; the clock stops once every thread is done and `settle` has run.
template <class Entry, class Settle>
double entriesPerSecond(int threads, int perThread, Entry &&entry, Settle &&settle)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < perThread; ++i)
                entry(t, i);
        });
    while (ready.load() < threads)
        std::this_thread::yield();
    auto start = Clock::now();
    go = true;
    for (auto &th : pool)
        th.join();
    settle();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds > 0 ? double(threads) * perThread / seconds : 0;
}

constexpr double kThroughputGoal = 1.0 / 3;

// The threads log through the server (one shared client, or a client each, as separate
// components do) and, in alternate rounds, write and flush the same text to one local file
// one at a time. The figure: the median over the rounds of server rate / local rate. A round
// through the server ends with a call that waits, so its entries are on disk when it ends.
void BM_EntriesPerSecond(benchmark::State &state)
{
    const int threads = int(state.range(0));
    const bool shared = state.range(1) == 1;
    constexpr int kRounds = 9;
    const int perThread = 20000 / threads;
    std::vector<std::unique_ptr<CDebugLogClient>> clients;
    for (int t = 0; t < (shared ? 1 : threads); ++t)
        if (auto c = connectedClient())
            clients.push_back(std::move(c));
        else
            return state.SkipWithError("cannot connect to the logger server");
    std::FILE *file = std::fopen((g_dir + "/local-threads.log").c_str(), "w");
    if (!file)
        return state.SkipWithError("cannot open a local file");
    std::mutex lock;
    auto local = [&](int, int) {
        std::lock_guard guard(lock);
        std::fwrite(kLocalText.data(), 1, kLocalText.size(), file);
        std::fflush(file);
    };
    auto server = [&](int t, int i) {
        clients[shared ? 0 : t]
            ->AppendText("ModbusComm - ReadFile - SUCCESS")
            .AppendInt(i)
            .EndEntry(kLogFlush);
    };
    auto settle = [&] {
        for (auto &c : clients)
            c->GetLogId();
    };
    std::vector<double> ratios;
    double serverRate = 0, localRate = 0;
    for (auto _ : state)
        for (int r = 0; r < kRounds; ++r) {
            double l, s;
            if (r % 2 == 0) {
                l = entriesPerSecond(threads, perThread, local, [] {});
                s = entriesPerSecond(threads, perThread, server, settle);
            } else {
                s = entriesPerSecond(threads, perThread, server, settle);
                l = entriesPerSecond(threads, perThread, local, [] {});
            }
            serverRate += s / kRounds;
            localRate += l / kRounds;
            ratios.push_back(l > 0 ? s / l : 0);
        }
    std::fclose(file);
    std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
    double ratio = ratios[kRounds / 2];
    state.counters["server_per_s"] = serverRate;
    state.counters["local_per_s"] = localRate;
    state.counters["x_local"] = ratio;
    telvane::bench::figure(std::to_string(threads) + (threads == 1 ? " thread, " : " threads, ") +
                               (shared ? "one client" : "a client each") + ": x local rate",
                           ratio, telvane::bench::AtLeast, kThroughputGoal);
}
BENCHMARK(BM_EntriesPerSecond)
    ->ArgsProduct({{1, 4, 16}, {1, 0}})
    ->ArgNames({"threads", "shared"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One entry through the server against one local write and flush of the same text, the
// two alternating call by call; state.range(0) 1 for the basic variant. The figure: the
// ratio of their medians.
void BM_EntryVersusLocalWrite(benchmark::State &state)
{
    bool basic = state.range(0) == 1;
    std::unique_ptr<CDebugLogClient> client;
    if (basic) {
        client = std::make_unique<CDebugLogClient>(LogClientVariant::Basic);
        if (!client->Connect(g_logId))
            client = nullptr;
    } else {
        client = connectedClient();
    }
    std::FILE *local = std::fopen((g_dir + "/local.log").c_str(), "w");
    if (!client || !local) {
        state.SkipWithError("cannot set up");
        if (local)
            std::fclose(local);
        return;
    }
    telvane::bench::Samples entry, write;
    for (auto _ : state)
        telvane::bench::interleave(
            40000, 1,
            [&] {
                client->AppendText("ModbusComm - ReadFile - SUCCESS")
                    .AppendInt(0)
                    .EndEntry(kLogFlush);
            },
            [&] {
                std::fwrite(kLocalText.data(), 1, kLocalText.size(), local);
                std::fflush(local);
            },
            entry, write);
    client->GetLogId();
    std::fclose(local);
    double ratio = entry.percentile(0.5) / write.percentile(0.5);
    state.counters["entry_p50_ns"] = entry.percentile(0.5);
    state.counters["local_p50_ns"] = write.percentile(0.5);
    state.counters["ratio_p50"] = ratio;
    telvane::bench::figure(std::string("one entry, ") + (basic ? "basic" : "full") +
                               " variant: x local write, p50",
                           ratio, telvane::bench::AtMost, 3.0);
}
BENCHMARK(BM_EntryVersusLocalWrite)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("basic")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One 64 KiB download by the Modbus server's core, timed.
double downloadSeconds(CModbusCore &core)
{
    auto start = Clock::now();
    UINT size = 0;
    telvane::com::TaskMem<BYTE> data;
    if (FAILED(core.ReadFile(1, 3, &size, data.put())))
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Downloads with the debug log on and off, alternating, on one line; state.range(0): 1
// paced at 115200 baud, 0 unpaced. The figure: the median time with the log on over the
// median with it off.
void BM_ModbusDownload(benchmark::State &state)
{
    const bool paced = state.range(0) == 1;
    const int rounds = paced ? 3 : 7;
    telvane::sim::SimConfig config;
    config.line.baud = 115200;
    config.line.pace = paced;
    telvane::sim::DeviceConfig device;
    device.address = 1;
    device.controller = true;
    device.method = telvane::sim::TransferMethod::Large;
    device.files[3] = std::vector<std::uint8_t>(64 * 1024, 0x5A);
    config.devices.push_back(device);
    telvane::sim::ModbusSimulator sim(config);
    std::string error;
    if (!sim.start(&error))
        return state.SkipWithError(error.c_str());
    CModbusCore core;
    if (FAILED(core.OpenSerial(static_cast<USHORT>(sim.comNumber()), 115200, 8, 0, 1, e_mbMsg_RTU)))
        return state.SkipWithError("cannot open the line");
    telvane::bench::Samples on, off;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r)
            for (bool logged :
                 r % 2 == 0 ? std::vector<bool>{false, true} : std::vector<bool>{true, false}) {
                if (logged && FAILED(core.ConnectToDebugLog(g_logId)))
                    return state.SkipWithError("cannot connect to the log");
                double s = downloadSeconds(core);
                if (logged)
                    core.DisconnectFromDebugLog();
                if (s < 0)
                    return state.SkipWithError("download failed");
                (logged ? on : off)
                    .add(std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(s)));
            }
    double ratio = on.percentile(0.5) / off.percentile(0.5);
    state.counters["log_on_ms"] = on.percentile(0.5) / 1e6;
    state.counters["log_off_ms"] = off.percentile(0.5) / 1e6;
    state.counters["x_log_off"] = ratio;
    telvane::bench::figure(std::string("Modbus download, ") + (paced ? "paced" : "unpaced") +
                               ": log on / off",
                           ratio, telvane::bench::AtMost, 1.02);
}
BENCHMARK(BM_ModbusDownload)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("paced")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "logger_bench: cannot register the logger server\n");
        return 1;
    }
    int code = 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // The owner keeps the log open for the whole run, as the main program does.
        CDebugLogClient owner(LogClientVariant::Full);
        if (!owner.Open(g_dir + "/bench.log", &g_logId)) {
            std::fprintf(stderr, "logger_bench: cannot open a log through the server\n");
            code = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        owner.Disconnect();
    }
    CoUninitialize();
    benchmark::Shutdown();
    telvane::bench::printFigures();
    return code;
}
