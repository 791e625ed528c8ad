// The logger server as its clients meet it: a process of its own, started by the
// first activation, shared by every client process, gone a few seconds after the
// last release.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "RegistrySnapshot.h"
#include "ServerProcesses.h"
#include "TestEnv.h"
#include "IMsgLogger.h"
#include "com/OneWayCalls.h"
#include "DebugLogClient.h"
#include "SysInfo.h"
#include "VersionInfo.h"
#include "process/Process.h"
#include "registry/Registry.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;
using telvane::test::binDir;
using telvane::test::makeTempDir;
using telvane::test::readFile;
using Clock = std::chrono::steady_clock;

namespace {

std::string serverPath()
{
    return telvane::test::serverPath("VarnMsgLogger");
}

// Our own server processes: its executable, started under this test's runtime folder.
std::vector<pid_t> serverPids()
{
    return telvane::test::serverPids("VarnMsgLogger");
}

bool waitForNoServer(std::chrono::seconds limit)
{
    return telvane::test::waitForNoServer("VarnMsgLogger", limit);
}

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(telvane::test::registerBinary("VarnMsgLogger"));
        ASSERT_TRUE(telvane::test::registerBinary("libVarnMsgLoggerPS.so"));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    ComPtr<IMsgLogger2> create()
    {
        ComPtr<IMsgLogger2> logger;
        EXPECT_EQ(CoCreateInstance(CLSID_CoMsgLogger, nullptr, CLSCTX_LOCAL_SERVER, IID_IMsgLogger2,
                                   logger.putVoid()),
                  S_OK);
        return logger;
    }
    ULONG open(IMsgLogger2 *logger, const std::string &path)
    {
        ULONG id = 0;
        EXPECT_EQ(logger->Open(Bstr(path), &id), S_OK);
        return id;
    }

    std::string dir = makeTempDir("server");
};

TEST_F(ServerProcessTest, CallsCrossTheProcessBoundaryIntact)
{
    auto a = create();
    ASSERT_TRUE(a);
    ULONG value = 42;
    EXPECT_EQ(a->Connect(0), E_FAIL);
    EXPECT_EQ(a->GetLogId(&value), E_FAIL);
    EXPECT_EQ(value, 42u); // left alone, as in process
    ULONG id = 42;
    EXPECT_EQ(a->OpenMode(Bstr(dir + "/x.log"), Bstr("r"), &id), E_FAIL);
    EXPECT_EQ(id, 0u);
    id = open(a.get(), dir + "/x.log");
    EXPECT_EQ(a->LogMessage(Bstr("")), E_UNEXPECTED);
    EXPECT_EQ(a->LogFormattedMessage(Bstr("%s\nnext")), S_OK);
    Bstr name;
    ASSERT_EQ(a->GetLogFileName(name.put()), S_OK);
    EXPECT_EQ(name.utf8(), dir + "/x.log");
    std::string text = readFile(dir + "/x.log");
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"([0-9A-F]{8} - Time: [0-9/ :]+\r\n%s\r\nnext)")))
        << text;
}

