// A 64 KiB download of the core in this process and through the server process, one after
// the other on the same simulated line. The figure is boundary_ratio: the time through the
// server over the time in process, so 1.0 means the process boundary costs nothing. Paced,
// the line sets the pace as a user meets it; unpaced, the host's own costs show.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "ModbusSimulator.h"
#include "VarnModbusComm/IModbusComm.h"
#include "VarnModbusComm/ModbusCore.h"

extern char **environ;

namespace {

std::string binDir()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

bool registerLibrary(const std::string &name)
{
    void *handle = dlopen((binDir() + "/" + name).c_str(), RTLD_NOW);
    if (!handle)
        return false;
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
    return reg && SUCCEEDED(reg());
}

bool registerServer()
{
    std::string exe = binDir() + "/VarnModbusComm";
    char flag[] = "-RegServer";
    char *argv[] = {exe.data(), flag, nullptr};
    pid_t pid = 0;
    int status = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Its own registry store and runtime folder, with the server, its proxy/stub library and
// the serial component registered in it.
bool prepareEnvironment()
{
    static bool ready = [] {
        std::string dir = std::filesystem::temp_directory_path().string() + "/telvane-bench-XXXXXX";
        if (!mkdtemp(dir.data()))
            return false;
        setenv("TELVANE_REGISTRY", (dir + "/registry.db").c_str(), 1);
        setenv("TELVANE_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("TELVANE_NO_DEVICE_SCAN", "1", 1);
        return registerLibrary("libVarnSerial.so") && registerLibrary("libVarnModbusCommPS.so") &&
               registerServer() && SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }();
    return ready;
}

template <class Master> double timedDownload(Master &master, USHORT port, std::size_t expected)
{
    constexpr UINT kBaud = 115200;
    if (FAILED(master.OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_RTU)))
        return -1;
    auto start = std::chrono::steady_clock::now();
    UINT size = 0;
    telvane::com::TaskMem<BYTE> data;
    HRESULT hr = master.ReadFile(1, 3, &size, data.put());
    auto elapsed = std::chrono::steady_clock::now() - start;
    master.Close();
    if (FAILED(hr) || size != expected)
        return -1;
    return std::chrono::duration<double>(elapsed).count();
}

void download(benchmark::State &state)
{
    const bool pace = state.range(0) != 0;
    if (!prepareEnvironment()) {
        state.SkipWithError("cannot set up the registry and the components");
        return;
    }
    telvane::sim::SimConfig config;
    config.line.baud = 115200;
    config.line.pace = pace;
    telvane::sim::DeviceConfig device;
    device.address = 1;
    device.controller = true;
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
    const auto port = static_cast<USHORT>(sim.comNumber());

    telvane::com::ComPtr<IModbusComm> remote;
    if (FAILED(CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER, IID_IModbusComm,
                                remote.putVoid()))) {
        state.SkipWithError("cannot create the server object");
        return;
    }
    double inProcessS = 0;
    double serverS = 0;
    for (auto _ : state) {
        CModbusCore local;
        double a = timedDownload(local, port, content.size());
        // The simulator clears the pty's exclusive flag a moment after a close.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double b = timedDownload(*remote, port, content.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (a < 0 || b < 0) {
            state.SkipWithError("download failed");
            return;
        }
        inProcessS += a;
        serverS += b;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["in_process_s"] = inProcessS / n;
    state.counters["server_s"] = serverS / n;
    state.counters["boundary_ratio"] = inProcessS > 0 ? serverS / inProcessS : 0;
}

} // namespace

BENCHMARK(download)
    ->Name("BM_DownloadThroughServer/paced")
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(download)
    ->Name("BM_DownloadThroughServer/unpaced")
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
