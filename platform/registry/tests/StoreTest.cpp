// The store file: where it lives, its permissions, and sharing it between processes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "registry/tests/ChildProcess.h"
#include "TestEnv.h"
#include "registry/Registry.h"

using telvane::test::makeTempDir;
using telvane::test::runHelper;
using telvane::test::startHelper;
using telvane::test::waitExit;

namespace {

// Returns the permission bits, setuid, setgid and sticky included, or 0 when `stat` fails, so a
// missing file never matches an expected mode such as 0600.
mode_t modeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(RegistryStore, NewStoreIsPrivateAndItsFoldersAreCreated)
{
    HKEY k = nullptr;
    // Opening any key makes this process open its default store, so the file at `storePath()`
    // exists before its mode is read.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(modeOf(telvane::registry::storePath()), 0600);

    std::string dir = makeTempDir("nested");
    std::string file = dir + "/a/b/registry.db";
    // Neither `a` nor `a/b` exists yet; the helper has to create both folders before it can make
    // the store, and the outer one must come out 0700.
    EXPECT_EQ(runHelper({"probe"}, {{"TELVANE_REGISTRY", file}}), 0);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(dir + "/a"), 0700);
}

TEST(RegistryStore, FallsBackToTheConfigFolder)
{
    std::string config = makeTempDir("xdg");
    // With no `TELVANE_REGISTRY` and a config folder given, the store is expected at
    // `<config>/telvane/registry.db`; the second run drops that folder too and expects it under
    // `<home>/.config/telvane`.
    EXPECT_EQ(
        runHelper({"probe"}, {{"TELVANE_REGISTRY", std::nullopt}, {"XDG_CONFIG_HOME", config}}), 0);
    EXPECT_EQ(modeOf(config + "/telvane/registry.db"), 0600);

    std::string home = makeTempDir("home");
    EXPECT_EQ(runHelper({"probe"}, {{"TELVANE_REGISTRY", std::nullopt},
                                    {"XDG_CONFIG_HOME", std::nullopt},
                                    {"HOME", home}}),
              0);
    EXPECT_EQ(modeOf(home + "/.config/telvane/registry.db"), 0600);
}

TEST(RegistryStore, StoreOthersCanReadIsRefusedAndLeftAlone)
{
    // Each mode gives group or others some access while the owner keeps read and write, so only
    // the sharing rule can cause the refusal.
    for (mode_t mode : {0644, 0660, 0606}) {
        std::string file = makeTempDir("shared") + "/registry.db";
        {
            // The temporary stream creates the empty file and closes it at the end of the
            // statement, before `chmod` runs.
            std::ofstream(file) << "";
        }
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        // `std::oct` prints the failing mode as 644 rather than 420.
        EXPECT_EQ(runHelper({"probe"}, {{"TELVANE_REGISTRY", file}}), ERROR_ACCESS_DENIED)
            << std::oct << mode;
        EXPECT_EQ(modeOf(file), mode);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // The store is left at zero bytes, which shows that the refused store was neither set up
        // nor written.
        EXPECT_EQ(st.st_size, 0) << "nothing written into a refused store";
    }
}

TEST(RegistryStore, StoreOfAnotherUserIsRefusedAndLeftAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    std::string file = makeTempDir("foreign") + "/registry.db";
    {
        std::ofstream(file) << "";
    }
    // The mode is already the private 0600, so ownership alone is wrong here.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    // 65534 is simply a uid other than root's. Giving the file away needs root, which is why the
    // test skips for other users.
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(runHelper({"probe"}, {{"TELVANE_REGISTRY", file}}), ERROR_ACCESS_DENIED);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_size, 0) << "nothing written into a refused store";
}

// The last process to close the store leaves everything in the file itself, so that copying
// registry.db alone moves the whole store.
TEST(RegistryStore, TheLastProcessLeavesEverythingInTheStoreFile)
{
    std::string dir = makeTempDir("moved");
    std::string file = dir + "/registry.db", go = dir + "/go";
    {
        std::ofstream(go) << "go";
    }
    // The `go` file is made before the helper starts. Once it exits, nothing may be left in a
    // `-wal` side file beside the store: either that file is absent or it is empty.
    ASSERT_EQ(runHelper({"first", go, "kept"}, {{"TELVANE_REGISTRY", file}}), 0);
    struct stat st {};
    EXPECT_TRUE(stat((file + "-wal").c_str(), &st) != 0 || st.st_size == 0);

    std::string copy = makeTempDir("copy") + "/registry.db";
    telvane::test::writeFile(copy, telvane::test::readFile(file));
    // The copy is set to 0600 because, as the test above shows, a store other users may open is
    // refused.
    ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
    // Here `runHelper` returns the count the helper reports; 1 shows that the entry written by
    // "first" travelled in the copied file alone.
    EXPECT_EQ(runHelper({"count", "First"}, {{"TELVANE_REGISTRY", copy}}), 1);
}

