// The library checks the IrDA stack's folder when it loads: with a folder it may not
// use, every open fails, and the reason reaches stderr and the shared debug log.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestEnv.h"
#include "IIrDAPort.h"
#include "DebugLogClient.h"

using telvane::com::ComPtr;

TEST(IrDASocketsStartup, AFolderOthersMayEnterStopsEveryOpen)
{
    // The logger server this process starts need not outlive it by the full idle time.
    setenv("TELVANE_SERVER_IDLE_MS", "300", 0);
    ASSERT_TRUE(telvane::test::registerBinary("libVarnIrDAComm.so"));
    ASSERT_TRUE(telvane::test::registerBinary("VarnMsgLogger"));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnMsgLoggerPS.so"));
    // Set before the library is first loaded in this process.
    const std::string open = telvane::test::makeTempDir("open-to-all");
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    setenv("TELVANE_IRDA_DIR", open.c_str(), 1);

    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
        const std::string path = telvane::test::makeTempDir("log") + "/debug.log";
        CDebugLogClient log(LogClientVariant::Full);
        ULONG id = 0;
        ASSERT_TRUE(log.Open(path, &id));

        ComPtr<IIrDAPort> port;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoIrDAPort, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IIrDAPort, port.putVoid()));
        IrDAPortErrorCode code = e_irPortEC_Success;
        EXPECT_EQ(port->Open(1000, &code), hr_(0x80500308));
        EXPECT_EQ(code, e_irPortEC_SocketsNotInit);
        EXPECT_EQ(port->Open2(1000, id), hr_(0x80500308));
        port.reset();
        log.Close();
        std::string text = telvane::test::readFile(path);
        EXPECT_NE(text.find("WinSock Init Error: WSAStartup failed. Error: 10091"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("CIrDAPort::Open (m_bWinSockInit) failed:  1 "), std::string::npos);
    }
    CoUninitialize();
}
