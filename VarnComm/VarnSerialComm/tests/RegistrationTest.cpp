// The real libVarnSerial.so: its registry keys, and creation by ProgID.

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "VarnComm/ISerialPort.h"
#include "comm/Pty.h"
#include "registry/Registry.h"

using telvane::com::ComPtr;

namespace {

const std::string kClsid = "CLSID\\{54C3407C-DE3C-40B5-AC23-DDB1EB23B040}";
const std::string kAppId = "AppID\\{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}";

std::string value(const std::string &key, const char *name = nullptr)
{
    CRegKey k;
    if (k.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) != ERROR_SUCCESS)
        return "<no key>";
    std::string v;
    if (k.QueryStringValue(name, v) != ERROR_SUCCESS)
        return "<no value>";
    return v;
}

bool keyExists(const std::string &key)
{
    CRegKey k;
    return k.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) == ERROR_SUCCESS;
}

std::string libraryPath()
{
    return telvane::test::binDir() + "/libVarnSerial.so";
}

} // namespace

TEST(VarnSerialRegistration, RegistersAndUnregistersItsKeys)
{
    ASSERT_TRUE(telvane::test::registerBinary("libVarnSerial.so"));
    EXPECT_EQ(value(kClsid), "CoSerialPort Object");
    EXPECT_EQ(value(kClsid + "\\ProgID"), "Varn.SerialPort.3");
    EXPECT_EQ(value(kClsid + "\\VersionIndependentProgID"), "Varn.SerialPort");
    EXPECT_TRUE(keyExists(kClsid + "\\Programmable"));
    std::string server = value(kClsid + "\\InprocServer32");
    EXPECT_NE(server.find("libVarnSerial.so"), std::string::npos) << server;
    EXPECT_EQ(value(kClsid + "\\InprocServer32", "ThreadingModel"), "both");
    EXPECT_EQ(value(kClsid + "\\TypeLib"), "{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}");
    EXPECT_EQ(value(kClsid, "AppID"), "{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}");
    EXPECT_EQ(value("Varn.SerialPort.3\\CLSID"), "{54C3407C-DE3C-40B5-AC23-DDB1EB23B040}");
    EXPECT_EQ(value("Varn.SerialPort\\CurVer"), "Varn.SerialPort.3");
    EXPECT_EQ(value(kAppId), "VarnSerial");
    EXPECT_EQ(value("AppID\\libVarnSerial.so", "AppID"), "{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}");
    EXPECT_EQ(value("TypeLib\\{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}\\1.0"),
              "VarnSerial 1.0 Type Library");

    ASSERT_EQ(telvane::test::runProgram({telvane::test::binDir() + "/regsvr", "-u", libraryPath()}),
              0);
    EXPECT_FALSE(keyExists(kClsid));
    EXPECT_FALSE(keyExists("Varn.SerialPort.3"));
    EXPECT_FALSE(keyExists("Varn.SerialPort"));
    EXPECT_FALSE(keyExists(kAppId));
    EXPECT_FALSE(keyExists("AppID\\libVarnSerial.so"));
    EXPECT_FALSE(keyExists("TypeLib\\{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}"));
}

TEST(VarnSerialRegistration, CreatedByProgIdAndDrivesALine)
{
    ASSERT_TRUE(telvane::test::registerBinary("libVarnSerial.so"));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(u"Varn.SerialPort", &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_CoSerialPort);
        ComPtr<ISerialPort2> port;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISerialPort2,
                                   reinterpret_cast<void **>(port.put())),
                  S_OK);
        ComPtr<IIOAbstract3> io;
        ASSERT_EQ(port->QueryInterface(IID_IIOAbstract3, reinterpret_cast<void **>(io.put())),
                  S_OK);
        ULONG type = 9;
        EXPECT_EQ(io->GetPortType(&type), S_OK);
        EXPECT_EQ(type, 0u);

        telvane::comm::CPty pty;
        USHORT n = static_cast<USHORT>(pty.enterAsComPort());
        ASSERT_EQ(port->Open(n), S_OK);
        ASSERT_EQ(port->SetBaudRate(57600), S_OK);
        ASSERT_EQ(io->Send(3, reinterpret_cast<const BYTE *>("abc")), S_OK);
        EXPECT_EQ(pty.read(3, 1000), "abc");
        telvane::comm::LineSettings line;
        ASSERT_TRUE(pty.lineSettings(&line));
        EXPECT_EQ(line.baudRate, 57600u);
        EXPECT_EQ(io->Close(), S_OK);
    }
    CoUninitialize();
}
