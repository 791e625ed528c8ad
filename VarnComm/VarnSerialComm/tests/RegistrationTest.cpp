// The real libVarnSerial.so: its registry keys, and creation by ProgID.

#include <gtest/gtest.h>

#include "RegistrySnapshot.h"
#include "TestEnv.h"
#include "ISerialPort.h"
#include "comm/Pty.h"
#include "registry/Registry.h"

using telvane::com::ComPtr;
using telvane::test::classesKeyExists;
using telvane::test::classesValue;

namespace {

// Key paths under the classes root: the component's CLSID and its AppID, whose GUID the CLSID key
// also names as its TypeLib and AppID.
const std::string kClsid = "CLSID\\{54C3407C-DE3C-40B5-AC23-DDB1EB23B040}";
const std::string kAppId = "AppID\\{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}";

// The built library, passed to regsvr for unregistration.
std::string libraryPath()
{
    return telvane::test::binDir() + "/libVarnSerial.so";
}

} // namespace

// Registration writes the CLSID key with its ProgIDs, in-process server and threading model, the
// ProgID keys, the AppID keys and the type library key; unregistering removes each of them.
TEST(VarnSerialRegistration, RegistersAndUnregistersItsKeys)
{
    ASSERT_TRUE(telvane::test::registerBinary("libVarnSerial.so"));
    EXPECT_EQ(classesValue(kClsid), "CoSerialPort Object");
    EXPECT_EQ(classesValue(kClsid + "\\ProgID"), "Varn.SerialPort.3");
    EXPECT_EQ(classesValue(kClsid + "\\VersionIndependentProgID"), "Varn.SerialPort");
    EXPECT_TRUE(classesKeyExists(kClsid + "\\Programmable"));
    std::string server = classesValue(kClsid + "\\InprocServer32");
    EXPECT_NE(server.find("libVarnSerial.so"), std::string::npos) << server;
    EXPECT_EQ(classesValue(kClsid + "\\InprocServer32", "ThreadingModel"), "both");
    EXPECT_EQ(classesValue(kClsid + "\\TypeLib"), "{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}");
    EXPECT_EQ(classesValue(kClsid, "AppID"), "{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}");
    EXPECT_EQ(classesValue("Varn.SerialPort.3\\CLSID"), "{54C3407C-DE3C-40B5-AC23-DDB1EB23B040}");
    // The version-independent ProgID points at the versioned one through CurVer.
    EXPECT_EQ(classesValue("Varn.SerialPort\\CurVer"), "Varn.SerialPort.3");
    EXPECT_EQ(classesValue(kAppId), "VarnSerial");
    EXPECT_EQ(classesValue("AppID\\libVarnSerial.so", "AppID"),
              "{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}");
    EXPECT_EQ(classesValue("TypeLib\\{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}\\1.0"),
              "VarnSerial 1.0 Type Library");

    // regsvr -u must exit with 0 before the keys are checked as gone.
    ASSERT_EQ(telvane::test::runProgram({telvane::test::binDir() + "/regsvr", "-u", libraryPath()}),
              0);
    EXPECT_FALSE(classesKeyExists(kClsid));
    EXPECT_FALSE(classesKeyExists("Varn.SerialPort.3"));
    EXPECT_FALSE(classesKeyExists("Varn.SerialPort"));
    EXPECT_FALSE(classesKeyExists(kAppId));
    EXPECT_FALSE(classesKeyExists("AppID\\libVarnSerial.so"));
    EXPECT_FALSE(classesKeyExists("TypeLib\\{8B74FDF6-3E92-43E2-AA0F-0B6869A0A9E1}"));
}

// The version-independent ProgID resolves to the component's CLSID, the created object is driven
// through two of its interfaces, and a baud change reaches the pseudo-terminal at the send.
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
        // Starts at 9, so a reported 0 is known to have been written by GetPortType.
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
        // 57600 was set before the send, so the line shows it once the send has applied the
        // settings.
        EXPECT_EQ(line.baudRate, 57600u);
        EXPECT_EQ(io->Close(), S_OK);
    }
    CoUninitialize();
}
