// Figures through the server process, each against its baseline on the same simulated
// line in the same run:
// - A 64 KiB download of the core in this process and through the server process, one after
//   the other. The figure is boundary_ratio: the time through the server over the time in
//   process, so 1.0 means the process boundary costs nothing. Paced, the line sets the pace
//   as a user meets it; unpaced, the host's own costs show.
// - 10-register reads per second at 115200 baud on an unpaced slave, RTU and ASCII. RTU
//   (x_bound) against the bound that its two inter-frame gaps leave with libmodbus's own time
//   per transaction (measured here, without gaps); ASCII (x_pymodbus) against pymodbus's sync
//   client. A baseline that is not installed is left out (its counter reads 0). In ASCII a bare
//   master runs beside them (write the request, read the reply's bytes, nothing else), in this
//   process and in a process of its own asked over a Unix socket: x_pymodbus_bare and
//   x_pymodbus_bare_server are the most any master can reach on this machine's line, in
//   process and through a process boundary. A goal above them is out of reach on this
//   machine, whatever the master does. The reads run in interleaved rounds (ours and the
//   baselines side by side, their order swapped each round), and each figure is the median
//   over the rounds, so that a busy moment of the host weighs on all sides alike. Each ratio
//   is printed with its goal (the counter of the same name ending in _goal).
// - A scan of absent addresses (one slave-id read each, read time-outs 100-500 ms, retries
//   0 and 1) against the waits it is made of, absent x time-out x tries: absent_scan_ratio,
//   printed with its goal at the end of the run. A bare master that writes each request and
//   waits the time-out for nothing runs the same scan beside it (bare_absent_scan_ratio): the
//   least a scan takes on this machine.
// - Register reads that the device answers with an exception, against the line time of
//   their bytes and gaps: exception_reply_ratio, printed with its goal at the end of the run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifdef TELVANE_HAVE_LIBMODBUS
#include <modbus.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Framing.h"
#include "ModbusSimulator.h"
#include "SideBySide.h"
#include "TestEnv.h"
#include "IModbusComm.h"
#include "ModbusCore.h"

extern char **environ;

