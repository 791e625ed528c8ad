// The registry settings a server object reads when it is made.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ModbusCore.h"
#include "ModbusSettings.h"
#include "registry/Registry.h"

namespace {

// TearDown deletes this whole tree, so each test starts without the key.
constexpr const char *kKey = "Software\\Varn\\ModbusProtocolServer";

class ModbusSettingsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        RegDeleteTree(HKEY_LOCAL_MACHINE, kKey);
        // Constructing a CModbusCore overwrites this process-wide value, so it is put back to 6000
        // for later tests.
        ModbusXferReadyTimeoutMs().store(6000);
    }
};

} // namespace

TEST_F(ModbusSettingsTest, DefaultsWithoutTheKey)
{
    CModbusCore core;
    UINT ms = 0;
    ASSERT_EQ(S_OK, core.GetReadTimeOut(&ms));
    EXPECT_EQ(1000u, ms);
    ASSERT_EQ(S_OK, core.GetWriteTimeOut(&ms));
    EXPECT_EQ(10000u, ms);
    EXPECT_EQ(6000u, ModbusXferReadyTimeoutMs().load());
    // Starts at 9 so the check proves that GetRetry wrote 0.
    USHORT retries = 9;
    ASSERT_EQ(S_OK, core.GetRetry(&retries));
    EXPECT_EQ(0, retries);
    EXPECT_EQ(E_POINTER, core.GetReadTimeOut(nullptr));
}

TEST_F(ModbusSettingsTest, OnlyDwordValuesCount)
{
    CRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kKey));
    key.SetDWORDValue("Read Timeout ms", 250);
    key.SetStringValue("Write Timeout ms", "3000"); // wrong type: ignored
    key.SetDWORDValue("Xfer Ready Timeout ms", 1500);

    CModbusCore core;
    UINT ms = 0;
    ASSERT_EQ(S_OK, core.GetReadTimeOut(&ms));
    EXPECT_EQ(250u, ms);
    ASSERT_EQ(S_OK, core.GetWriteTimeOut(&ms));
    EXPECT_EQ(10000u, ms);
    EXPECT_EQ(1500u, ModbusXferReadyTimeoutMs().load());

    // A QWORD is not 4 bytes: ignored as well.
    key.SetQWORDValue("Xfer Ready Timeout ms", 99);
    // The second object reads the key again. The value stays 1500 because a QWORD is not taken.
    CModbusCore second;
    EXPECT_EQ(1500u, ModbusXferReadyTimeoutMs().load());
}

// Objects made on one thread rewrite the process-wide value that transfers on another read.
TEST_F(ModbusSettingsTest, ReadyTimeOutIsSafeToRewriteWhileRead)
{
    CRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kKey));
    key.SetDWORDValue("Xfer Ready Timeout ms", 2000);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            ULONG v = ModbusXferReadyTimeoutMs().load();
            // The reader must only ever see the old value or the new one, never a torn value.
            EXPECT_TRUE(v == 6000 || v == 2000) << v;
        }
    });
    // Each of the 20 constructions stores 2000 while the reader polls.
    for (int i = 0; i < 20; ++i)
        CModbusCore core;
    stop = true;
    reader.join();
    EXPECT_EQ(2000u, ModbusXferReadyTimeoutMs().load());
}
