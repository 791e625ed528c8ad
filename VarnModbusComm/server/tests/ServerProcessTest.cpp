// The server process as its clients meet it: started on demand, shared by client
// processes (and their ports), gone a few seconds after the last release, untroubled by
// a client that dies, and registered by its own switches.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "RegistrySnapshot.h"
#include "ServerTestSupport.h"
#include "VersionInfo.h"
#include "registry/Registry.h"

using namespace modbus_server_test;
using telvane::com::Bstr;

extern char **environ;

namespace {

// A client process of our own (ModbusClientHelper), killed if still running at the end.
class ClientProcess {
public:
    explicit ClientProcess(std::vector<std::string> args)
    {
        args.insert(args.begin(), telvane::test::binDir() + "/ModbusClientHelper");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~ClientProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            wait();
        }
    }
    bool started() const { return m_pid > 0; }
    void killNow() { kill(m_pid, SIGKILL); }
    // The exit status, or -1 for a signal.
    int wait()
    {
        int status = 0;
        if (m_pid <= 0 || waitpid(m_pid, &status, 0) < 0)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
};

bool waitFor(const std::function<bool()> &condition, std::chrono::seconds limit)
{
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class ServerProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(registerBinaries());
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }

    void SetUp() override
    {
        sim = std::make_unique<telvane::sim::ModbusSimulator>(lineConfig(100 * 1024));
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        port = static_cast<USHORT>(sim->comNumber());
    }
    void TearDown() override { sim->stop(); }

    std::unique_ptr<telvane::sim::ModbusSimulator> sim;
    USHORT port = 0;
    std::string dir = telvane::test::makeTempDir("process");
};

TEST_F(ServerProcessTest, StartsOnDemandAndEndsAfterTheIdleTime)
{
    ASSERT_TRUE(waitForNoServer(std::chrono::seconds(15))); // left by an earlier test
    // A short idle time of the test setting: the runtime's own tests check the real 5 s.
    constexpr int kIdleMs = 2000;
    setenv("TELVANE_SERVER_IDLE_MS", std::to_string(kIdleMs).c_str(), 1);
    auto a = createComm();
    ASSERT_TRUE(a);
    std::vector<pid_t> first = serverPids();
    ASSERT_EQ(1u, first.size());
    ASSERT_EQ(S_OK, a->OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_RTU));
    a = nullptr;
    EXPECT_TRUE(waitForPortFree(port, std::chrono::seconds(5)));

    // A new object within the idle time is served by the same process.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs / 4));
    auto b = createComm();
    EXPECT_EQ(first, serverPids());
    b = nullptr;

    auto released = Clock::now();
    ASSERT_TRUE(waitForNoServer(std::chrono::seconds(15)));
    auto lived =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count();
    // The idle time, then the pause before the process ends.
    EXPECT_GE(lived, kIdleMs);
    EXPECT_LE(lived, kIdleMs + 4000);

    auto c = createComm();
    ASSERT_TRUE(c);
    EXPECT_NE(first, serverPids());
}

TEST_F(ServerProcessTest, ClientProcessesShareOnePortConnection)
{
    auto mine = createComm();
    ASSERT_EQ(S_OK, mine->OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_RTU));
    const std::string ready = dir + "/ready", release = dir + "/release";
    // The other process asks for 9600 7E2: it shares the open connection, settings and all.
    ClientProcess other({"hold", std::to_string(port), ready, release});
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(
        waitFor([&] { return access(ready.c_str(), F_OK) == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ("28\n", telvane::test::readFile(ready));

    // Our Close leaves the port open for the other process.
    ASSERT_EQ(S_OK, mine->Close());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(portIsFree(port));
    telvane::test::writeFile(release, "");
    EXPECT_EQ(0, other.wait());
    // Its last reference gone, the port is closed.
    EXPECT_TRUE(waitForPortFree(port, std::chrono::seconds(5)));
}

TEST_F(ServerProcessTest, ClientKilledDuringATransferLeavesTheServerServing)
{
    auto probe = createComm(); // keeps the process between the two clients
    std::vector<pid_t> server = serverPids();
    ASSERT_EQ(1u, server.size());
    {
        ClientProcess client({"transfer", std::to_string(port), dir + "/partial.bin"});
        ASSERT_TRUE(client.started());
        // Killed once packets of the file are on the line.
        ASSERT_TRUE(waitFor(
            [&] {
                auto log = sim->requestLog();
                return std::count_if(log.begin(), log.end(),
                                     [](const auto &r) { return r.function == 65; }) > 20;
            },
            std::chrono::seconds(20)));
        client.killNow();
        EXPECT_EQ(-1, client.wait());
    }
    // The transfer stops at its next block and its object lets go of the port.
    EXPECT_TRUE(waitForPortFree(port, std::chrono::seconds(3)));
    auto blocks = [&] {
        auto log = sim->requestLog();
        return std::count_if(log.begin(), log.end(),
                             [](const auto &r) { return r.function == 65; });
    };
    auto stoppedAt = blocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stoppedAt, blocks());
    EXPECT_NE(0, access((dir + "/partial.bin").c_str(), F_OK)) << "a file written for nobody";
    // The next client is served on the same port, by the same process.
    auto next = createComm();
    ASSERT_EQ(S_OK, next->OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_RTU));
    USHORT id = 0;
    ASSERT_EQ(S_OK, next->ReadUShort(1, 49996, &id));
    EXPECT_EQ(28, id);
    EXPECT_EQ(server, serverPids());
    next = nullptr;
    EXPECT_TRUE(waitForPortFree(port, std::chrono::seconds(5)));
}

