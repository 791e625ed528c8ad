// The settings in the registry store: defaults, round trip, types, the "Baud" range
// and the two read-only values.

#include <gtest/gtest.h>

#include "TelvaneSettings.h"
#include "registry/Registry.h"

namespace {

// Removes the whole key tree, so each test starts from an empty store in the shared
// HKEY_LOCAL_MACHINE.
void clear()
{
    RegDeleteTree(HKEY_LOCAL_MACHINE, kTelvaneKey);
}

// Create opens the key or makes it. A failure is recorded, but the unopened key is still returned.
CRegKey openKey()
{
    CRegKey key;
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
    return key;
}

// Compares field by field, including m_dwFlashMode and the download path.
bool sameSettings(const CTelvaneSettings &a, const CTelvaneSettings &b)
{
    return a.m_dwPortNum == b.m_dwPortNum && a.m_dwBaudIndex == b.m_dwBaudIndex &&
           a.m_dwBaud == b.m_dwBaud && a.m_dwReadTimeOut == b.m_dwReadTimeOut &&
           a.m_dwWriteTimeOut == b.m_dwWriteTimeOut && a.m_dwRetries == b.m_dwRetries &&
           a.m_dwStopBits == b.m_dwStopBits && a.m_dwParity == b.m_dwParity &&
           a.m_dwDataBits == b.m_dwDataBits && a.m_dwMsgFormat == b.m_dwMsgFormat &&
           a.m_dwDownloadMode == b.m_dwDownloadMode && a.m_dwMinAddr == b.m_dwMinAddr &&
           a.m_dwMaxAddr == b.m_dwMaxAddr && a.m_dwFlashMode == b.m_dwFlashMode &&
           a.m_dwNetworkDiscovery == b.m_dwNetworkDiscovery &&
           a.m_bUniqueNames == b.m_bUniqueNames && a.m_strDownloadPath == b.m_strDownloadPath;
}

} // namespace

TEST(TelvaneSettings, DefaultsWithoutAKey)
{
    clear();
    CTelvaneSettings s;
    s.Load();
    // With no key, Load leaves every field at its default-constructed value.
    EXPECT_TRUE(sameSettings(s, CTelvaneSettings{}));
    EXPECT_EQ(s.m_dwPortNum, 1u);
    EXPECT_EQ(s.m_dwBaudIndex, 9u);
    EXPECT_EQ(s.m_dwBaud, 115200u);
    EXPECT_EQ(s.m_dwReadTimeOut, 1000u);
    EXPECT_EQ(s.m_dwWriteTimeOut, 10000u);
    EXPECT_EQ(s.m_dwRetries, 10u);
    EXPECT_EQ(s.m_dwStopBits, 1u);
    EXPECT_EQ(s.m_dwDataBits, 8u);
    EXPECT_EQ(s.m_dwMinAddr, 1u);
    EXPECT_EQ(s.m_dwMaxAddr, 247u);
    EXPECT_TRUE(s.m_bUniqueNames);
    EXPECT_TRUE(s.m_strDownloadPath.empty());
}

