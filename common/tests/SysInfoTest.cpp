// System information read through the registry store and the kernel.
#include <gtest/gtest.h>

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdio>

#include "TestEnv.h"
#include "SysInfo.h"
#include "registry/Registry.h"

namespace {

// Keys the registry store reads: OS version values, the first processor, and the serial-port map.
constexpr const char *kOsKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char *kCpuKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr const char *kMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// A failed ASSERT returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop the test.
void setText(HKEY root, const char *key, const char *name, const char *value)
{
    CRegKey k;
    ASSERT_EQ(k.Create(root, key), ERROR_SUCCESS);
    ASSERT_EQ(k.SetStringValue(name, value), ERROR_SUCCESS);
}

// The delete result is ignored, so a value that is already gone is not an error.
void deleteValue(HKEY root, const char *key, const char *name)
{
    CRegKey k;
    ASSERT_EQ(k.Open(root, key), ERROR_SUCCESS);
    k.DeleteValue(name);
}

TEST(SysInfoTest, MachineValuesAreThisMachines)
{
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    int major = 0, minor = 0;
    GetOsVersion(&major, &minor);
    int kMajor = -1, kMinor = -1;
    std::sscanf(u.release, "%d.%d", &kMajor, &kMinor);
    // For kernel release 5.0 the test expects -1, the unreadable result; for any other release,
    // the kernel's numbers.
    if (kMajor == 5 && kMinor == 0) {
        EXPECT_EQ(major, -1);
    } else {
        EXPECT_EQ(major, kMajor);
        EXPECT_EQ(minor, kMinor);
    }
    EXPECT_FALSE(GetOsProductName().empty());
    // The version text must begin with the kernel's "major.minor".
    EXPECT_EQ(GetOsVersionText().rfind(std::to_string(kMajor) + "." + std::to_string(kMinor), 0),
              0u)
        << GetOsVersionText();
    std::string cpu = GetCpuDescription();
    EXPECT_EQ(cpu.substr(cpu.size() - 4), " Mhz") << cpu;

    struct sysinfo si {};
    ASSERT_EQ(sysinfo(&si), 0);
    unsigned long long mb =
        (static_cast<unsigned long long>(si.totalram) * si.mem_unit + 1048575) / 1048576;
    EXPECT_EQ(GetPhysicalMemoryText(), std::to_string(mb) + " MB");
}

TEST(SysInfoTest, MemoryIsRoundedUpToWholeMegabytes)
{
    // 536346624 bytes is 511.5 MB and rounds up to 512; exactly 512 MB stays 512, and one byte
    // more gives 513.
    EXPECT_EQ(MemoryTextFromBytes(536346624ull), "512 MB");
    EXPECT_EQ(MemoryTextFromBytes(536870912ull), "512 MB");
    EXPECT_EQ(MemoryTextFromBytes(536870913ull), "513 MB");
}

TEST(SysInfoTest, VersionTextJoinsWhatIsThere)
{
    GetOsProductName(); // the store writes its own keys on first use
    // Each part is optional: without a build there is no " Build ", and without a service pack
    // there are no parentheses. An empty CurrentVersion empties the whole text even when a build
    // is present.
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kOsKey, "CurrentVersion", "5.1"));
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kOsKey, "CurrentBuildNumber", "2600"));
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kOsKey, "CSDVersion", "Service Pack 2"));
    EXPECT_EQ(GetOsVersionText(), "5.1 Build 2600(Service Pack 2)");
    ASSERT_NO_FATAL_FAILURE(deleteValue(HKEY_LOCAL_MACHINE, kOsKey, "CurrentBuildNumber"));
    EXPECT_EQ(GetOsVersionText(), "5.1(Service Pack 2)");
    ASSERT_NO_FATAL_FAILURE(deleteValue(HKEY_LOCAL_MACHINE, kOsKey, "CSDVersion"));
    EXPECT_EQ(GetOsVersionText(), "5.1");
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kOsKey, "CurrentVersion", ""));
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kOsKey, "CurrentBuildNumber", "2600"));
    EXPECT_EQ(GetOsVersionText(), "");
    // 1200 characters exceed the reader's buffer, so the product name comes back empty.
    ASSERT_NO_FATAL_FAILURE(
        setText(HKEY_LOCAL_MACHINE, kOsKey, "ProductName", std::string(1200, 'p').c_str()));
    EXPECT_EQ(GetOsProductName(), ""); // longer than its buffer
}

TEST(SysInfoTest, ProcessorTextNeedsADwordClock)
{
    // The first call lets the store create its keys before the test overwrites them.
    GetCpuDescription();
    ASSERT_NO_FATAL_FAILURE(
        setText(HKEY_LOCAL_MACHINE, kCpuKey, "Identifier", "x86 Family 6 Model 15"));
    ASSERT_NO_FATAL_FAILURE(
        setText(HKEY_LOCAL_MACHINE, kCpuKey, "VendorIdentifier", "GenuineIntel"));
    CRegKey k;
    ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, kCpuKey), ERROR_SUCCESS);
    // The clock must be stored as a DWORD; the same number stored as a string gives an empty
    // description.
    ASSERT_EQ(k.SetDWORDValue("~MHz", 2400), ERROR_SUCCESS);
    EXPECT_EQ(GetCpuDescription(), "x86 Family 6 Model 15 GenuineIntel 2400 Mhz");
    ASSERT_EQ(k.SetStringValue("~MHz", "2400"), ERROR_SUCCESS);
    EXPECT_EQ(GetCpuDescription(), "");
}

class SerialPortListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from an empty map key.
        RegDeleteTree(HKEY_LOCAL_MACHINE, kMapKey);
        CRegKey k;
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, kMapKey), ERROR_SUCCESS);
    }
    std::vector<INT> list()
    {
        // count starts nonzero so the test sees it set to 0 when nothing is found; slots past
        // count must be zero.
        UINT count = 77;
        std::unique_ptr<INT[]> ports;
        GetSerialPortList(&count, &ports);
        if (!ports) {
            EXPECT_EQ(count, 0u);
            return {};
        }
        for (UINT i = count; i < kMaxSerialPorts; ++i)
            EXPECT_EQ(ports[i], 0);
        return std::vector<INT>(ports.get(), ports.get() + count);
    }
};

TEST_F(SerialPortListTest, CodesFromTheMap)
{
    EXPECT_TRUE(list().empty());
    // Only "COM" values with a number count, in either case. "COMX", "LPT1" and the empty value
    // are skipped, and the irda device gives kIrDAPortCode (99) instead of 4.
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kMapKey, "\\Device\\Serial0", "COM3"));
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kMapKey, "\\Device\\Serial1", "com12"));
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kMapKey, "\\Device\\Serial2", "COMX"));
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kMapKey, "\\Device\\Serial3", "LPT1"));
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kMapKey, "\\Device\\4irda", "COM4"));
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_LOCAL_MACHINE, kMapKey, "\\Device\\Serial5", ""));
    std::vector<INT> ports = list();
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<INT>{3, 12, 99}));
}

TEST_F(SerialPortListTest, DevicePathsOfTheStoreAreSerialPorts)
{
    // Ports the store registers by device path are listed under the numbers they were given.
    UINT pty = telvane::registry::addSerialPort("/dev/pts/7", 21);
    UINT usb = telvane::registry::addSerialPort("/dev/ttyUSB0", 5);
    ASSERT_EQ(pty, 21u);
    ASSERT_EQ(usb, 5u);
    std::vector<INT> ports = list();
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<INT>{5, 21}));
}

TEST_F(SerialPortListTest, AtMost255Ports)
{
    CRegKey k;
    ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, kMapKey), ERROR_SUCCESS);
    // 300 entries go in, but the list stops at kMaxSerialPorts.
    for (int i = 1; i <= 300; ++i)
        ASSERT_EQ(k.SetStringValue(("\\Device\\Serial" + std::to_string(i)).c_str(),
                                   ("COM" + std::to_string(i)).c_str()),
                  ERROR_SUCCESS);
    EXPECT_EQ(list().size(), 255u);
}

TEST(SysInfoTest, ServerPathsOfRegisteredClasses)
{
    const char *clsid = "{11111111-2222-3333-4444-555555555555}";
    std::string base = std::string("CLSID\\") + clsid;
    // An unregistered class gives "".
    EXPECT_EQ(GetComServerPathFromClsidText(clsid), "");
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_CLASSES_ROOT, (base + "\\LocalServer32").c_str(), nullptr,
                                    "\"/opt/my tools/srv\" -x"));
    // LocalServer32 loses its quotes, and its arguments are kept.
    EXPECT_EQ(GetComServerPathFromClsidText(clsid), "/opt/my tools/srv -x");
    EXPECT_EQ(GetComServerPath(*telvane::com::parseGuid(clsid)), "/opt/my tools/srv -x");
    ASSERT_NO_FATAL_FAILURE(setText(HKEY_CLASSES_ROOT, (base + "\\InprocServer32").c_str(), nullptr,
                                    "\"/opt/lib.so\""));
    // InprocServer32 takes precedence and is returned with its quotes.
    EXPECT_EQ(GetComServerPathFromClsidText(clsid), "\"/opt/lib.so\"");
}

TEST(SysInfoTest, LanguageFromTheLocaleName)
{
    struct Case {
        const char *name;
        LANGID id;
    } cases[] = {
        {"en_US.UTF-8", 0x0409},
        {"en_GB.UTF-8", 0x0809},
        {"de_DE.UTF-8", 0x0407},
        {"de_CH", 0x0807},
        {"fr_CA.UTF-8@euro", 0x0C0C},
        {"sv", 0x041D},
        {"C", 0x0409},
        {"POSIX", 0x0409},
        {"C.UTF-8", 0x0409},
        {"xx_YY", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LangIdFromLocaleName(c.name), c.id) << c.name;
    // GetUserLanguage reads LANG at each call, so the change shows at once; unset gives 0x0409.
    setenv("LANG", "de_AT.UTF-8", 1);
    EXPECT_EQ(GetUserLanguage(), 0x0C07);
    unsetenv("LANG");
    EXPECT_EQ(GetUserLanguage(), 0x0409);
}

} // namespace