namespace {

// The process's own registry store and runtime folder (the test support sets them up
// before main), with the server, its proxy/stub library and the serial component in it.
bool prepareEnvironment()
{
    static bool ready = telvane::test::registerBinary("libVarnSerial.so") &&
                        telvane::test::registerBinary("libVarnModbusCommPS.so") &&
                        telvane::test::registerBinary("VarnModbusComm") &&
                        SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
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
constexpr auto kReadFor = std::chrono::milliseconds(500);
constexpr int kReadRounds = 5;
constexpr double kGoalXPymodbus = 2.0;
constexpr double kGoalXBound = 0.9;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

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

// The least a master can do for an ASCII read: the request written, the reply's bytes read
// as they come (each read waits up to a second), its first and last bytes looked at. Only
// system calls once the line is open, so that a forked child may run it too.
class BareAsciiMaster {
public:
    explicit BareAsciiMaster(const std::string &device)
        : request_(telvane::sim::encodeFrame(telvane::sim::Framing::Ascii,
                                             std::vector<std::uint8_t>{1, 3, 0, 0, 0, kReadCount})),
          // ':', address, function, byte count, the registers and the LRC in hex, CR LF.
          reply_(1 + 2 * (3 + 2 * std::size_t(kReadCount) + 1) + 2)
    {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (fd_ < 0 || tcgetattr(fd_, &tio) != 0) {
            close();
            return;
        }
        cfmakeraw(&tio);
        cfsetspeed(&tio, B115200);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 10;
        if (tcsetattr(fd_, TCSANOW, &tio) != 0)
            close();
    }
    ~BareAsciiMaster() { close(); }
    BareAsciiMaster(const BareAsciiMaster &) = delete;
    BareAsciiMaster &operator=(const BareAsciiMaster &) = delete;

    bool open() const { return fd_ >= 0; }
    const std::vector<char> &reply() const { return reply_; }

    bool read()
    {
        if (::write(fd_, request_.data(), request_.size()) != ssize_t(request_.size()))
            return false;
        std::size_t got = 0;
        while (got < reply_.size()) {
            ssize_t n = ::read(fd_, reply_.data() + got, reply_.size() - got);
            if (n <= 0)
                return false;
            got += std::size_t(n);
        }
        return reply_.front() == ':' && reply_.back() == '\n';
    }

    // Closed, as any master closes, and a moment for the simulator to see it.
    void close()
    {
        if (fd_ < 0)
            return;
        ::close(fd_);
        fd_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

private:
    std::vector<std::uint8_t> request_;
    std::vector<char> reply_;
    int fd_ = -1;
};

double bareReads(const std::string &device)
{
    BareAsciiMaster master(device);
    return master.open() ? readsPerSecond([&] { return master.read(); }) : -1;
}

// The bare master in a process of its own, asked over a Unix socket for each read and
// answering with the reply's bytes: the least a read through a process boundary costs.
double bareReadsThroughProcess(const std::string &device)
{
    BareAsciiMaster master(device);
    int fds[2];
    if (!master.open() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -1;
    const std::size_t size = master.reply().size();
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(fds[0]);
        char ask = 0;
        while (recv(fds[1], &ask, 1, 0) == 1) {
            const bool ok = master.read();
            if (send(fds[1], master.reply().data(), ok ? size : 1, MSG_NOSIGNAL) <= 0)
                break;
        }
        _exit(0);
    }
    ::close(fds[1]);
    std::vector<char> reply(size);
    double rate = readsPerSecond([&] {
        const char ask = 1;
        if (send(fds[0], &ask, 1, MSG_NOSIGNAL) != 1)
            return false;
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = recv(fds[0], reply.data() + got, size - got, 0);
            if (n <= 0)
                return false;
            got += std::size_t(n);
        }
        return true;
    });
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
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
    auto baselineReads = [&]() -> double {
        if (ascii)
            return pymodbusReads(line->sim->devicePath());
#ifdef TELVANE_HAVE_LIBMODBUS
        return libmodbusReads(line->sim->devicePath());
#else
        return 0;
#endif
    };
    // Two gaps of ceil(40000 / baud) ms around each reply, plus libmodbus's own time.
    const double gap = std::ceil(40000.0 / kReadBaud) / 1000.0;
    auto bound = [&](double libmodbus) {
        return libmodbus > 0 ? 1.0 / (2 * gap + 1.0 / libmodbus) : 0;
    };
    // The bare master, in process and through a process boundary (ASCII only).
    auto bare = [&](bool throughProcess) -> double {
        if (!ascii)
            return 0;
        const std::string device = line->sim->devicePath();
        return throughProcess ? bareReadsThroughProcess(device) : bareReads(device);
    };
    std::vector<double> server, inProcess, baseline, ratio, bareLocal, bareServer, bareRatio,
        bareServerRatio;
    for (auto _ : state) {
        for (int round = 0; round < kReadRounds; ++round) {
            double ours = 0, local = 0, base = 0, least = 0, leastServer = 0;
            CModbusCore core;
            if (round % 2 == 0) {
                ours = ourReads(*remote, port, framing);
                local = ourReads(core, port, framing);
                least = bare(false);
                leastServer = bare(true);
                base = baselineReads();
            } else {
                base = baselineReads();
                leastServer = bare(true);
                least = bare(false);
                local = ourReads(core, port, framing);
                ours = ourReads(*remote, port, framing);
            }
            if (ours < 0 || local < 0 || base < 0 || least < 0 || leastServer < 0) {
                state.SkipWithError("a read failed");
                return;
            }
            server.push_back(ours);
            inProcess.push_back(local);
            baseline.push_back(base);
            bareLocal.push_back(least);
            bareServer.push_back(leastServer);
            const double against = ascii ? base : bound(base);
            ratio.push_back(against > 0 ? ours / against : 0);
            bareRatio.push_back(base > 0 ? least / base : 0);
            bareServerRatio.push_back(base > 0 ? leastServer / base : 0);
        }
    }
    state.counters["reads_per_s"] = median(server);
    state.counters["in_process_reads_per_s"] = median(inProcess);
    if (ascii) {
        state.counters["pymodbus_reads_per_s"] = median(baseline);
        state.counters["x_pymodbus"] = median(ratio);
        state.counters["x_pymodbus_goal"] = kGoalXPymodbus;
        state.counters["bare_reads_per_s"] = median(bareLocal);
        state.counters["bare_server_reads_per_s"] = median(bareServer);
        state.counters["x_pymodbus_bare"] = median(bareRatio);
        state.counters["x_pymodbus_bare_server"] = median(bareServerRatio);
    } else {
        state.counters["libmodbus_reads_per_s"] = median(baseline);
        state.counters["bound_reads_per_s"] = bound(median(baseline));
        state.counters["x_bound"] = median(ratio);
        state.counters["x_bound_goal"] = kGoalXBound;
    }
}

// ---- a scan of absent addresses ---------------------------------------------------------

constexpr BYTE kFirstAbsent = 100;
constexpr int kAbsent = 4;
constexpr ULONG kScanTimeOutsMs[] = {100, 300, 500};
constexpr USHORT kScanRetries[] = {0, 1};
constexpr double kGoalAbsentScan = 1.03;

// Seconds our scan takes through the server process; -1 when the line cannot be opened or
// an absent address answers.
double ourScan(IModbusComm &master, USHORT port, ULONG timeOutMs, USHORT retries)
{
    if (FAILED(master.OpenSerial(port, kReadBaud, 8, 0, 1, e_mbMsg_RTU)) ||
        FAILED(master.SetReadTimeOut(timeOutMs)) || FAILED(master.SetRetry(retries)))
        return -1;
    bool silent = true;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kAbsent; ++i) {
        SlaveIdInfo info{};
        silent = silent && FAILED(master.ReadVarnStdSlaveId(USHORT(kFirstAbsent + i), &info));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    master.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return silent ? std::chrono::duration<double>(elapsed).count() : -1;
}

// The same scan by a master that does nothing but write each request and wait the time-out.
double bareScan(const std::string &device, ULONG timeOutMs, USHORT retries)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || tcgetattr(fd, &tio) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kAbsent && ok; ++i) {
        const std::vector<std::uint8_t> request = telvane::sim::encodeFrame(
            telvane::sim::Framing::Rtu, std::vector<std::uint8_t>{BYTE(kFirstAbsent + i), 17});
        for (int attempt = 0; attempt <= retries && ok; ++attempt) {
            tcflush(fd, TCIFLUSH);
            ok = ::write(fd, request.data(), request.size()) == ssize_t(request.size());
            pollfd p{fd, POLLIN, 0};
            ok = ok && poll(&p, 1, int(timeOutMs)) == 0;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return ok ? std::chrono::duration<double>(elapsed).count() : -1;
}

// The register-read rate, paced, with one device at address 1.
std::optional<Line> pacedLineOfOneDevice(benchmark::State &state)
{
    telvane::sim::SimConfig config;
    config.line.baud = kReadBaud;
    config.line.pace = true;
    telvane::sim::DeviceConfig device;
    device.address = 1;
    config.devices.push_back(device);
    return startLine(state, config);
}

void absentScan(benchmark::State &state)
{
    auto line = pacedLineOfOneDevice(state);
    if (!line)
        return;
    double ours = 0, bare = 0, ideal = 0;
    for (auto _ : state) {
        int round = 0;
        for (ULONG timeOutMs : kScanTimeOutsMs)
            for (USHORT retries : kScanRetries) {
                double a = 0, b = 0;
                if (round++ % 2 == 0) {
                    a = ourScan(*line->remote, line->port, timeOutMs, retries);
                    b = bareScan(line->sim->devicePath(), timeOutMs, retries);
                } else {
                    b = bareScan(line->sim->devicePath(), timeOutMs, retries);
                    a = ourScan(*line->remote, line->port, timeOutMs, retries);
                }
                if (a < 0 || b < 0) {
                    state.SkipWithError("the scan could not run, or an absent address answered");
                    return;
                }
                const double waits = kAbsent * (timeOutMs / 1000.0) * (retries + 1);
                state.counters["x_waits_" + std::to_string(timeOutMs) + "ms_retry" +
                               std::to_string(retries)] = a / waits;
                ours += a;
                bare += b;
                ideal += waits;
            }
    }
    state.counters["scan_s"] = ours;
    state.counters["bare_scan_s"] = bare;
    state.counters["waits_s"] = ideal;
    telvane::bench::figure("absent_scan_ratio (scan / absent x t-o x tries)", ours / ideal,
                           telvane::bench::AtMost, kGoalAbsentScan);
    telvane::bench::figure("bare_absent_scan_ratio (bare master, the same)", bare / ideal);
}

constexpr int kExceptionReads = 50;
constexpr double kGoalException = 1.5;

// Register reads that a device answers with an exception, through the server process:
// their time over the line's (the bytes at ten bits each and the inter-frame gaps before
// each send and each receive). The read time-out (1 s) is never waited.
void exceptionReplies(benchmark::State &state)
{
    auto line = pacedLineOfOneDevice(state);
    if (!line)
        return;
    IModbusComm &master = *line->remote;
    if (!line->sim->injectFault("exception:2=always") ||
        FAILED(master.OpenSerial(line->port, kReadBaud, 8, 0, 1, e_mbMsg_RTU)) ||
        FAILED(master.SetReadTimeOut(1000))) {
        state.SkipWithError("cannot set up the line");
        return;
    }
    const double gapS = std::ceil(40000.0 / kReadBaud) / 1000.0;
    double measuredS = 0, lineS = 0;
    for (auto _ : state) {
        line->sim->clearRequestLog();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kExceptionReads; ++i) {
            SHORT value = 0;
            if (master.ReadShort(1, 40001, &value) != E_FAIL) {
                state.SkipWithError("the read was not refused");
                return;
            }
        }
        measuredS +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto &r : line->sim->requestLog())
            lineS += double(r.request.size() + r.reply.size()) * 10.0 / kReadBaud + 2 * gapS;
    }
    master.Close();
    state.counters["exception_ms"] =
        measuredS * 1000.0 / (kExceptionReads * double(state.iterations()));
    telvane::bench::figure("exception_reply_ratio (exception / its line time)", measuredS / lineS,
                           telvane::bench::AtMost, kGoalException);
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

BENCHMARK(absentScan)
    ->Name("BM_AbsentScan")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(exceptionReplies)
    ->Name("BM_ExceptionReplies")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return telvane::bench::runWithFigures(argc, argv);
}
