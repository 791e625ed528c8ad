// Keys the platform provides are filled from this machine.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <regex>
#include <string>

#include "registry/tests/ChildProcess.h"
#include "registry/Registry.h"

namespace {

// Returns the string value `name` of the `HKLM` key `path`. The marker `<missing>` stands for a
// key or value that cannot be read, so an empty string stays distinct from an absent one.
std::string text(const char *path, const char *name)
{
    CRegKey key;
    std::string s;
    if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS ||
        key.QueryStringValue(name, s) != ERROR_SUCCESS)
        return "<missing>";
    return s;
}

TEST(SystemKeys, ProcessorIsDescribed)
{
    const char *cpu = "Hardware\\Description\\System\\CentralProcessor\\0";
    EXPECT_NE(text(cpu, "Identifier"), "<missing>");
    EXPECT_FALSE(text(cpu, "Identifier").empty());
    EXPECT_NE(text(cpu, "VendorIdentifier"), "<missing>");
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, cpu, KEY_READ), ERROR_SUCCESS);
    DWORD mhz = 0;
    // The value is read as a DWORD, and any number below 100000 is accepted.
    EXPECT_EQ(key.QueryDWORDValue("~MHz", mhz), ERROR_SUCCESS);
    EXPECT_LT(mhz, 100000u);
}

TEST(SystemKeys, OperatingSystemVersionComesFromTheKernel)
{
    const char *nt = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    utsname uts{};
    ASSERT_EQ(uname(&uts), 0);
    std::string version = text(nt, "CurrentVersion");
    std::string build = text(nt, "CurrentBuildNumber");
    // The version must be two dotted numbers, and the kernel release must begin with it: a release
    // "5.15.0" passes with a version "5.15", because `rfind(version, 0)` returns 0 only for a
    // prefix.
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+"))) << version;
    std::string release = uts.release;
    EXPECT_EQ(release.rfind(version, 0), 0u) << release;
    // An empty build number skips the check; any other must be the tail of the release string.
    if (!build.empty()) {
        EXPECT_EQ(release.substr(release.size() - build.size()), build);
    }
    EXPECT_FALSE(text(nt, "ProductName").empty());
    // No `CSDVersion` value is ever provided.
    EXPECT_EQ(text(nt, "CSDVersion"), "<missing>");
}

TEST(SystemKeys, AreRewrittenByTheNextProcess)
{
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion"),
              ERROR_SUCCESS);
    std::string product;
    ASSERT_EQ(key.QueryStringValue("ProductName", product), ERROR_SUCCESS);
    // The provided values are overwritten and an extra one is added, so the helper run that
    // follows must put the first back and drop the second.
    ASSERT_EQ(key.SetStringValue("ProductName", "stale"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue("CSDVersion", "Service Pack 2"), ERROR_SUCCESS);
    ASSERT_EQ(telvane::test::runHelper({"probe"}), 0);
    std::string now;
    // The handle opened before the helper ran stays valid and now sees the rewritten values.
    ASSERT_EQ(key.QueryStringValue("ProductName", now), ERROR_SUCCESS);
    EXPECT_EQ(now, product);
    EXPECT_EQ(key.QueryStringValue("CSDVersion", now), ERROR_FILE_NOT_FOUND);
}

} // namespace
