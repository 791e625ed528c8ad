// The settings an administrator sets with telvane-reg are the ones the program reads.

#include <gtest/gtest.h>

#include "SystemModeSettings.h"
#include "TelvaneSettings.h"
#include "TestEnv.h"
#include "registry/Registry.h"

namespace {

int reg(std::vector<std::string> args)
{
    // The command is run as its own process from the build's binary directory. Anything it writes
    // to stderr fails the test, and its exit status is returned.
    args.insert(args.begin(), telvane::test::binDir() + "/telvane-reg");
    auto run = telvane::test::runCaptured(args);
    EXPECT_EQ(run.err, "");
    return run.status;
}

TEST(RegCommandSettings, TheProgramReadsWhatTheCommandWrote)
{
    // Clearing the key first means no value left by an earlier run can satisfy the checks. It is
    // cleared again at the end.
    RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
    const std::string key = std::string("HKLM\\") + kTelvaneKey;
    struct Case {
        const char *name;
        const char *type;
        const char *data;
    } cases[] = {
        {"Read TimeOut ms", "REG_DWORD", "2500"},
        {"Retry", "REG_DWORD", "0x3"},
        {"Baud", "REG_DWORD", "3"},
        {"Enable Flashing", "REG_DWORD", "8"},
        {"Enable NetWork", "REG_DWORD", "8"},
        {"Down Load Path File", "REG_SZ", "/srv/logs/a.log"},
        {"Serial Number Guard", "REG_DWORD", "0x1234"},
    };
    for (const Case &c : cases)
        ASSERT_EQ(reg({"add", key, "/v", c.name, "/t", c.type, "/d", c.data, "/f"}), 0) << c.name;
    CTelvaneSettings s;
    s.Load();
    EXPECT_EQ(s.m_dwReadTimeOut, 2500u);
    // "0x3" was given in hex and reads back as 3.
    EXPECT_EQ(s.m_dwRetries, 3u);
    EXPECT_EQ(s.m_dwBaudIndex, 3u);
    // Load derives the rate from the stored index: index 3 gives 9600.
    EXPECT_EQ(s.m_dwBaud, 9600u);
    EXPECT_EQ(s.m_dwFlashMode, 8u);
    EXPECT_EQ(s.m_dwNetworkDiscovery, 8u);
    EXPECT_EQ(s.m_strDownloadPath, "/srv/logs/a.log");
    // The serial guard is read by its own loader, not through CTelvaneSettings.
    EXPECT_EQ(LoadSerialGuard(), 0x1234);
    RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
}

} // namespace
