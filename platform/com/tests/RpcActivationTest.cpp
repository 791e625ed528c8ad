// Reaching local servers: starting them, one server for every client, and the
// failures of activation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "com/tests/rpc/RpcTestSupport.h"
#include "registry/Registry.h"

namespace {

using namespace rpctest;
using telvane::com::formatGuid;
using telvane::com::makeGuid;

using Activation = RpcTest;

constexpr CLSID kFakeClass = makeGuid("{3C1F6A70-8E0B-4D27-A9C4-5B7E2F10D3A6}");

// Creates HKCR\CLSID\{clsid} and sets the default value of its LocalServer32 subkey to the
// command. An ASSERT failing here returns from this helper only, so the calling test goes on.
void setLocalServer(const CLSID &clsid, const std::string &command)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, ("CLSID\\" + formatGuid(clsid)).c_str()),
              ERROR_SUCCESS);
    ASSERT_EQ(key.SetKeyValue("LocalServer32", command.c_str()), ERROR_SUCCESS);
}

// The cases alternate so that each switch changes the registration the one before left. The last
// one leaves the class registered, so create() below can start the server.
TEST_F(Activation, RegistrationSwitchesWorkAfterDashOrSlashInAnyCase)
{
    std::string server = telvane::test::binDir() + "/rpc_test_server";
    std::string key = "CLSID\\" + formatGuid(CLSID_CoRpcTest) + "\\LocalServer32";
    auto registered = [&] {
        CRegKey k;
        return k.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) == ERROR_SUCCESS;
    };
    struct Case {
        const char *option;
        bool registers;
    } cases[] = {{"-UnregServer", false},
                 {"/regserver", true},
                 {"/UNREGSERVER", false},
                 {"-rEgSeRvEr", true}};
    for (const auto &c : cases) {
        auto start = Clock::now();
        EXPECT_EQ(telvane::test::runProgram({server, c.option}), 0) << c.option;
        EXPECT_EQ(registered(), c.registers) << c.option;
        // Each run takes under two seconds, so a registration run does its work and exits instead
        // of staying to serve.
        EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count(), 2000)
            << c.option << " ends at once";
    }
    auto obj = create();
    ASSERT_TRUE(obj);
}

TEST_F(Activation, AClassThatIsNotRegisteredIsReported)
{
    ComPtr<IUnknown> obj;
    // With no LocalServer32 for the class the call gives REGDB_E_CLASSNOTREG and the out pointer
    // stays null.
    EXPECT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(obj.put())),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(obj);
}

TEST_F(Activation, AnObjectInAnotherProcessCannotBeAggregated)
{
    ComPtr<IUnknown> outer = create<IUnknown>();
    ASSERT_TRUE(outer);
    ComPtr<IUnknown> inner;
    EXPECT_EQ(CoCreateInstance(CLSID_CoRpcTest, outer.get(), CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               inner.putVoid()),
              CLASS_E_NOAGGREGATION);
    // The same refusal comes through the class object, so both activation paths give
    // CLASS_E_NOAGGREGATION for an outer unknown.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_CoRpcTest, CLSCTX_LOCAL_SERVER, nullptr,
                               IID_PPV_ARGS(factory.put())),
              S_OK);
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, inner.putVoid()),
              CLASS_E_NOAGGREGATION);
}

TEST_F(Activation, AServerThatDoesNotComeFailsWithExecFailure)
{
    // The start timeout is 500 ms. The missing file and /bin/true must fail within 400 ms, before
    // that timeout. The script sleeps three seconds without registering, so it can only fail
    // through the timeout, inside 2000 ms.
    setenv("TELVANE_SERVER_START_TIMEOUT_MS", "500", 1);
    std::string script = telvane::test::makeTempDir("servers") + "/silent";
    telvane::test::writeFile(script, "#!/bin/sh\nsleep 3\n");
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    struct Case {
        const char *what;
        std::string command;
        int limitMs;
    } cases[] = {
        {"no such file", telvane::test::testDir() + "/missing-server", 400},
        {"ends at once", "/bin/true", 400},
        {"never registers", script, 2000},
    };
    for (const auto &c : cases) {
        // The same key is rewritten for each case, so only the current command is registered.
        setLocalServer(kFakeClass, c.command);
        auto start = Clock::now();
        ComPtr<IUnknown> obj;
        EXPECT_EQ(
            CoCreateInstance(kFakeClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(obj.put())),
            CO_E_SERVER_EXEC_FAILURE)
            << c.what;
        EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count(), c.limitMs)
            << c.what;
    }
}

