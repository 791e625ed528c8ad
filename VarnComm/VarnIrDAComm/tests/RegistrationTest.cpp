// The real libVarnIrDAComm.so: its registry keys, its version block, and creation by
// ProgID.

#include <gtest/gtest.h>

#include "RegistrySnapshot.h"
#include "TestEnv.h"
#include "IIrDAPort.h"
#include "VersionInfo.h"
#include "irda/tests/DeviceInRange.h"
#include "registry/Registry.h"

using telvane::com::ComPtr;
using telvane::test::classesKeyExists;
using telvane::test::classesValue;

namespace {

// Carries the "CLSID\\" key prefix, so each class key below is built by appending a subkey to it;
// the bare GUID is spelled out where the code expects it as a value.
const std::string kClsid = "CLSID\\{1CC62D0D-9637-423C-A0EC-252D9507450D}";
// Kept without a prefix because it serves both as the expected TypeLib value and as a subkey under
// "TypeLib\\".
const std::string kLibId = "{58A20E66-8008-4C4D-A6A3-F307E69AD40B}";

std::string libraryPath()
{
    // Only the unregister step needs a full path; registerBinary is given just the file name.
    return telvane::test::binDir() + "/libVarnIrDAComm.so";
}

} // namespace

TEST(VarnIrDARegistration, RegistersAndUnregistersItsKeys)
{
    ASSERT_TRUE(telvane::test::registerBinary("libVarnIrDAComm.so"));
    EXPECT_EQ(classesValue(kClsid), "CoIrDAPort Object");
    EXPECT_EQ(classesValue(kClsid + "\\ProgID"), "VarnIrDAComm.IrDAPort.1");
    EXPECT_EQ(classesValue(kClsid + "\\VersionIndependentProgID"), "VarnIrDAComm.IrDAPort");
    EXPECT_TRUE(classesKeyExists(kClsid + "\\Programmable"));
    std::string server = classesValue(kClsid + "\\InprocServer32");
    // Only the file name is matched, so the check holds whatever directory the registered value
    // records.
    EXPECT_NE(server.find("libVarnIrDAComm.so"), std::string::npos) << server;
    EXPECT_EQ(classesValue(kClsid + "\\InprocServer32", "ThreadingModel"), "both");
    EXPECT_EQ(classesValue(kClsid + "\\TypeLib"), kLibId);
    EXPECT_EQ(classesValue("VarnIrDAComm.IrDAPort.1\\CLSID"),
              "{1CC62D0D-9637-423C-A0EC-252D9507450D}");
    EXPECT_EQ(classesValue("VarnIrDAComm.IrDAPort\\CLSID"),
              "{1CC62D0D-9637-423C-A0EC-252D9507450D}");
    EXPECT_EQ(classesValue("VarnIrDAComm.IrDAPort\\CurVer"), "VarnIrDAComm.IrDAPort.1");
    EXPECT_EQ(classesValue("TypeLib\\" + kLibId + "\\1.0"), "VarnIrDAComm 1.0 Type Library");

    // Read while the class is still registered, before the unregister step below removes its keys.
    CVersionInfo version;
    ASSERT_TRUE(version.LoadFromClsid(CLSID_CoIrDAPort));
    EXPECT_EQ(version.GetProductName(), "VarnIrDAComm Module");
    EXPECT_FALSE(version.GetFileVersion().empty());

    // Unregistration runs as a separate program with -u and must exit with 0 before the removed
    // keys are checked.
    ASSERT_EQ(telvane::test::runProgram({telvane::test::binDir() + "/regsvr", "-u", libraryPath()}),
              0);
    EXPECT_FALSE(classesKeyExists(kClsid));
    EXPECT_FALSE(classesKeyExists("VarnIrDAComm.IrDAPort.1"));
    EXPECT_FALSE(classesKeyExists("VarnIrDAComm.IrDAPort"));
    EXPECT_FALSE(classesKeyExists("TypeLib\\" + kLibId));
}

TEST(VarnIrDARegistration, CreatedByProgIdAndOpensTheDeviceInRange)
{
    ASSERT_TRUE(telvane::test::registerBinary("libVarnIrDAComm.so"));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(u"VarnIrDAComm.IrDAPort", &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_CoIrDAPort);
        // The block holding these smart pointers closes before CoUninitialize, so they are
        // released while COM is still initialized.
        ComPtr<IIrDAPort> port;
        ASSERT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IIrDAPort, port.putVoid()),
            S_OK);
        ComPtr<IIOAbstract3> io;
        ASSERT_EQ(port.as(io), S_OK);
        // Seeded with a value other than the expected one, so a call that returned S_OK without
        // writing it fails the next check.
        ULONG type = 9;
        EXPECT_EQ(io->GetPortType(&type), S_OK);
        EXPECT_EQ(type, 1u);
        // The library started its own sockets when it was loaded.
        EXPECT_EQ(port->Open2(1000, 0), hr_(0x8050030A));

        // The same Open2 call that failed above is expected to succeed once this device is
        // published.
        DeviceInRange device;
        ASSERT_TRUE(device.published()) << device.error();
        ASSERT_EQ(port->Open2(1000, 0), S_OK);
        auto link = device.takeLink();
        ASSERT_TRUE(link);
        // The three bytes go out through the transport interface, and the device's link must
        // receive them as one frame within 1000 ms.
        ASSERT_EQ(io->Send(3, reinterpret_cast<const BYTE *>("abc")), S_OK);
        std::vector<BYTE> frame;
        ASSERT_EQ(link->receive(frame, 1000), telvane::irda::CIrDALink::Result::Frame);
        EXPECT_EQ(std::string(frame.begin(), frame.end()), "abc");
        EXPECT_EQ(io->Close(), S_OK);
    }
    CoUninitialize();
}