TEST_F(ServerProcessTest, ClientProcessesShareOneLogById)
{
    const std::string path = dir + "/shared.log";
    CDebugLogClient main(LogClientVariant::Full);
    ULONG id = 0;
    ASSERT_TRUE(main.Open(path, &id));
    ASSERT_NE(id, 0u);
    main.SetSingleLineMode(true);
    main.SetUseFormattedMessage(true);

    constexpr int kThreads = 8, kEntries = 500, kMainEntries = 200;
    const std::string helper = binDir() + "/LogClientHelper";
    std::vector<std::thread> clients;
    std::vector<int> codes(2, -1);
    for (int p = 0; p < 2; ++p)
        clients.emplace_back([&, p] {
            codes[p] = telvane::test::runProgram(
                {helper, std::to_string(id), "full", std::to_string(kThreads),
                 std::to_string(kEntries), "P" + std::to_string(p)});
        });
    for (int i = 0; i < kMainEntries; ++i)
        main.AppendText("M").AppendInt(0).AppendInt(i).EndEntry(kLogFlush);
    for (auto &c : clients)
        c.join();
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(telvane::test::runProgram({helper, std::to_string(id), "basic", "1", "1", "B"}), 0);

    std::string text = readFile(path);
    // The start header comes first, as one block.
    const std::string exeDir =
        std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
    ASSERT_EQ(
        text.rfind("Product: " + exeDir + "\r\nFile version: 2.5.0.1, Product version: 2.5\r\n", 0),
        0u)
        << text.substr(0, 200);
    EXPECT_NE(text.find("\r\nOperating System: " + GetOsProductName() +
                        "\r\nVersion: " + GetOsVersionText() + "\r\nCPU: " + GetCpuDescription() +
                        "\tRAM: " + GetPhysicalMemoryText() + "\r\n\r\n"),
              std::string::npos);
    std::size_t body = text.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    std::istringstream lines(text.substr(body + 4));
    const std::regex entry(
        R"(^[0-9A-F]{8} - \d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{2,3} (P0|P1|M) (\d+) (\d+) (\d+)? ?$)");
    std::map<std::pair<std::string, int>, int> next;
    // Entries of one process land in the order it sent them.
    std::map<std::string, int> place;
    int count = 0;
    std::vector<std::string> rest;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r') << line;
        line.pop_back();
        std::smatch m;
        if (!std::regex_match(line, m, entry)) {
            rest.push_back(line);
            continue;
        }
        int &expected = next[{m[1].str(), std::stoi(m[2].str())}];
        EXPECT_EQ(std::stoi(m[3].str()), expected) << line;
        ++expected;
        if (m[4].matched) {
            int &p = place[m[1].str()];
            EXPECT_EQ(std::stoi(m[4].str()), p) << line;
            ++p;
        }
        ++count;
    }
    EXPECT_EQ(count, 2 * kThreads * kEntries + kMainEntries);
    // The basic client's entry: server line, its time line, an empty line, server line, text, two
    // empty lines.
    ASSERT_EQ(rest.size(), 7u);
    EXPECT_TRUE(std::regex_match(rest[0], std::regex(R"([0-9A-F]{8} - Time: .*)")));
    EXPECT_TRUE(std::regex_match(rest[1], std::regex(R"([0-9A-F]{8} - Time: .*)")));
    EXPECT_EQ(rest[2], "");
    EXPECT_EQ(rest[4], "B 0 0 0 ");
    EXPECT_EQ(rest[5], "");
    EXPECT_EQ(rest[6], "");
}