TEST(TelvaneSettings, RoundTripWithTheStoredTypes)
{
    clear();
    CTelvaneSettings s;
    s.m_dwPortNum = 255;
    s.m_dwBaudIndex = 3;
    s.m_dwBaud = 9600;
    s.m_dwReadTimeOut = 1500;
    s.m_dwWriteTimeOut = 2500;
    s.m_dwRetries = 4;
    s.m_dwStopBits = 2;
    s.m_dwParity = 4;
    s.m_dwDataBits = 7;
    s.m_dwMsgFormat = 2;
    s.m_dwDownloadMode = 1;
    s.m_dwMinAddr = 5;
    s.m_dwMaxAddr = 17;
    s.m_dwNetworkDiscovery = 8;
    s.m_bUniqueNames = false;
    // A path of over 300 characters, with spaces and mixed case, checks that the path is stored
    // and loaded whole.
    s.m_strDownloadPath = "/home/u/" + std::string(300, 'x') + "/Tank 3 Data Log.fLg";
    s.m_dwFlashMode = 8;
    s.Save();

    CTelvaneSettings back;
    back.Load();
    CTelvaneSettings want = s;
    want.m_dwFlashMode = 0; // never written
    EXPECT_TRUE(sameSettings(back, want));

    // Checks the type and byte size of each value that Save wrote.
    CRegKey key = openKey();
    struct Stored {
        const char *name;
        DWORD type;
        DWORD size;
    };
    const Stored stored[] = {
        {"Network Discovery", REG_DWORD, 4},
        {"PortNum", REG_DWORD, 4},
        {"Read TimeOut ms", REG_DWORD, 4},
        {"Write TimeOut ms", REG_DWORD, 4},
        {"Retry", REG_DWORD, 4},
        {"Download Mode", REG_DWORD, 4},
        {"Baud", REG_DWORD, 4},
        {"Stop Bits", REG_DWORD, 4},
        {"Data Bits", REG_DWORD, 4},
        {"Msg Format", REG_DWORD, 4},
        {"Parity", REG_DWORD, 4},
        {"MinMBAddr", REG_DWORD, 4},
        {"MaxMBAddr", REG_DWORD, 4},
        {"Unique Data Path File Name", REG_DWORD, 4},
        {"Excel Graph", REG_DWORD, 4},
        {"Down Load Path File", REG_SZ, DWORD(s.m_strDownloadPath.size() + 1)},
    };
    for (const Stored &v : stored) {
        DWORD type = 0, size = 0;
        EXPECT_EQ(RegQueryValueEx(key, v.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS)
            << v.name;
        EXPECT_EQ(type, v.type) << v.name;
        EXPECT_EQ(size, v.size) << v.name;
    }
    DWORD value = 7;
    EXPECT_EQ(key.QueryDWORDValue("Baud", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u); // the index, not the rate
    // "Excel Graph" is written as 0 even though no field holds it.
    EXPECT_EQ(key.QueryDWORDValue("Excel Graph", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);
    // Save writes neither read-only value.
    EXPECT_NE(key.QueryDWORDValue("Enable Flashing", value), ERROR_SUCCESS);
    EXPECT_NE(key.QueryDWORDValue("Enable NetWork", value), ERROR_SUCCESS);
}

// Each value of the wrong type falls back to its own default while correctly typed values still
// load. PortNum as a string gives 1, Retry as a QWORD gives 10, the binary time-out gives 1000,
// and the DWORD path leaves the path empty. Write TimeOut 2222 and Unique 0 load as stored.
TEST(TelvaneSettings, ValuesOfAnotherTypeAreIgnoredOneByOne)
{
    clear();
    CRegKey key = openKey();
    key.SetStringValue("PortNum", "4");                           // REG_SZ
    key.SetQWORDValue("Retry", 3);                                // REG_QWORD
    key.SetBinaryValue("Read TimeOut ms", "\x10\x00\x00\x00", 4); // REG_BINARY
    key.SetDWORDValue("Write TimeOut ms", 2222);
    key.SetDWORDValue("Down Load Path File", 5); // not a string
    key.SetDWORDValue("Unique Data Path File Name", 0);
    CTelvaneSettings s;
    s.Load();
    EXPECT_EQ(s.m_dwPortNum, 1u);
    EXPECT_EQ(s.m_dwRetries, 10u);
    EXPECT_EQ(s.m_dwReadTimeOut, 1000u);
    EXPECT_EQ(s.m_dwWriteTimeOut, 2222u);
    EXPECT_TRUE(s.m_strDownloadPath.empty());
    EXPECT_FALSE(s.m_bUniqueNames);
}

TEST(TelvaneSettings, BaudIndexOutsideTheTableIsIgnored)
{
    struct Case {
        DWORD stored;
        DWORD index, baud;
    };
    // Indexes 0 to 11 are valid: 0 gives 1200 and 11 gives 256000. Both 12 and 0xFFFFFFFF fall
    // back to index 9, 115200.
    const Case cases[] = {{0, 0, 1200}, {11, 11, 256000}, {12, 9, 115200}, {0xFFFFFFFF, 9, 115200}};
    for (const Case &c : cases) {
        clear();
        openKey().SetDWORDValue("Baud", c.stored);
        CTelvaneSettings s;
        s.Load();
        EXPECT_EQ(s.m_dwBaudIndex, c.index) << c.stored;
        EXPECT_EQ(s.m_dwBaud, c.baud) << c.stored;
    }
}

// On load, "Enable NetWork" at 0 overrides a saved "Network Discovery" of 8, and "Enable Flashing"
// sets m_dwFlashMode. Save then writes discovery 0 and leaves both read-only values as they were.
TEST(TelvaneSettings, EnableNetWorkOverridesTheSavedDiscoveryMode)
{
    clear();
    {
        CRegKey key = openKey();
        key.SetDWORDValue("Network Discovery", 8);
        key.SetDWORDValue("Enable NetWork", 0);
        key.SetDWORDValue("Enable Flashing", 8);
    }
    CTelvaneSettings s;
    s.Load();
    EXPECT_EQ(s.m_dwNetworkDiscovery, 0u);
    EXPECT_EQ(s.m_dwFlashMode, 8u);
    s.Save();
    DWORD v = 1;
    CRegKey key = openKey();
    EXPECT_EQ(key.QueryDWORDValue("Network Discovery", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(key.QueryDWORDValue("Enable NetWork", v), ERROR_SUCCESS); // left as it was
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(key.QueryDWORDValue("Enable Flashing", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 8u);
}
