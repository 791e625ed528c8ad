// When the server ends: only after a full idle time with nothing alive, and never
// with its class objects left suspended while it keeps running.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "com/ExeModule.h"

namespace {

using telvane::com::IdleExit;
using telvane::com::IdleExitOps;

struct Recorder {
    std::atomic<LONG> live{0};
    std::atomic<int> suspends{0};
    std::atomic<int> resumes{0};
    std::atomic<int> refusals{0}; // shutdown attempts to refuse, as when an activation is in flight

    IdleExitOps ops()
    {
        return {.liveCount = [this] { return live.load(); },
                .suspend = [this] { ++suspends; },
                .beginShutdown = [this] { return refusals-- <= 0; },
                .resume = [this] { ++resumes; }};
    }
};

TEST(IdleExitTest, EndsAfterAnIdleTimeWithNothingAlive)
{
    Recorder r;
    IdleExit lifetime(20, r.ops());
    auto start = std::chrono::steady_clock::now();
    lifetime.runUntilIdle();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(r.suspends, 1);
    EXPECT_EQ(r.resumes, 0);
}

TEST(IdleExitTest, ActivationDuringSuspensionResumesAndKeepsServing)
{
    Recorder r;
    r.refusals = 1;
    IdleExit lifetime(20, r.ops());
    lifetime.runUntilIdle();
    EXPECT_EQ(r.suspends, 2);
    EXPECT_EQ(r.resumes, 1); // served resumed, not suspended, until the next idle time
}

TEST(IdleExitTest, LiveObjectsAndActivityKeepItRunning)
{
    Recorder r;
    r.live = 1;
    IdleExit lifetime(300, r.ops());
    std::atomic<bool> done{false};
    std::thread server([&] {
        lifetime.runUntilIdle();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    r.live = 0;
    lifetime.signal();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lifetime.signal(); // each activation starts the wait again
    }
    EXPECT_FALSE(done);
    server.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(r.suspends, 1);
}

// The idle-time setting takes a whole number of milliseconds or nothing.
TEST(IdleExitTest, IdleTimeSettingIsAWholeNumberOrIgnored)
{
    struct Case {
        const char *text;
        DWORD ms;
    } cases[] = {{nullptr, 5000},      {"", 5000},        {"300", 300},         {"1", 1},
                 {"3600000", 3600000}, {"0", 5000},       {"-1", 5000},         {"12abc", 5000},
                 {" 300", 5000},       {"3600001", 5000}, {"99999999999", 5000}};
    for (const Case &c : cases)
        EXPECT_EQ(c.ms, telvane::com::serverIdleMsSetting(c.text, 5000))
            << (c.text ? c.text : "null");
}

} // namespace
