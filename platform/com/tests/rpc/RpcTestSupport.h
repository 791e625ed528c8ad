#pragma once
// What the transport's tests share: registering the test server and its
// proxy/stub library, creating objects, and watching and driving processes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "com/tests/rpc/RpcTestInterfaces.h"
#include "TestEnv.h"

namespace rpctest {

using telvane::com::ComPtr;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The idle time the test server gets unless a test sets its own.
constexpr int kTestIdleMs = 1000;

inline void setIdleMs(int ms)
{
    setenv("TELVANE_SERVER_IDLE_MS", std::to_string(ms).c_str(), 1);
}

// A runtime folder of its own for each test, so no server of an earlier test answers.
inline void useFreshRuntimeDir()
{
    static int n = 0;
    std::string dir = telvane::test::testDir() + "/run-" + std::to_string(++n);
    setenv("TELVANE_RUNTIME_DIR", dir.c_str(), 1);
}

class RpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setIdleMs(kTestIdleMs);
        useFreshRuntimeDir();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_TRUE(telvane::test::registerBinary("rpc_test_server"));
        ASSERT_TRUE(telvane::test::registerBinary("librpc_test_ps.so"));
    }
    void TearDown() override { CoUninitialize(); }
};

template <class I = IRpcTest> ComPtr<I> create(HRESULT *result = nullptr)
{
    ComPtr<I> obj;
    HRESULT hr =
        CoCreateInstance(CLSID_CoRpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(obj.put()));
    if (result)
        *result = hr;
    return obj;
}

inline pid_t serverPid(IRpcTest *obj, LONG *objects = nullptr)
{
    ULONG pid = 0;
    LONG n = 0;
    if (obj->GetServerInfo(&pid, &n) != S_OK)
        return 0;
    if (objects)
        *objects = n;
    return pid_t(pid);
}

// Ended, or a zombie that nobody has reaped yet.
inline bool processGone(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

// Milliseconds until `pid` has gone, or -1 after `limitMs`.
inline int waitGone(pid_t pid, int limitMs)
{
    auto start = Clock::now();
    while (!processGone(pid)) {
        auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        if (ms > limitMs)
            return -1;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return int(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

// The second client process, with its standard output on a pipe.
class Client {
public:
    explicit Client(std::vector<std::string> args)
    {
        args.insert(args.begin(), telvane::test::binDir() + "/rpc_test_client");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Client()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    pid_t pid() const { return pid_; }

    // One line of its output ("" after `limitMs`).
    std::string readLine(int limitMs = 20000)
    {
        std::string line;
        auto deadline = Clock::now() + milliseconds(limitMs);
        while (Clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char c;
            if (read(out_, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line.push_back(c);
        }
        return line;
    }

    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void kill9()
    {
        kill(pid_, SIGKILL);
        wait();
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    bool waited_ = false;
};

} // namespace rpctest
