// The serial-port map: COMn numbers given, kept, moved and looked up.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "registry/tests/ChildProcess.h"
#include "registry/Registry.h"

using telvane::registry::addSerialPort;
using telvane::registry::removeSerialPort;
using telvane::registry::serialDevicePath;

namespace {

// Values here are named by device path, and their data is "COMn" stored with its NUL.
constexpr char kMap[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Device path -> data as stored.
std::map<std::string, std::string> serialMap()
{
    // If the key cannot be opened, the map is empty. Reading stops at the first failing index.
    // Data keeps the stored NUL, which is why expected entries are written like
    // std::string("COM5\0", 5).
    std::map<std::string, std::string> entries;
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kMap, KEY_READ) != ERROR_SUCCESS)
        return entries;
    for (DWORD i = 0;; ++i) {
        char name[1000];
        BYTE data[1000];
        DWORD cch = sizeof name, cb = sizeof data, type = 0;
        if (RegEnumValue(key, i, name, &cch, nullptr, &type, data, &cb) != ERROR_SUCCESS)
            break;
        EXPECT_EQ(type, REG_SZ);
        entries[name] = std::string(reinterpret_cast<char *>(data), cb);
    }
    return entries;
}

TEST(SerialMap, NumbersAreGivenKeptAndLookedUp)
{
    EXPECT_EQ(addSerialPort("/dev/pts/7"), 1u);
    EXPECT_EQ(addSerialPort("/dev/pts/8"), 2u);
    EXPECT_EQ(addSerialPort("/dev/pts/9", 5), 5u);
    EXPECT_EQ(addSerialPort("/dev/pts/10"), 3u);
    EXPECT_EQ(addSerialPort("/dev/pts/7"), 1u) << "an entered path keeps its number";

    auto map = serialMap();
    EXPECT_EQ(map["/dev/pts/9"], std::string("COM5\0", 5));
    EXPECT_EQ(map.size(), 4u);

    EXPECT_EQ(serialDevicePath("COM5"), "/dev/pts/9");
    EXPECT_EQ(serialDevicePath("com5"), "/dev/pts/9");
    EXPECT_EQ(serialDevicePath("\\\\.\\COM2"), "/dev/pts/8");
    for (const char *none : {"COM4", "COM", "COM5x", "LPT1", "", "COM0"})
        EXPECT_EQ(serialDevicePath(none), "") << none;

    EXPECT_TRUE(removeSerialPort("/dev/pts/8"));
    EXPECT_FALSE(removeSerialPort("/dev/pts/8"));
    EXPECT_EQ(serialDevicePath("COM2"), "");
    EXPECT_EQ(addSerialPort("/dev/pts/11"), 2u) << "the first free number is reused";
}

// Giving a number already in use moves it to the new path and drops the old path's entry.
// Renumbering a path frees its old number. An empty path is refused with 0.
TEST(SerialMap, AGivenNumberMovesToTheNewPath)
{
    ASSERT_EQ(addSerialPort("/dev/pts/20", 7), 7u);
    ASSERT_EQ(addSerialPort("/dev/pts/21", 7), 7u);
    EXPECT_EQ(serialDevicePath("COM7"), "/dev/pts/21");
    EXPECT_EQ(serialMap().count("/dev/pts/20"), 0u);
    ASSERT_EQ(addSerialPort("/dev/pts/21", 9), 9u);
    EXPECT_EQ(serialDevicePath("COM7"), "");
    EXPECT_EQ(addSerialPort(""), 0u);
}

TEST(SerialMap, DeviceScanNeverRenumbers)
{
    ASSERT_EQ(addSerialPort("/dev/telvane-fake", 1), 1u);
    // Mapping the variable to nullopt removes it from the helper's environment, so the device scan
    // is not switched off by it.
    telvane::test::EnvChanges scan{{"TELVANE_NO_DEVICE_SCAN", std::nullopt}};
    ASSERT_EQ(telvane::test::runHelper({"probe"}, scan), 0);
    auto first = serialMap();
    ASSERT_EQ(telvane::test::runHelper({"probe"}, scan), 0);
    // A second scan must leave the map exactly as the first one did. The preset path must still be
    // COM1, and no two paths may share a number.
    EXPECT_EQ(serialMap(), first);
    EXPECT_EQ(first["/dev/telvane-fake"], std::string("COM1\0", 5));
    std::set<std::string> numbers;
    for (const auto &[path, data] : first)
        EXPECT_TRUE(numbers.insert(data).second) << path << " shares " << data;
}

} // namespace
