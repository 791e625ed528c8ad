// Two figures through the server process, each against its baseline on the same simulated
// line in the same run:
// - A 64 KiB download of the core in this process and through the server process, one after
//   the other. The figure is boundary_ratio: the time through the server over the time in
//   process, so 1.0 means the process boundary costs nothing. Paced, the line sets the pace
//   as a user meets it; unpaced, the host's own costs show.
// - 10-register reads per second at 115200 baud on an unpaced slave, RTU and ASCII. RTU
//   (x_bound) against the bound that its two inter-frame gaps leave with libmodbus's own time
//   per transaction (measured here, without gaps); ASCII (x_pymodbus) against pymodbus's sync
//   client. A baseline that is not installed is left out (its counter reads 0).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef TELVANE_HAVE_LIBMODBUS
#include <modbus.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "ModbusSimulator.h"
#include "IModbusComm.h"
#include "ModbusCore.h"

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

// The line's simulator and a server object in the server process; none (and the benchmark
// skipped) when either cannot be had.
struct Line {
    std::unique_ptr<telvane::sim::ModbusSimulator> sim;
    telvane::com::ComPtr<IModbusComm> remote;
    USHORT port = 0;
};

std::optional<Line> startLine(benchmark::State &state, const telvane::sim::SimConfig &config)
{
    if (!prepareEnvironment()) {
        state.SkipWithError("cannot set up the registry and the components");
        return std::nullopt;
    }
    Line line;
    line.sim = std::make_unique<telvane::sim::ModbusSimulator>(config);
    std::string error;
    if (!line.sim->start(&error)) {
        state.SkipWithError(error.c_str());
        return std::nullopt;
    }
    line.port = static_cast<USHORT>(line.sim->comNumber());
    if (FAILED(CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER, IID_IModbusComm,
                                line.remote.putVoid()))) {
        state.SkipWithError("cannot create the server object");
        return std::nullopt;
    }
    return line;
}