TEST(RegistryStore, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kCount = 1000;
    std::string go = makeTempDir("go") + "/go";
    // Both writers are started before the `go` file exists, and it is created only once both are
    // running, so their writes overlap.
    pid_t a = startHelper({"write", "Concurrent", "a", std::to_string(kCount), go});
    pid_t b = startHelper({"write", "Concurrent", "b", std::to_string(kCount), go});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    {
        std::ofstream(go) << "go";
    }
    EXPECT_EQ(waitExit(a), 0);
    EXPECT_EQ(waitExit(b), 0);

    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Concurrent", KEY_READ), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    // Each writer adds `kCount` values named by its prefix and index, so together they must make
    // exactly 2000 values, with none lost or merged.
    EXPECT_EQ(values, DWORD(2 * kCount));
    for (const char *prefix : {"a", "b"})
        for (int i = 0; i < kCount; ++i) {
            // 0xFFFFFFFF never equals an index below 1000, so a query that did not fill `v` cannot
            // pass by chance.
            DWORD v = 0xFFFFFFFF;
            ASSERT_EQ(key.QueryDWORDValue((prefix + std::to_string(i)).c_str(), v), ERROR_SUCCESS);
            ASSERT_EQ(v, DWORD(i));
        }
}

TEST(RegistryStore, ProcessesMeetingAFreshStoreAllWrite)
{
    // Each round uses a new folder with no store in it, so all 8 processes meet a store that does
    // not exist yet. The count under "First" must then be 8, one entry per process.
    constexpr int kRounds = 10, kProcesses = 8;
    for (int round = 0; round < kRounds; ++round) {
        std::string dir = makeTempDir("fresh" + std::to_string(round));
        std::string file = dir + "/registry.db", go = dir + "/go";
        std::vector<pid_t> writers;
        for (int i = 0; i < kProcesses; ++i) {
            writers.push_back(
                startHelper({"first", go, "p" + std::to_string(i)}, {{"TELVANE_REGISTRY", file}}));
            ASSERT_GT(writers.back(), 0);
        }
        {
            std::ofstream(go) << "go";
        }
        for (pid_t pid : writers)
            EXPECT_EQ(waitExit(pid), 0) << "round " << round;
        EXPECT_EQ(runHelper({"count", "First"}, {{"TELVANE_REGISTRY", file}}), kProcesses)
            << "round " << round;
    }
}

TEST(RegistryStore, ThreadsShareTheStore)
{
    constexpr int kThreads = 4, kCount = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            CRegKey key;
            std::string path = "Threads\\T" + std::to_string(t);
            ASSERT_EQ(key.Create(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
            for (int i = 0; i < kCount; ++i) {
                std::string name = "v" + std::to_string(i);
                ASSERT_EQ(key.SetDWORDValue(name.c_str(), DWORD(i)), ERROR_SUCCESS);
                DWORD v = 0;
                ASSERT_EQ(key.QueryDWORDValue(name.c_str(), v), ERROR_SUCCESS);
                ASSERT_EQ(v, DWORD(i));
            }
        });
    for (auto &th : threads)
        th.join();
    CRegKey root;
    ASSERT_EQ(root.Open(HKEY_CURRENT_USER, "Threads", KEY_READ), ERROR_SUCCESS);
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKey(root, &subKeys, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Once all threads have joined, the parent key must hold exactly one subkey per thread, 4 in
    // all.
    EXPECT_EQ(subKeys, DWORD(kThreads));
}

TEST(RegistryStore, KeyDeletedByAnotherProcess)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Shared\\Doomed"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue("v", 1), ERROR_SUCCESS);
    // The other process deletes `Shared` while `key` is still open here on `Shared\Doomed`.
    EXPECT_EQ(runHelper({"deltree", "Shared"}), 0);
    DWORD v = 0;
    // The open handle does not come back to life. Both reading and writing through it report
    // `ERROR_KEY_DELETED`, and the parent stays gone, which shows that the write did not recreate
    // it.
    EXPECT_EQ(key.QueryDWORDValue("v", v), ERROR_KEY_DELETED);
    EXPECT_EQ(key.SetDWORDValue("v", 2), ERROR_KEY_DELETED);
    CRegKey gone;
    EXPECT_EQ(gone.Open(HKEY_CURRENT_USER, "Shared"), ERROR_FILE_NOT_FOUND);
}

} // namespace