// Entries go one way; a call that waits for its answer finds every entry sent before it
// written, so a writer killed after such a call has lost none of them.
TEST_F(ServerProcessTest, AKilledWriterLosesNoEntrySentBeforeACallReturned)
{
    const std::string path = dir + "/killed.log";
    auto owner = create();
    ASSERT_TRUE(owner);
    ULONG id = open(owner.get(), path);
    const std::string synced = dir + "/synced";
    constexpr int kThreads = 4, kEntries = 2000;
    telvane::process::Child writer =
        telvane::process::Command({binDir() + "/LogClientHelper", std::to_string(id), "full",
                                   std::to_string(kThreads), std::to_string(kEntries), "K", synced})
            .start();
    ASSERT_TRUE(writer);
    auto end = Clock::now() + std::chrono::seconds(30);
    while (access(synced.c_str(), F_OK) != 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    writer.kill(SIGKILL);
    writer.wait();
    ASSERT_EQ(access(synced.c_str(), F_OK), 0);
    std::string text = readFile(path);
    std::size_t lines = 0;
    for (std::size_t at = text.find(" K "); at != std::string::npos; at = text.find(" K ", at + 1))
        ++lines;
    EXPECT_EQ(lines, std::size_t(kThreads * kEntries));
}

// A logger killed while two processes write into it with eight threads each: every thread
// sees its entries refused within a bounded number of entries, and each entry after that is
// refused at once instead of waiting for a server that will never read it. A call on the
// same connection fails as well.
TEST_F(ServerProcessTest, WritersGoOnWhenTheLoggerIsKilledUnderThem)
{
    auto owner = create();
    ASSERT_TRUE(owner);
    ULONG id = open(owner.get(), dir + "/killed-server.log");
    std::vector<pid_t> servers = serverPids();
    ASSERT_EQ(servers.size(), 1u);
    constexpr int kThreads = 8, kAfter = 20000;
    std::vector<std::string> outputs(2);
    std::vector<int> codes(2, -1);
    std::vector<std::thread> writers;
    // On every way out the writers are told the logger is gone and joined; one that does
    // not end by itself is killed at the deadline and named in a failure.
    struct Joined {
        std::vector<std::thread> &threads;
        std::string gone;
        ~Joined()
        {
            std::ofstream(gone) << "gone\n";
            for (auto &t : threads)
                if (t.joinable())
                    t.join();
        }
    } joined{writers, dir + "/gone"};
    for (int p = 0; p < 2; ++p)
        writers.emplace_back([&, p] {
            codes[p] = telvane::test::runProgram(
                {binDir() + "/LogClientHelper", std::to_string(id), "until-gone",
                 std::to_string(kThreads), std::to_string(kAfter), "W" + std::to_string(p), dir},
                &outputs[p], nullptr, std::chrono::seconds(30));
        });
    auto end = Clock::now() + std::chrono::seconds(30);
    while ((access((dir + "/W0.writing").c_str(), F_OK) != 0 ||
            access((dir + "/W1.writing").c_str(), F_OK) != 0) &&
           Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(kill(servers[0], SIGKILL), 0);
    ASSERT_TRUE(waitForNoServer(std::chrono::seconds(10)));
    std::ofstream(dir + "/gone") << "gone\n";
    for (auto &w : writers)
        w.join();

    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(codes[p], 0) << "writer " << p << " wrote on without a refusal";
        std::istringstream counts(outputs[p]);
        int accepted = -1, refused = -1, acceptedAfterRefusal = -1;
        counts >> accepted >> refused >> acceptedAfterRefusal;
        EXPECT_GE(accepted, 100 * kThreads) << p;
        EXPECT_EQ(refused, kThreads * kAfter) << p;
        EXPECT_EQ(acceptedAfterRefusal, 0) << p;
    }
    ULONG logId = 0;
    EXPECT_EQ(owner->GetLogId(&logId), RPC_E_DISCONNECTED);
    EXPECT_EQ(owner->LogFormattedMessage(Bstr("x")), RPC_E_DISCONNECTED);
    {
        telvane::com::OneWayCalls oneWay;
        EXPECT_EQ(owner->LogFormattedMessage(Bstr("x")), RPC_E_DISCONNECTED);
    }
}

// The size rule holds entry by entry when entries come one way, many to a receive.
TEST_F(ServerProcessTest, OneWayEntriesKeepTheSizeRuleAtTheCrossingEntry)
{
    const std::string path = dir + "/size.log";
    auto a = create();
    ASSERT_TRUE(a);
    open(a.get(), path);
    const std::string kilobyte = std::string(1023, 'x') + "\n";
    {
        telvane::com::OneWayCalls oneWay;
        for (int i = 0; i < 1024; ++i)
            EXPECT_EQ(a->LogFormattedMessage(Bstr(kilobyte)), S_OK);
    }
    ULONG logId = 0;
    ASSERT_EQ(a->GetLogId(&logId), S_OK);
    // Exactly 1 MiB counted: equal is not over.
    EXPECT_EQ(std::filesystem::file_size(path), 1024u * 1025u);
    {
        telvane::com::OneWayCalls oneWay;
        a->LogFormattedMessage(Bstr("y")); // crosses: the file starts again without it
        a->LogFormattedMessage(Bstr("after\n"));
    }
    ASSERT_EQ(a->GetLogId(&logId), S_OK);
    EXPECT_EQ(readFile(path), "after\r\n");
}

TEST_F(ServerProcessTest, ServerLivesFromFirstActivationUntilIdle)
{
    ASSERT_TRUE(
        waitForNoServer(std::chrono::seconds(15))); // one left by an earlier test of this process
    // A short idle time of the test setting: the runtime's own tests check the real 5 s.
    constexpr int kIdleMs = 2000;
    setenv("TELVANE_SERVER_IDLE_MS", std::to_string(kIdleMs).c_str(), 1);
    auto a = create();
    ASSERT_TRUE(a);
    std::vector<pid_t> first = serverPids();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(open(a.get(), dir + "/1.log"), 1u);
    auto b = create();
    EXPECT_EQ(open(b.get(), dir + "/2.log"), 2u);
    a = nullptr;
    b = nullptr;

    // A new object within the idle time keeps the process and its ids.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs / 4));
    auto c = create();
    EXPECT_EQ(serverPids(), first);
    EXPECT_EQ(open(c.get(), dir + "/1.log"), 3u);
    c = nullptr;

    auto released = Clock::now();
    ASSERT_TRUE(waitForNoServer(std::chrono::seconds(15)));
    auto lived =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count();
    EXPECT_GE(lived, kIdleMs);
    EXPECT_LE(lived, kIdleMs + 4000);

    // A fresh server counts from 1 again.
    auto d = create();
    EXPECT_EQ(open(d.get(), dir + "/1.log"), 1u);
    EXPECT_NE(serverPids(), first);
}

std::set<std::string> classesRoot()
{
    return telvane::test::registrySnapshot(HKEY_CLASSES_ROOT);
}

TEST_F(ServerProcessTest, VersionOfTheRegisteredServer)
{
    CVersionInfo server;
    ASSERT_TRUE(server.LoadFromClsid(CLSID_CoMsgLogger));
    EXPECT_EQ(server.GetProductName(), "VarnMsgLogger Module");
    EXPECT_FALSE(server.GetFileVersion().empty());
    EXPECT_EQ(server.GetFixedFileInfo().dwFileType, VFT_APP);
}

// A store that cannot be used: -RegServer names it once on standard error and fails.
TEST(ServerRegistrationTest, RegServerNamesAnUnusableStore)
{
    const std::string store = makeTempDir("bad-store") + "/registry.db";
    telvane::test::writeFile(store, std::string(4096, 'G'));
    ASSERT_EQ(chmod(store.c_str(), 0600), 0);
    const std::string saved = std::getenv("TELVANE_REGISTRY");
    setenv("TELVANE_REGISTRY", store.c_str(), 1);
    std::string err;
    const int code = telvane::test::runProgram({serverPath(), "-RegServer"}, nullptr, &err);
    setenv("TELVANE_REGISTRY", saved.c_str(), 1);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "VarnMsgLogger: The registry store " + store +
                       " cannot be used: it is not a registry store, or it is damaged.\n");
    EXPECT_EQ(readFile(store), std::string(4096, 'G'));
}