void download(benchmark::State &state)
{
    const bool pace = state.range(0) != 0;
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
    auto line = startLine(state, config);
    if (!line)
        return;
    const USHORT port = line->port;
    IModbusComm *remote = line->remote.get();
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

// ---- register reads ---------------------------------------------------------------------

constexpr UINT kReadBaud = 115200;
constexpr USHORT kReadCount = 10;
constexpr auto kReadFor = std::chrono::milliseconds(1500);

// Reads per second of `read` (true: a good reply) for kReadFor; -1 on a failed read.
template <class Read> double readsPerSecond(Read read)
{
    std::size_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::steady_clock::duration::zero();
    while (elapsed < kReadFor) {
        if (!read())
            return -1;
        ++n;
        elapsed = std::chrono::steady_clock::now() - start;
    }
    return static_cast<double>(n) / std::chrono::duration<double>(elapsed).count();
}

template <class Master> double ourReads(Master &master, USHORT port, ModbusMsgFormat framing)
{
    if (FAILED(master.OpenSerial(port, kReadBaud, 8, 0, 1, framing)))
        return -1;
    double rate = readsPerSecond([&] {
        telvane::com::TaskMem<BYTE> block;
        return SUCCEEDED(master.ReadBlock(1, 40001, kReadCount, block.put()));
    });
    master.Close();
    // The simulator clears the pty's exclusive flag a moment after a close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return rate;
}

#ifdef TELVANE_HAVE_LIBMODBUS
double libmodbusReads(const std::string &device)
{
    modbus_t *ctx = modbus_new_rtu(device.c_str(), static_cast<int>(kReadBaud), 'N', 8, 1);
    if (!ctx)
        return -1;
    double rate = -1;
    if (modbus_set_slave(ctx, 1) == 0 && modbus_connect(ctx) == 0) {
        rate = readsPerSecond([&] {
            uint16_t regs[kReadCount];
            return modbus_read_registers(ctx, 0, kReadCount, regs) == kReadCount;
        });
        modbus_close(ctx);
    }
    modbus_free(ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return rate;
}
#endif

// pymodbus's sync client in Debian's own Python; 0 when it is not installed.
double pymodbusReads(const std::string &device)
{
    static const char *script = R"(
import sys, time
try:
    from pymodbus.client import ModbusSerialClient
    from pymodbus.transaction import ModbusAsciiFramer
except ImportError:
    print(0); sys.exit(0)
c = ModbusSerialClient(port=sys.argv[1], framer=ModbusAsciiFramer, baudrate=int(sys.argv[2]), timeout=1)
if not c.connect():
    print(-1); sys.exit(0)
n = 0
start = time.perf_counter()
while time.perf_counter() - start < float(sys.argv[3]):
    if c.read_holding_registers(0, int(sys.argv[4]), slave=1).isError():
        print(-1); sys.exit(0)
    n += 1
print(n / (time.perf_counter() - start))
c.close()
)";
    const char *python = "/usr/bin/python3";
    if (access(python, X_OK) != 0)
        return 0;
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string seconds = std::to_string(std::chrono::duration<double>(kReadFor).count());
    std::string baud = std::to_string(kReadBaud), count = std::to_string(kReadCount);
    std::string dev = device, flag = "-c", code = script;
    char *argv[] = {const_cast<char *>(python),
                    flag.data(),
                    code.data(),
                    dev.data(),
                    baud.data(),
                    seconds.data(),
                    count.data(),
                    nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, python, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::atof(text.c_str());
}

void registerReads(benchmark::State &state)
{
    const bool ascii = state.range(0) != 0;
    telvane::sim::SimConfig config;
    config.line.baud = kReadBaud;
    config.line.pace = false;
    config.line.framing = ascii ? telvane::sim::Framing::Ascii : telvane::sim::Framing::Rtu;
    telvane::sim::DeviceConfig device;
    device.address = 1;
    for (std::uint32_t r = 40001; r < 40001u + kReadCount; ++r)
        device.registers[r] = static_cast<std::uint16_t>(r);
    config.devices.push_back(device);
    auto line = startLine(state, config);
    if (!line)
        return;
    const USHORT port = line->port;
    IModbusComm *remote = line->remote.get();
    const ModbusMsgFormat framing = ascii ? e_mbMsg_ASCII : e_mbMsg_RTU;
    double server = 0, inProcess = 0, baseline = 0;
    for (auto _ : state) {
        CModbusCore local;
        inProcess = ourReads(local, port, framing);
        server = ourReads(*remote, port, framing);
        if (ascii) {
            baseline = pymodbusReads(line->sim->devicePath());
        } else {
#ifdef TELVANE_HAVE_LIBMODBUS
            baseline = libmodbusReads(line->sim->devicePath());
#endif
        }
        if (server < 0 || inProcess < 0 || baseline < 0) {
            state.SkipWithError("a read failed");
            return;
        }
    }
    state.counters["reads_per_s"] = server;
    state.counters["in_process_reads_per_s"] = inProcess;
    if (ascii) {
        state.counters["pymodbus_reads_per_s"] = baseline;
        state.counters["x_pymodbus"] = baseline > 0 ? server / baseline : 0;
    } else {
        // Two gaps of ceil(40000 / baud) ms around each reply, plus libmodbus's own time.
        const double gap = std::ceil(40000.0 / kReadBaud) / 1000.0;
        const double bound = baseline > 0 ? 1.0 / (2 * gap + 1.0 / baseline) : 0;
        state.counters["libmodbus_reads_per_s"] = baseline;
        state.counters["bound_reads_per_s"] = bound;
        state.counters["x_bound"] = bound > 0 ? server / bound : 0;
    }
}

} // namespace

BENCHMARK(registerReads)
    ->Name("BM_RegisterReads/rtu")
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(registerReads)
    ->Name("BM_RegisterReads/ascii")
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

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