// The About box reads the version of the file registered for the class.
TEST_F(ServerProcessTest, RegisteredServerCarriesItsVersion)
{
    CVersionInfo server;
    ASSERT_TRUE(server.LoadFromClsid(CLSID_CoModbusComm));
    EXPECT_EQ("VarnModbusComm Module", server.GetProductName());
    EXPECT_FALSE(server.GetFileVersion().empty());
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), server.GetFixedFileInfo().dwFileType);
}

std::set<std::string> classesRoot()
{
    return telvane::test::registrySnapshot(HKEY_CLASSES_ROOT);
}

TEST(ServerRegistrationTest, SwitchesWriteAndRemoveTheServersKeys)
{
    const std::string exe = serverPath();
    const std::string folder = std::filesystem::path(exe).parent_path().string();
    const std::string guid = "{A8E30EA9-502B-4F75-9920-B3F913C65E2A}";
    const std::string clsid = "CLSID\\" + guid;
    const std::string app = "{960E51E5-7FB0-4E8F-9429-A776DE58F867}";
    const std::string lib = "TypeLib\\" + app;
    const std::string v = "VarnModbusComm.ModbusComm";
    telvane::test::runProgram({exe, "-UnregServer"}); // registered by the other tests
    std::set<std::string> before = classesRoot();
    // Any case, after "/" or "-".
    ASSERT_EQ(0, telvane::test::runProgram({exe, "/rEgSeRvEr"}));
    std::set<std::string> after = classesRoot();
    std::set<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(added, added.end()));
    std::set<std::string> expected = {
        "CLSID",
        clsid,
        clsid + "|=CoModbusComm Object",
        clsid + "|AppID=" + app,
        clsid + "\\ProgID",
        clsid + "\\ProgID|=" + v + ".1",
        clsid + "\\VersionIndependentProgID",
        clsid + "\\VersionIndependentProgID|=" + v,
        clsid + "\\Programmable",
        clsid + "\\LocalServer32",
        clsid + "\\LocalServer32|=" + exe,
        clsid + "\\LocalServer32|ThreadingModel=both",
        clsid + "\\TypeLib",
        clsid + "\\TypeLib|=" + app,
        v + ".1",
        v + ".1|=CoModbusComm Object",
        v + ".1\\CLSID",
        v + ".1\\CLSID|=" + guid,
        v,
        v + "|=CoModbusComm Object",
        v + "\\CLSID",
        v + "\\CLSID|=" + guid,
        v + "\\CurVer",
        v + "\\CurVer|=" + v + ".1",
        "AppID",
        "AppID\\" + app,
        "AppID\\" + app + "|=VarnModbusComm",
        "AppID\\VarnModbusComm",
        "AppID\\VarnModbusComm|AppID=" + app,
        "TypeLib",
        lib,
        lib + "\\1.0",
        lib + "\\1.0|=VarnModbusComm 1.0 Type Library",
        lib + "\\1.0\\0",
        lib + "\\1.0\\0\\linux",
        lib + "\\1.0\\0\\linux|=" + exe,
        lib + "\\1.0\\FLAGS",
        lib + "\\1.0\\FLAGS|=0",
        lib + "\\1.0\\HELPDIR",
        lib + "\\1.0\\HELPDIR|=" + folder,
    };
    for (const auto &k : before)
        expected.erase(k); // parents that were there already
    EXPECT_EQ(expected, added);

    ASSERT_EQ(0, telvane::test::runProgram({exe, "-UNREGSERVER"}));
    std::set<std::string> removed = classesRoot();
    std::set<std::string> left;
    std::set_difference(removed.begin(), removed.end(), before.begin(), before.end(),
                        std::inserter(left, left.end()));
    // Only the shared parent keys may stay.
    for (const auto &k : left)
        EXPECT_TRUE(k == "CLSID" || k == "AppID" || k == "TypeLib") << k;
}

} // namespace