TEST(ServerRegistrationTest, SwitchesWriteAndRemoveExactlyTheServersKeys)
{
    const std::string exe = serverPath();
    const std::string folder = std::filesystem::path(exe).parent_path().string();
    const std::string clsid = "CLSID\\{6FCBB691-540D-4F15-A439-B594BF6792C3}";
    const std::string lib = "TypeLib\\{BABEBE91-275F-4379-8223-504ADC1C7527}";
    const std::string app = "{BABEBE91-275F-4379-8223-504ADC1C7527}";
    telvane::test::runProgram(
        {exe, "-UnregServer"}); // in case an earlier test of this process registered it
    std::set<std::string> before = classesRoot();
    ASSERT_EQ(telvane::test::runProgram({exe, "/REGSERVER"}), 0);
    std::set<std::string> after = classesRoot();
    std::set<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(added, added.end()));
    std::set<std::string> expected = {
        "CLSID",
        clsid,
        clsid + "|=CoMsgLogger Object",
        clsid + "|AppID=" + app,
        clsid + "\\ProgID",
        clsid + "\\ProgID|=VarnMsgLogger.CoMsgLogger.2",
        clsid + "\\VersionIndependentProgID",
        clsid + "\\VersionIndependentProgID|=VarnMsgLogger.CoMsgLogger",
        clsid + "\\Programmable",
        clsid + "\\LocalServer32",
        clsid + "\\LocalServer32|=" + exe,
        clsid + "\\TypeLib",
        clsid + "\\TypeLib|=" + app,
        "VarnMsgLogger.CoMsgLogger.2",
        "VarnMsgLogger.CoMsgLogger.2|=CoMsgLogger Object",
        "VarnMsgLogger.CoMsgLogger.2\\CLSID",
        "VarnMsgLogger.CoMsgLogger.2\\CLSID|={6FCBB691-540D-4F15-A439-B594BF6792C3}",
        "VarnMsgLogger.CoMsgLogger",
        "VarnMsgLogger.CoMsgLogger|=CoMsgLogger Object",
        "VarnMsgLogger.CoMsgLogger\\CLSID",
        "VarnMsgLogger.CoMsgLogger\\CLSID|={6FCBB691-540D-4F15-A439-B594BF6792C3}",
        "VarnMsgLogger.CoMsgLogger\\CurVer",
        "VarnMsgLogger.CoMsgLogger\\CurVer|=VarnMsgLogger.CoMsgLogger.2",
        "AppID",
        "AppID\\" + app,
        "AppID\\" + app + "|=VarnMsgLogger",
        "AppID\\VarnMsgLogger",
        "AppID\\VarnMsgLogger|AppID=" + app,
        "TypeLib",
        lib,
        lib + "\\1.0",
        lib + "\\1.0|=VarnMsgLogger 1.0 Type Library",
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
    EXPECT_EQ(added, expected);

    ASSERT_EQ(telvane::test::runProgram({exe, "-unregserver"}), 0);
    std::set<std::string> removed = classesRoot();
    std::set<std::string> left;
    std::set_difference(removed.begin(), removed.end(), before.begin(), before.end(),
                        std::inserter(left, left.end()));
    // Only empty parent folders may stay.
    for (const auto &k : left)
        EXPECT_TRUE(k == "CLSID" || k == "AppID" || k == "TypeLib") << k;
}

} // namespace
