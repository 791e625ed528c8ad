// The one event log of the whole program: after a discovery it holds the main dialog's
// entries and those of the Modbus server process, which got the event log's id.

#include "DeviceOpsFixture.h"

namespace {

class EventLogDiscoveryTest : public DeviceOpsTest {};

TEST_F(EventLogDiscoveryTest, MainProgramAndModbusServerWriteIntoTheOneLog)
{
    ASSERT_TRUE(telvane::test::registerBinary("VarnMsgLogger"));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnMsgLoggerPS.so"));
    startLine();
    const std::string log = out + "/events.log";
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey), ERROR_SUCCESS);
        key.SetStringValue("Event Log", log.c_str());
        key.SetDWORDValue("Enable Event Log", 1);
    }
    create();
    ASSERT_NE(dlg->m_ulLoggerId, 0u);
    dlg->clickButton(IDC_AUTO_DISCOVER);
    ASSERT_TRUE(waitIdle());
    ASSERT_GT(dlg->comboGetCount(IDC_DEVICE), 0);

    std::string text = telvane::test::readFile(log);
    EXPECT_EQ(text.find("Product: "), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("Telvane - loading device window, #devices:"), std::string::npos);
    EXPECT_NE(text.find("ModbusComm - "), std::string::npos);
}

} // namespace
