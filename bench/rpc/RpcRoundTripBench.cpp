// The cost of a call into a local server as a multiple of a bare round trip over a Unix
// socket between two processes that moves the same bytes: the request's frame one way,
// the reply's frame back. Calls and bare round trips are timed one by one in interleaved
// rounds (bench/support/SideBySide.h); the figures are the ratios of their medians and
// 99th percentiles, for an empty call (goal: at most 1.2 both), a 512-byte block in and a
// 512-byte block out. The summary at the end prints each figure with its goal.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "com/tests/rpc/RpcTestInterfaces.h"
#include "SideBySide.h"
#include "TestEnv.h"
#include "com/rpc/Protocol.h"

namespace {

using telvane::com::ComPtr;
namespace pr = telvane::com::rpc::protocol;

constexpr std::size_t kBlock = 512;
constexpr int kRounds = 40;
constexpr int kPerRound = 500;

int pingFd = -1;
ComPtr<IRpcTest> object;

// The bare peer: a process of its own, as the server is. A message is a frame as the
// calls' are (u32 length, then the bytes), its second word the size of the answer.
void startEchoPeer()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    if (fork() == 0) {
        close(fds[0]);
        std::vector<char> buf(64 * 1024);
        for (;;) {
            std::size_t have = 0;
            DWORD length = 0;
            do {
                ssize_t n = recv(fds[1], buf.data() + have, buf.size() - have, 0);
                if (n <= 0)
                    _exit(0);
                have += std::size_t(n);
                if (have >= sizeof length)
                    std::memcpy(&length, buf.data(), sizeof length);
            } while (have < sizeof length || have < sizeof length + length);
            DWORD answer = 0;
            std::memcpy(&answer, buf.data() + sizeof length, sizeof answer);
            if (send(fds[1], buf.data(), answer, MSG_NOSIGNAL) != ssize_t(answer))
                _exit(0);
        }
    }
    close(fds[1]);
    pingFd = fds[0];
}

// One bare round trip: `out` bytes there, `back` bytes back.
class PingPong {
public:
    PingPong(std::size_t out, std::size_t back) : out_(out, 'x'), back_(back, 0)
    {
        DWORD length = DWORD(out - sizeof(DWORD)), answer = DWORD(back);
        std::memcpy(out_.data(), &length, sizeof length);
        std::memcpy(out_.data() + sizeof length, &answer, sizeof answer);
    }
    void operator()()
    {
        send(pingFd, out_.data(), out_.size(), MSG_NOSIGNAL);
        std::size_t got = 0;
        while (got < back_.size()) {
            ssize_t n = recv(pingFd, back_.data() + got, back_.size() - got, 0);
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
    }

private:
    std::vector<char> out_;
    std::vector<char> back_;
};

// A call and its bare round trip side by side; `name` heads the figures.
void sideBySide(benchmark::State &state, const std::string &name, const std::function<void()> &call,
                PingPong bare, bool goal)
{
    telvane::bench::Samples calls, raw;
    for (auto _ : state)
        telvane::bench::interleave(kRounds, kPerRound, call, bare, calls, raw);
    double p50 = calls.percentile(0.5) / raw.percentile(0.5);
    double p99 = calls.percentile(0.99) / raw.percentile(0.99);
    state.counters["call_p50_ns"] = calls.percentile(0.5);
    state.counters["raw_p50_ns"] = raw.percentile(0.5);
    state.counters["x_raw_p50"] = p50;
    state.counters["x_raw_p99"] = p99;
    using telvane::bench::AtMost;
    using telvane::bench::NoGoal;
    telvane::bench::figure(name + " / raw round trip, p50", p50, goal ? AtMost : NoGoal, 1.2);
    telvane::bench::figure(name + " / raw round trip, p99", p99, goal ? AtMost : NoGoal, 1.2);
}

// Frame sizes of the calls: header, then the values as the stubs put them.
constexpr std::size_t kEmptyRequest = pr::kRequestHeaderSize;
constexpr std::size_t kEmptyReply = pr::kReplyHeaderSize + 1;
// A USHORT count, then the block: present flag, u64 count, bytes; the reply's ULONG.
constexpr std::size_t kBlockInRequest = pr::kRequestHeaderSize + 2 + 1 + 8 + kBlock;
constexpr std::size_t kBlockInReply = pr::kReplyHeaderSize + 1 + 4;
constexpr std::size_t kBlockOutRequest = pr::kRequestHeaderSize + 2 + 1;
constexpr std::size_t kBlockOutReply = pr::kReplyHeaderSize + 1 + 1 + 8 + kBlock;

void BM_EmptyCall(benchmark::State &state)
{
    sideBySide(
        state, "empty call", [] { object->Ping(); }, PingPong(kEmptyRequest, kEmptyReply), true);
}

void BM_Block512In(benchmark::State &state)
{
    std::vector<BYTE> block(kBlock, 7);
    ULONG sum = 0;
    sideBySide(
        state, "512-byte block in",
        [&] { object->Checksum(USHORT(kBlock / 2), block.data(), &sum); },
        PingPong(kBlockInRequest, kBlockInReply), false);
}

void BM_Block512Out(benchmark::State &state)
{
    sideBySide(
        state, "512-byte block out",
        [] {
            BYTE *block = nullptr;
            object->Fill(USHORT(kBlock / 2), 1, &block);
            CoTaskMemFree(block);
        },
        PingPong(kBlockOutRequest, kBlockOutReply), false);
}

BENCHMARK(BM_EmptyCall)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Block512In)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Block512Out)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    telvane::bench::printFigures();
    object = nullptr;
    close(pingFd);
    wait(nullptr);
    return 0;
}
