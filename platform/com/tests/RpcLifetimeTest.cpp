// How long a local server lives: its idle exit, activations near the end, and
// clients or servers that die.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "com/OneWayCalls.h"
#include "com/rpc/ShmRing.h"
#include "com/tests/rpc/RpcTestSupport.h"

namespace {

using namespace rpctest;

using Lifetime = RpcTest;

// The class object of a server and that server's process; the instance that showed the
// process is released again, so only the class object is held.
void holdClassObject(ComPtr<IClassFactory> &factory, pid_t &pid)
{
    // The ASSERTs here return from this helper only, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(CoGetClassObject(CLSID_CoRpcTest, CLSCTX_LOCAL_SERVER, nullptr,
                               IID_PPV_ARGS(factory.put())),
              S_OK);
    ComPtr<IRpcTest> obj;
    ASSERT_EQ(factory->CreateInstance(nullptr, IRpcTest::iid, obj.putVoid()), S_OK);
    pid = serverPid(obj.get());
}

TEST_F(Lifetime, TheServerEndsAnIdleTimeAfterTheLastReleaseNotBefore)
{
    // With a 1500 ms idle time the server must still run 1000 ms after the release and be gone
    // within 4000 ms more. A negative waitGone result means it outlived the wait.
    setIdleMs(1500);
    auto obj = create();
    ASSERT_TRUE(obj);
    pid_t pid = serverPid(obj.get());
    ASSERT_GT(pid, 0);
    obj = nullptr;
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_FALSE(processGone(pid)) << "ended before its idle time";
    int ms = waitGone(pid, 4000);
    EXPECT_GE(ms, 0) << "still running long after its idle time";
}

// The real idle time of the components, once without the test setting.
TEST_F(Lifetime, TheDefaultIdleTimeIsFiveSeconds)
{
    // Without the variable the default applies. The server is alive at 4300 ms, gone within 3500
    // ms more, and ends at least 5000 ms after the release.
    unsetenv("TELVANE_SERVER_IDLE_MS");
    auto obj = create();
    ASSERT_TRUE(obj);
    pid_t pid = serverPid(obj.get());
    ASSERT_GT(pid, 0);
    obj = nullptr;
    auto released = Clock::now();
    std::this_thread::sleep_for(milliseconds(4300));
    EXPECT_FALSE(processGone(pid));
    ASSERT_GE(waitGone(pid, 3500), 0);
    auto lived = std::chrono::duration_cast<milliseconds>(Clock::now() - released).count();
    EXPECT_GE(lived, 5000);
}

TEST_F(Lifetime, ActivationsAroundTheEndOfTheIdleTimeAllSucceed)
{
    setIdleMs(300);
    // The offsets straddle the 300 ms idle time: 250 and 290 before it, 300 at it, 310 to 360
    // after. Each activation must succeed whether it reaches the ending server or a new one.
    for (int offset : {250, 290, 300, 310, 330, 360}) {
        auto obj = create();
        ASSERT_TRUE(obj);
        obj = nullptr;
        std::this_thread::sleep_for(milliseconds(offset));
        HRESULT hr = E_FAIL;
        obj = create(&hr);
        ASSERT_EQ(hr, S_OK) << "activation " << offset << " ms after the last release";
        EXPECT_EQ(obj->Ping(), S_OK);
    }
}

TEST_F(Lifetime, AnActivationBeforeTheEndKeepsTheSameServer)
{
    setIdleMs(1000);
    auto obj = create();
    ASSERT_TRUE(obj);
    pid_t pid = serverPid(obj.get());
    ASSERT_EQ(obj->SetShared(77), S_OK);
    obj = nullptr;
    // 800 ms is under the 1000 ms idle time, so the same process answers and still holds the
    // shared 77.
    std::this_thread::sleep_for(milliseconds(800));
    obj = create();
    ASSERT_TRUE(obj);
    EXPECT_EQ(serverPid(obj.get()), pid);
    LONG shared = 0;
    ASSERT_EQ(obj->GetShared(&shared), S_OK);
    EXPECT_EQ(shared, 77);
}

// A class object held across the server's end: its next instance comes from a fresh server.
TEST_F(Lifetime, AClassObjectOfAServerThatEndedCreatesInAFreshOne)
{
    setIdleMs(300);
    ComPtr<IClassFactory> factory;
    pid_t first = 0;
    ASSERT_NO_FATAL_FAILURE(holdClassObject(factory, first));
    ComPtr<IRpcTest> obj;
    // With only the class object held, the server still ends after 300 ms idle. The factory then
    // starts another process for its instance.
    ASSERT_GE(waitGone(first, 3000), 0) << "a class object alone keeps no server";
    ASSERT_EQ(factory->CreateInstance(nullptr, IRpcTest::iid, obj.putVoid()), S_OK);
    pid_t second = serverPid(obj.get());
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

TEST_F(Lifetime, ALockServerLockKeepsTheServerUntilItIsGivenBack)
{
    setIdleMs(300);
    ComPtr<IClassFactory> factory;
    pid_t pid = 0;
    ASSERT_NO_FATAL_FAILURE(holdClassObject(factory, pid));
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // 900 ms is three idle times of 300 ms. Only the lock keeps the process, and giving it back
    // lets it end.
    std::this_thread::sleep_for(milliseconds(900));
    EXPECT_FALSE(processGone(pid));
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_GE(waitGone(pid, 3000), 0);
}

TEST_F(Lifetime, AServerThatNoClientReachesEndsByItself)
{
    setIdleMs(300);
    std::string server = telvane::test::binDir() + "/rpc_test_server";
    auto start = Clock::now();
    // Run directly with -Embedding and reached by no client, the server exits with 0 in under 3000
    // ms.
    EXPECT_EQ(telvane::test::runProgram({server, "-Embedding"}), 0);
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count(), 3000);
}

