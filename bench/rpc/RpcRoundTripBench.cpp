// The cost of a call into a local server, as a multiple of a bare round trip
// over a Unix socket between two processes, measured in the same run. The
// figures are the "x_raw" counters: an empty call, a 512-byte block in, a
// 512-byte block out; for the empty call also "x_raw_p50" and "x_raw_p99", its
// median and 99th percentile over those of the bare round trip.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

#include "com/tests/rpc/RpcTestInterfaces.h"
#include "TestEnv.h"

namespace {

using telvane::com::ComPtr;

constexpr std::size_t kSmall = 8;
constexpr std::size_t kBlock = 512;

int pingFd = -1;
double rawSmallNs = 0;
double rawBlockNs = 0;
double rawSmallP50 = 0;
double rawSmallP99 = 0;

using Clock = std::chrono::steady_clock;

// Round trips one by one, for their percentiles.
struct Samples {
    std::vector<double> ns;
    void add(Clock::time_point t0, Clock::time_point t1)
    {
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    double percentile(double p)
    {
        if (ns.empty())
            return 0;
        std::size_t k = std::min(ns.size() - 1, std::size_t(p * double(ns.size())));
        std::nth_element(ns.begin(), ns.begin() + std::ptrdiff_t(k), ns.end());
        return ns[k];
    }
};
ComPtr<IRpcTest> object;

// The echo peer: a process of its own, as the server is.
void startEchoPeer()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    if (fork() == 0) {
        close(fds[0]);
        std::vector<char> buf(64 * 1024);
        for (;;) {
            ssize_t n = read(fds[1], buf.data(), buf.size());
            if (n <= 0 || write(fds[1], buf.data(), size_t(n)) != n)
                _exit(0);
        }
    }
    close(fds[1]);
    pingFd = fds[0];
}

void pingPong(std::size_t size)
{
    std::vector<char> buf(size, 'x');
    send(pingFd, buf.data(), size, MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = read(pingFd, buf.data() + got, size - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
}

double nsPerIteration(benchmark::State &state, std::chrono::steady_clock::time_point start)
{
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
    return state.iterations() ? ns.count() / double(state.iterations()) : 0;
}

void rawRoundTrip(benchmark::State &state, std::size_t size, double &out)
{
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        pingPong(size);
    out = nsPerIteration(state, start);
}

void BM_RawSocketPingPong8(benchmark::State &state)
{
    rawRoundTrip(state, kSmall, rawSmallNs);
}

void BM_RawSocketPingPong8Percentiles(benchmark::State &state)
{
    Samples samples;
    for (auto _ : state) {
        auto t0 = Clock::now();
        pingPong(kSmall);
        samples.add(t0, Clock::now());
    }
    rawSmallP50 = samples.percentile(0.50);
    rawSmallP99 = samples.percentile(0.99);
    state.counters["p50_ns"] = rawSmallP50;
    state.counters["p99_ns"] = rawSmallP99;
}
void BM_RawSocketPingPong512(benchmark::State &state)
{
    rawRoundTrip(state, kBlock, rawBlockNs);
}

void report(benchmark::State &state, std::chrono::steady_clock::time_point start, double raw)
{
    if (raw > 0)
        state.counters["x_raw"] = nsPerIteration(state, start) / raw;
}

void BM_EmptyCall(benchmark::State &state)
{
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        object->Ping();
    report(state, start, rawSmallNs);
}

void BM_EmptyCallPercentiles(benchmark::State &state)
{
    Samples samples;
    for (auto _ : state) {
        auto t0 = Clock::now();
        object->Ping();
        samples.add(t0, Clock::now());
    }
    double p50 = samples.percentile(0.50), p99 = samples.percentile(0.99);
    state.counters["p50_ns"] = p50;
    state.counters["p99_ns"] = p99;
    if (rawSmallP50 > 0 && rawSmallP99 > 0) {
        state.counters["x_raw_p50"] = p50 / rawSmallP50;
        state.counters["x_raw_p99"] = p99 / rawSmallP99;
    }
}

void BM_Block512In(benchmark::State &state)
{
    std::vector<BYTE> block(kBlock, 7);
    ULONG sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        object->Checksum(USHORT(kBlock / 2), block.data(), &sum);
    report(state, start, rawBlockNs);
}

void BM_Block512Out(benchmark::State &state)
{
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        BYTE *block = nullptr;
        object->Fill(USHORT(kBlock / 2), 1, &block);
        CoTaskMemFree(block);
    }
    report(state, start, rawBlockNs);
}

// The baselines run first: the calls' counters divide by them.
BENCHMARK(BM_RawSocketPingPong8);
BENCHMARK(BM_RawSocketPingPong8Percentiles);
BENCHMARK(BM_RawSocketPingPong512);
BENCHMARK(BM_EmptyCall);
BENCHMARK(BM_EmptyCallPercentiles);
BENCHMARK(BM_Block512In);
BENCHMARK(BM_Block512Out);

} // namespace

int main(int argc, char **argv)
{
    startEchoPeer();
    if (pingFd < 0 || !telvane::test::registerBinary("rpc_test_server") ||
        !telvane::test::registerBinary("librpc_test_ps.so") ||
        FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
        FAILED(CoCreateInstance(CLSID_CoRpcTest, nullptr, CLSCTX_LOCAL_SERVER,
                                IID_PPV_ARGS(object.put()))))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    object = nullptr;
    close(pingFd);
    wait(nullptr);
    return 0;
}
