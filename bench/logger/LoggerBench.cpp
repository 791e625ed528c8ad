// Debug-log entries through the logger server, from 1, 4 and 16 client threads,
// and one entry against one write and flush of the same text to a local file.
//
// The program makes its own registry store and runtime folder, registers the
// server and its proxy/stub library from its own folder, and removes it all at the end.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/DebugLogClient.h"

extern char **environ;
namespace fs = std::filesystem;

namespace {

std::string g_dir;
ULONG g_logId = 0;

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
           run({bin + "/regsvr", bin + "/libVarnMsgLoggerPS.so"}) == 0;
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

// Every thread logs through one client, as the threads of one component do.
void BM_EntryThroughServer_SharedClient(benchmark::State &state)
{
    static std::unique_ptr<CDebugLogClient> shared;
    if (state.thread_index() == 0)
        shared = connectedClient();
    // Threads start their loops together, after thread 0 set up.
    int i = 0;
    for (auto _ : state) {
        if (!shared) {
            state.SkipWithError("cannot connect to the logger server");
            break;
        }
        shared->AppendText("ModbusComm - ReadFile - SUCCESS").AppendInt(i++).EndEntry(2);
    }
    state.SetItemsProcessed(state.iterations());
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
    for (auto _ : state)
        client->AppendText("ModbusComm - ReadFile - SUCCESS").AppendInt(i++).EndEntry(2);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntryThroughServer_OwnClient)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The figure: one entry through the server over one local write and flush of the same text.
void BM_EntryVersusLocalWrite(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    auto client = connectedClient();
    std::FILE *local = std::fopen((g_dir + "/local.log").c_str(), "w");
    if (!client || !local) {
        state.SkipWithError("cannot set up");
        if (local)
            std::fclose(local);
        return;
    }
    const std::string text =
        "0000061C - 03/14/2005 09:05:07:42 ModbusComm - ReadFile - SUCCESS 0 \r\n";
    Clock::duration entry{}, write{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        client->AppendText("ModbusComm - ReadFile - SUCCESS").AppendInt(0).EndEntry(2);
        auto t1 = Clock::now();
        std::fwrite(text.data(), 1, text.size(), local);
        std::fflush(local);
        auto t2 = Clock::now();
        entry += t1 - t0;
        write += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    std::fclose(local);
    double n = static_cast<double>(state.iterations());
    double entryNs = std::chrono::duration<double, std::nano>(entry).count() / n;
    double writeNs = std::chrono::duration<double, std::nano>(write).count() / n;
    state.counters["entry_ns"] = entryNs;
    state.counters["local_write_ns"] = writeNs;
    state.counters["ratio"] = writeNs > 0 ? entryNs / writeNs : 0;
}
BENCHMARK(BM_EntryVersusLocalWrite)->UseManualTime();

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