TEST_F(Lifetime, AKilledClientsObjectsAreReleasedAndTheServerThenEnds)
{
    setIdleMs(500);
    // The holder process prints its server's pid and accounts for three objects; with ours the
    // server counts 4.
    Client holder({"hold", "3"});
    std::string line = holder.readLine();
    ASSERT_FALSE(line.empty());
    pid_t pid = pid_t(std::stoul(line));
    auto obj = create();
    ASSERT_TRUE(obj);
    ASSERT_EQ(serverPid(obj.get()), pid);
    LONG objects = 0;
    serverPid(obj.get(), &objects);
    EXPECT_EQ(objects, 4);
    holder.kill9();
    // Up to 200 polls 10 ms apart, about two seconds, until only our object is left.
    for (int i = 0; i < 200 && objects != 1; ++i) {
        std::this_thread::sleep_for(milliseconds(10));
        serverPid(obj.get(), &objects);
    }
    EXPECT_EQ(objects, 1);
    obj = nullptr;
    EXPECT_GE(waitGone(pid, 3000), 0);
}

TEST_F(Lifetime, AKilledClientsServerLockIsGivenBack)
{
    setIdleMs(300);
    Client locker({"lock"});
    std::string line = locker.readLine();
    ASSERT_FALSE(line.empty());
    pid_t pid = pid_t(std::stoul(line));
    // The locker process prints its server's pid. After its kill the lock is given back and the
    // server ends within 3000 ms.
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_FALSE(processGone(pid)) << "the lock keeps it";
    locker.kill9();
    EXPECT_GE(waitGone(pid, 3000), 0);
}

TEST_F(Lifetime, AServerKilledDuringACallGivesDisconnectedAndANewServerFollows)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    pid_t pid = serverPid(obj.get());
    ASSERT_GT(pid, 0);
    std::atomic<HRESULT> result{S_OK};
    std::atomic<long long> tookMs{-1};
    // The ten-second Sleep runs in its own thread. 300 ms later the server is killed, and the call
    // must return RPC_E_DISCONNECTED within two seconds of the kill.
    std::thread call([&] {
        auto start = Clock::now();
        result = obj->Sleep(10000);
        tookMs = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    });
    std::this_thread::sleep_for(milliseconds(300));
    auto killed = Clock::now();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    call.join();
    auto afterKill = std::chrono::duration_cast<milliseconds>(Clock::now() - killed).count();
    EXPECT_EQ(result, RPC_E_DISCONNECTED);
    EXPECT_LT(afterKill, 2000);
    // The proxy stays disconnected, but a new activation starts a server with another pid.
    EXPECT_EQ(obj->Ping(), RPC_E_DISCONNECTED);

    auto fresh = create();
    ASSERT_TRUE(fresh);
    pid_t second = serverPid(fresh.get());
    EXPECT_GT(second, 0);
    EXPECT_NE(second, pid);
}

// A server killed between calls: the one-way calls after it are accepted only until a
// send finds it gone (at once when it was waiting for requests, at the latest when its
// ring is full), and from then on every call, one way or not, fails at once.
TEST_F(Lifetime, AKilledServersConnectionFailsEveryCallAtOnce)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    pid_t pid = serverPid(obj.get());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_GE(waitGone(pid, 5000), 0);

    // A one-way call is some 40 bytes on the wire.
    constexpr int kMostAccepted = int(telvane::com::rpc::ShmRing::kCapacity / 32);
    // Dividing by 32, fewer bytes than one call takes, gives a bound above the number of calls the
    // ring can hold. Each call is made with a fresh OneWayCalls in scope, and the loop stops at
    // the first failure or once accepted passes that bound.
    int accepted = 0;
    HRESULT hr = S_OK;
    while (hr == S_OK && accepted <= kMostAccepted) {
        telvane::com::OneWayCalls oneWay;
        hr = obj->SetValue(accepted);
        if (hr == S_OK)
            ++accepted;
    }
    ASSERT_EQ(hr, RPC_E_DISCONNECTED) << "still accepted after " << accepted;
    EXPECT_LE(accepted, kMostAccepted);
    int refused = 0;
    // After the first failure all 10000 further one-way calls, and the ordinary Ping and GetValue
    // after them, give RPC_E_DISCONNECTED.
    for (int i = 0; i < 10000; ++i) {
        telvane::com::OneWayCalls oneWay;
        refused += obj->SetValue(i) == RPC_E_DISCONNECTED;
    }
    EXPECT_EQ(refused, 10000);
    EXPECT_EQ(obj->Ping(), RPC_E_DISCONNECTED);
    LONG value = 0;
    EXPECT_EQ(obj->GetValue(&value), RPC_E_DISCONNECTED);
}

} // namespace