TEST_F(Activation, TheCommandLineIsSplitIntoArgumentsWithoutAShell)
{
    std::string dir = telvane::test::makeTempDir("with space");
    std::string link = dir + "/server";
    // The link sits in a folder whose name has a space, so the registered path is quoted to stay
    // one argument.
    std::filesystem::create_symlink(telvane::test::binDir() + "/rpc_test_server", link);
    // A word for a shell would run something; here it is one more argument.
    setLocalServer(CLSID_CoRpcTest, "\"" + link + "\" -Extra ;touch " + dir + "/ran");
    auto obj = create();
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->Ping(), S_OK);
    // The server started and answered, and no file named ran exists, so the ;touch word never ran.
    EXPECT_FALSE(std::filesystem::exists(dir + "/ran"));
}

TEST_F(Activation, TwoClientProcessesShareOneServerButNotTheirObjects)
{
    auto mine = create();
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->SetValue(11), S_OK);
    ASSERT_EQ(mine->SetShared(42), S_OK);
    // The peer process creates its own object and prints its server's pid, its object's value and
    // the shared value; afterwards we read the shared value as 7.
    Client other({"peer", "7"});
    std::string line = other.readLine();
    ASSERT_EQ(other.wait(), 0) << line;
    unsigned pid = 0;
    int value = -1, shared = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%u %d %d", &pid, &value, &shared), 3) << line;
    EXPECT_EQ(pid_t(pid), serverPid(mine.get()));
    // The value belongs to each object: the peer's fresh object reads 0 while ours keeps 11. The
    // shared value crosses in both directions.
    EXPECT_EQ(value, 0) << "its own object";
    EXPECT_EQ(shared, 42);
    LONG v = 0;
    ASSERT_EQ(mine->GetShared(&v), S_OK);
    EXPECT_EQ(v, 7);
    ASSERT_EQ(mine->GetValue(&v), S_OK);
    EXPECT_EQ(v, 11);
}

TEST_F(Activation, ClientsActivatingAtTheSameMomentStartOneServer)
{
    std::string go = telvane::test::testDir() + "/go";
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 6; ++i)
        clients.push_back(std::make_unique<Client>(std::vector<std::string>{"pid", go}));
    // The 200 ms pause lets all six clients wait for the go file, so their activations fall
    // together once it is written. One distinct line among six means one server.
    std::this_thread::sleep_for(milliseconds(200));
    telvane::test::writeFile(go, "");
    std::set<std::string> pids;
    for (auto &c : clients) {
        std::string line = c->readLine();
        EXPECT_EQ(c->wait(), 0) << line;
        pids.insert(line);
    }
    EXPECT_EQ(pids.size(), 1u);
}

TEST_F(Activation, ARuntimeFolderOthersMayEnterIsRefused)
{
    std::string dir = std::getenv("TELVANE_RUNTIME_DIR");
    auto obj = create();
    ASSERT_TRUE(obj);
    // Activation succeeds with the folder as the fixture left it. After chmod 0755 lets group and
    // others enter, activation gives E_ACCESSDENIED.
    obj = nullptr;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    HRESULT hr = S_OK;
    create(&hr);
    EXPECT_EQ(hr, E_ACCESSDENIED);
    // The server refuses it too.
    std::string server = telvane::test::binDir() + "/rpc_test_server";
    EXPECT_NE(telvane::test::runProgram({server, "-Embedding"}), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
}

TEST_F(Activation, ARuntimeFolderOfAnotherUserIsRefused)
{
    // Changing the owner needs an effective uid of 0. User and group 65534 differ from that root,
    // and the folder is given back to root at the end.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    std::string dir = std::getenv("TELVANE_RUNTIME_DIR");
    std::filesystem::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    HRESULT hr = S_OK;
    create(&hr);
    EXPECT_EQ(hr, E_ACCESSDENIED);
    ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
}

} // namespace
