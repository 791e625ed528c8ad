// What one client can ask of a server: a bounded number of calls at once, while
// other clients are served; locks and calls of a client that goes away end with it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "com/tests/rpc/RpcRawClient.h"
#include "com/tests/rpc/RpcTestSupport.h"
#include "com/rpc/ProxyStub.h"

namespace {

using namespace rpctest;
using telvane::com::rpc::detail::vtableSlot;

using Limits = RpcTest;

int threadsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

TEST_F(Limits, PipelinedCallsOnOneConnectionStayBoundedAndOtherClientsAreAnswered)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    pid_t pid = serverPid(obj.get());
    ASSERT_GT(pid, 0);
    RawClient raw(testServerSocket());
    ASSERT_TRUE(raw.connected());
    ULONGLONG id = rawCreate(raw);
    ASSERT_NE(id, 0u);

    // Slow calls first, more than may run at once, then a flood of quick ones.
    constexpr int kSlow = 40, kQuick = 20000;
    constexpr ULONG kSlowMs = 300;
    std::vector<BYTE> stream;
    for (int i = 0; i < kSlow + kQuick; ++i) {
        auto f = i < kSlow ? raw.frame(protocol::Kind::Call, id, IRpcTest::iid,
                                       vtableSlot(&IRpcTest::Sleep), bytes(kSlowMs))
                           : raw.frame(protocol::Kind::Call, id, IRpcTest::iid,
                                       vtableSlot(&IRpcTest::Ping), {});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    auto start = Clock::now();
    std::thread sender(
        [&] { EXPECT_TRUE(telvane::com::rpc::sendAll(raw.fd(), stream.data(), stream.size())); });
    std::set<DWORD> answered;
    int wrong = 0;
    std::thread receiver([&] {
        for (int i = 0; i < kSlow + kQuick; ++i) {
            std::vector<BYTE> reply;
            if (!telvane::com::rpc::recvFrame(raw.fd(), reply))
                break;
            Reader r(std::move(reply), protocol::kIdOffset);
            DWORD replyId = 0;
            HRESULT hr = E_FAIL;
            r.getValue(replyId);
            r.getValue(hr);
            answered.insert(replyId);
            wrong += hr != S_OK;
        }
    });

    int most = 0;
    long long slowestOther = 0;
    while (answered.size() < std::size_t(kSlow) &&
           Clock::now() - start < std::chrono::seconds(20)) {
        most = std::max(most, threadsOf(pid));
        auto t0 = Clock::now();
        EXPECT_EQ(obj->Ping(), S_OK) << "another client is answered meanwhile";
        slowestOther = std::max<long long>(
            slowestOther, std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count());
        std::this_thread::sleep_for(milliseconds(10));
    }
    sender.join();
    receiver.join();
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();

    EXPECT_EQ(answered.size(), std::size_t(kSlow + kQuick));
    EXPECT_EQ(wrong, 0);
    // 16 calls at once, and the server's own few threads.
    EXPECT_LE(most, int(protocol::kMaxCallsPerConnection) + 8);
    EXPECT_LT(slowestOther, 250);
    // The slow calls ran side by side, up to the limit.
    EXPECT_LT(took, 40 * kSlowMs / 4);
    EXPECT_EQ(obj->Ping(), S_OK);
}

TEST_F(Limits, ALengthPrefixAloneReservesNothing)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    pid_t pid = serverPid(obj.get());
    auto rss = [&] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        return -1L;
    };
    long before = rss();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<RawClient>(testServerSocket()));
        ASSERT_TRUE(clients.back()->connected());
        // Announces 200 MiB, then sends only the header's first bytes.
        DWORD head[2] = {200u << 20, 0x01};
        ASSERT_TRUE(telvane::com::rpc::sendAll(clients.back()->fd(), head, sizeof head));
    }
    EXPECT_EQ(obj->Ping(), S_OK);
    // The server has read what came of every frame by the time it answers a few more calls.
    for (int i = 0; i < 20; ++i)
        obj->Ping();
    EXPECT_LT(rss() - before, 32 * 1024) << "kB taken for six announced frames";
}

// Many times over: a client takes a lock and is gone at once. None of the locks stays.
TEST_F(Limits, LockServerRacingADisconnectLeavesNoLockBehind)
{
    setIdleMs(300);
    auto obj = create();
    ASSERT_TRUE(obj);
    pid_t pid = serverPid(obj.get());
    for (int i = 0; i < 300; ++i) {
        RawClient raw(testServerSocket());
        ASSERT_TRUE(raw.connected());
        ULONGLONG factory = 0;
        ASSERT_NE(rawCreate(raw, &factory), 0u);
        auto lock =
            raw.frame(protocol::Kind::LockServer, factory, IID_IClassFactory, 0, bytes(BOOL(TRUE)));
        ASSERT_TRUE(telvane::com::rpc::sendAll(raw.fd(), lock.data(), lock.size()));
        if (i % 3 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(i % 50));
        ::shutdown(raw.fd(), SHUT_RDWR);
    }
    obj = nullptr;
    EXPECT_GE(waitGone(pid, 4000), 0) << "a lock of a client that left keeps the server";
}

TEST_F(Limits, ACallOfAClientThatIsKilledIsToldToStop)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    Client sleeper({"sleep", "30000"});
    std::string line = sleeper.readLine();
    ASSERT_FALSE(line.empty());
    LONG objects = 0;
    serverPid(obj.get(), &objects);
    ASSERT_EQ(objects, 2);
    // Well into its call.
    std::this_thread::sleep_for(milliseconds(100));
    sleeper.kill9();
    auto killed = Clock::now();
    for (int i = 0; i < 300 && objects != 1; ++i) {
        std::this_thread::sleep_for(milliseconds(10));
        serverPid(obj.get(), &objects);
    }
    EXPECT_EQ(objects, 1) << "the call and its object outlived the client";
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - killed).count(), 2000);
}

} // namespace
