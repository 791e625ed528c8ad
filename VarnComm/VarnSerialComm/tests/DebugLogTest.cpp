// The port's lines reach the shared debug log through the real logger server.

#include <gtest/gtest.h>

#include "CoSerialPort.h"
#include "TestEnv.h"
#include "comm/Pty.h"
#include "DebugLogClient.h"

TEST(SerialDebugLog, PortLinesReachTheSharedLog)
{
    // The logger server binary and its companion library are registered before COM is started.
    ASSERT_TRUE(telvane::test::registerBinary("VarnMsgLogger"));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnMsgLoggerPS.so"));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        const std::string path = telvane::test::makeTempDir("log") + "/debug.log";
        CDebugLogClient owner(LogClientVariant::Full);
        ULONG id = 0;
        ASSERT_TRUE(owner.Open(path, &id));

        telvane::comm::CPty pty;
        USHORT n = static_cast<USHORT>(pty.enterAsComPort());
        auto port = CoSerialPort::make();
        ASSERT_EQ(port->Open(n), S_OK);
        EXPECT_EQ(port->ConnectToDebugLog(id + 1000), E_FAIL); // no such log
        ASSERT_EQ(port->ConnectToDebugLog(id), S_OK);
        ASSERT_EQ(port->SetReadTimeOut(20), S_OK);
        ASSERT_EQ(port->Send(2, reinterpret_cast<const BYTE *>("\x01\xA2")), S_OK);
        BYTE buf[2];
        ULONG count = 2;
        // Nothing answers on the line, so the 20 ms read times out, which writes the timeout line
        // checked below.
        EXPECT_EQ(port->Receive(&count, buf), SERIAL_E_READ_TIMEOUT);
        EXPECT_EQ(port->DisconnectFromDebugLog(), S_OK);
        ASSERT_EQ(port->SetBaudRate(9600), S_OK); // not written: detached
        EXPECT_EQ(port->Close(), S_OK);

        const std::string name = "COM" + std::to_string(n);
        std::string text = telvane::test::readFile(path);
        // The first send applied the default line settings and the 20 ms read timeout set just
        // before it, so both appear as initialized lines.
        EXPECT_NE(text.find("Port: " + name +
                            ", DCB Initialized - Baud: 19200, DataBits: 8, "
                            "Parity: None, Stop: 1, Flow: No Flow"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Port timeouts initialized - Read: 20, Write: 250"), std::string::npos);
        EXPECT_NE(text.find("Send:\r\n01 A2 "), std::string::npos);
        EXPECT_NE(text.find("Receive - TimeOut. Buffer Contents:"), std::string::npos);
        EXPECT_EQ(text.find("Baud rate changed"), std::string::npos);
        owner.Close();
    }
    CoUninitialize();
}
