// The Modbus server process takes the time-outs an administrator sets with telvane-reg.

#include <cstdlib>

#include "IModbusComm.h"
#include "registry/tools/tests/RegToolFixture.h"
#include "com/Com.h"

namespace {

using telvane::com::ComPtr;

TEST_F(RegToolTest, TheModbusServerTakesTheTimeOutsSetWithTheCommand)
{
    setenv("TELVANE_SERVER_IDLE_MS", "500", 1);
    ASSERT_TRUE(telvane::test::registerBinary("VarnModbusComm"));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnModbusCommPS.so"));
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));

    const std::string server = "HKLM\\Software\\Varn\\ModbusProtocolServer";
    // The second value is given in hex: 0x3A98 is 15000, the write time-out checked below.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"add", server, "/v", "Read Timeout ms", "/t", "REG_DWORD", "/d", "2500"},
             {"add", server, "/v", "Write Timeout ms", "/t", "REG_DWORD", "/d", "0x3A98"}}) {
        auto run = reg(args);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    {
        // The object is kept in its own scope so it is released before its settings are deleted.
        ComPtr<IModbusComm> comm;
        // CLSCTX_LOCAL_SERVER creates the object in the server process, so the time-outs are the
        // ones that process took from the store.
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER,
                                         IID_IModbusComm, comm.putVoid()));
        UINT read = 0, write = 0;
        ASSERT_EQ(S_OK, comm->GetReadTimeOut(&read));
        ASSERT_EQ(S_OK, comm->GetWriteTimeOut(&write));
        EXPECT_EQ(read, 2500u);
        EXPECT_EQ(write, 15000u);
    }
    // Deleted again, the defaults come back for the next object.
    ASSERT_EQ(reg({"delete", server, "/va", "/f"}).status, 0);
    // A new object, created after the values are gone, is expected to report 1000 ms for reading.
    ComPtr<IModbusComm> comm;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER,
                                     IID_IModbusComm, comm.putVoid()));
    UINT read = 0;
    ASSERT_EQ(S_OK, comm->GetReadTimeOut(&read));
    EXPECT_EQ(read, 1000u);
    // The last object is released before CoUninitialize.
    comm = nullptr;
    CoUninitialize();
}

} // namespace
