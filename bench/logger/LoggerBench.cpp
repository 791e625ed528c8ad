// Debug-log entries through the logger server, from 1, 4 and 16 client threads,
// and one entry against one write and flush of the same text to a local file.
// The figures: "x_local" of the threaded runs, their entries per second over those of
// the same number of threads writing and flushing the text to one local file; and
// "ratio_p50" of one entry (full and basic variant) over one local write and flush; and
// "x_log_off" of a 64 KiB download by the Modbus server's core with its debug log on,
// over the same download with the log off, on a paced and on an unpaced line.
//
// The program makes its own registry store and runtime folder, registers the
// server and its proxy/stub library from its own folder, and removes it all at the end.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ModbusSimulator.h"
#include "ModbusCore.h"
#include "DebugLogClient.h"

extern char **environ;
namespace fs = std::filesystem;

namespace {

std::string g_dir;
ULONG g_logId = 0;
// Entries per second written locally, by number of threads.
std::map<int, double> g_localRate;

const std::string kLocalText =
    "0000061C - 03/14/2005 09:05:07:42 ModbusComm - ReadFile - SUCCESS 0 \r\n";

double percentile(std::vector<double> &v, double p)
{
    if (v.empty())
        return 0;
    std::size_t k = std::min(v.size() - 1, std::size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

int run(std::vector<std::string> argv)
{
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool setUp()
{
    std::string base = (fs::temp_directory_path() / "telvane-logger-bench-XXXXXX").string();
    if (!mkdtemp(base.data()))
        return false;
    g_dir = base;
    setenv("TELVANE_REGISTRY", (g_dir + "/registry.db").c_str(), 1);
    setenv("TELVANE_RUNTIME_DIR", (g_dir + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", g_dir.c_str(), 1);
    setenv("TELVANE_NO_DEVICE_SCAN", "1", 1);
    std::string bin = fs::canonical("/proc/self/exe").parent_path().string();
    return run({bin + "/VarnMsgLogger", "-RegServer"}) == 0 &&
           run({bin + "/regsvr", bin + "/libVarnMsgLoggerPS.so"}) == 0 &&
           run({bin + "/regsvr", bin + "/libVarnSerial.so"}) == 0;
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

// Entries per second of a threaded run, for its ratio to the local baseline.
void reportRate(benchmark::State &state, std::chrono::steady_clock::time_point start,
                bool baseline = false)
{
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() != 0)
        return;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Thread 0's own count times the threads: the threads run alike.
    double rate = seconds > 0 ? double(state.iterations()) * state.threads() / seconds : 0;
    // The baseline's last run is its measured one.
    if (baseline) {
        g_localRate[state.threads()] = rate;
        return;
    }
    if (g_localRate[state.threads()] > 0)
        state.counters["x_local"] = rate / g_localRate[state.threads()];
}

// The baseline: the threads write and flush the same text to one local file, one at a time.
void BM_LocalWrite(benchmark::State &state)
{
    static std::FILE *file = nullptr;
    static std::mutex lock;
    if (state.thread_index() == 0)
        file = std::fopen((g_dir + "/local-threads.log").c_str(), "w");
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::lock_guard guard(lock);
        std::fwrite(kLocalText.data(), 1, kLocalText.size(), file);
        std::fflush(file);
    }
    reportRate(state, start, true);
    if (state.thread_index() == 0) {
        std::fclose(file);
        file = nullptr;
    }
}
BENCHMARK(BM_LocalWrite)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Every thread logs through one client, as the threads of one component do.
void BM_EntryThroughServer_SharedClient(benchmark::State &state)
{
    static std::unique_ptr<CDebugLogClient> shared;
    if (state.thread_index() == 0)
        shared = connectedClient();
    // Threads start their loops together, after thread 0 set up.
    int i = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!shared) {
            state.SkipWithError("cannot connect to the logger server");
            break;
        }
        shared->AppendText("ModbusComm - ReadFile - SUCCESS").AppendInt(i++).EndEntry(2);
    }
    reportRate(state, start);
    if (state.thread_index() == 0)
        shared.reset(); // every thread has passed the end of the loop
}
BENCHMARK(BM_EntryThroughServer_SharedClient)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Every thread has a client of its own, as separate components do.
void BM_EntryThroughServer_OwnClient(benchmark::State &state)
{
    auto client = connectedClient();
    if (!client) {
        state.SkipWithError("cannot connect to the logger server");
        return;
    }
    int i = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        client->AppendText("ModbusComm - ReadFile - SUCCESS").AppendInt(i++).EndEntry(2);
    reportRate(state, start);
}
BENCHMARK(BM_EntryThroughServer_OwnClient)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The figure: one entry through the server over one local write and flush of the same
// text, the medians compared; state.range(0) 1 for the basic variant.
void BM_EntryVersusLocalWrite(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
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
    std::vector<double> entry, write;
    for (auto _ : state) {
        auto t0 = Clock::now();
        client->AppendText("ModbusComm - ReadFile - SUCCESS").AppendInt(0).EndEntry(2);
        auto t1 = Clock::now();
        std::fwrite(kLocalText.data(), 1, kLocalText.size(), local);
        std::fflush(local);
        auto t2 = Clock::now();
        entry.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        write.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    std::fclose(local);
    double entryP50 = percentile(entry, 0.5), writeP50 = percentile(write, 0.5);
    state.counters["entry_p50_ns"] = entryP50;
    state.counters["local_p50_ns"] = writeP50;
    state.counters["ratio_p50"] = writeP50 > 0 ? entryP50 / writeP50 : 0;
}
BENCHMARK(BM_EntryVersusLocalWrite)->Arg(0)->Arg(1)->ArgName("basic")->UseManualTime();

// Seconds per download with the log off, by pacing.
std::map<bool, double> g_logOffSeconds;

// state.range(0): 1 paced at 115200 baud, 0 unpaced; state.range(1): 1 with the log on.
void BM_ModbusDownload(benchmark::State &state)
{
    const bool paced = state.range(0) == 1, logged = state.range(1) == 1;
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
    if (!sim.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CModbusCore core;
    if (FAILED(
            core.OpenSerial(static_cast<USHORT>(sim.comNumber()), 115200, 8, 0, 1, e_mbMsg_RTU)) ||
        (logged && FAILED(core.ConnectToDebugLog(g_logId)))) {
        state.SkipWithError("cannot open the line or the log");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        UINT size = 0;
        telvane::com::TaskMem<BYTE> data;
        if (FAILED(core.ReadFile(1, 3, &size, data.put()))) {
            state.SkipWithError("download failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    core.DisconnectFromDebugLog();
    seconds /= double(state.iterations());
    if (!logged)
        g_logOffSeconds[paced] = seconds;
    else if (g_logOffSeconds[paced] > 0)
        state.counters["x_log_off"] = seconds / g_logOffSeconds[paced];
}
BENCHMARK(BM_ModbusDownload)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"paced", "log"})
    ->Iterations(3)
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
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return code;
}
