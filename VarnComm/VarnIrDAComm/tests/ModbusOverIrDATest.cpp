// The real Modbus server process over the emulated IrDA link, against the simulated
// IrDA device running as a process of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimProcess.h"
#include "TestEnv.h"
#include "IModbusComm.h"
#include "DebugLogClient.h"
#include "SysInfo.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;
using telvane::test::binDir;
using telvane::test::readFile;
using telvane::test::writeFile;

namespace {

// Byte i is i*seed + i/253 cut to a char. For seed 7, byte 253 is 1772, which is 236 mod 256. The
// i/253 term makes bytes 256 apart always differ, so a block delivered out of place fails the
// compare.
std::string pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * seed + i / 253);
    return bytes;
}

class ModbusOverIrDA : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The last argument of 0 keeps a value already set in the environment.
        setenv("TELVANE_SERVER_IDLE_MS", "300", 0);
        // Every binary the server, the port and the logger need is registered, and any one that
        // fails stops the suite.
        for (const char *binary : {"VarnModbusComm", "libVarnModbusCommPS.so", "libVarnIrDAComm.so",
                                   "VarnMsgLogger", "libVarnMsgLoggerPS.so"})
            ASSERT_TRUE(telvane::test::registerBinary(binary)) << binary;
        // COM is started once for the whole suite, in the multithreaded apartment.
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }

    void SetUp() override
    {
        dir = telvane::test::makeTempDir("irda-line");
        large = pattern(3000, 7);
        small = pattern(1000, 13);
        writeFile(dir + "/large.bin", large);
        writeFile(dir + "/small.bin", small);
        // Each test gets its own directory with the two pattern files and the simulator's line
        // config. The 4660 and the 15 set here are the values
        // RegistersExceptionsAndBothFileMethods reads back.
        writeFile(dir + "/line.ini", "[line]\n"
                                     "silence_ms = 5\n"
                                     "[device 1]\n"
                                     "controller = yes\n"
                                     "method = large\n"
                                     "file.3 = large.bin\n"
                                     "reg.40001 = 4660\n"
                                     "[device 2]\n"
                                     "instrument = 15\n"
                                     "method = small\n"
                                     "file.3 = small.bin\n");
        // The shared debug log is opened once per test, and its id is handed to each server that
        // startDevice creates.
        ASSERT_TRUE(log.Open(dir + "/debug.log", &logId));
    }

    void TearDown() override
    {
        // Closes the server only if a test left one, then releases it before the simulator and
        // finally the log are stopped.
        if (comm)
            comm->Close();
        comm.reset();
        sim.stop();
        log.Close();
    }

    // Starts the simulator with the line config, a link log and any extra options. It then creates
    // the Modbus server as a local server and connects it to the shared log.
    void startDevice(std::vector<std::string> options = {})
    {
        std::vector<std::string> args = {"--config", dir + "/line.ini", "--link-log",
                                         dir + "/links.log"};
        args.insert(args.end(), options.begin(), options.end());
        std::string error;
        ASSERT_TRUE(sim.start(binDir() + "/telvane-irda-sim", args, &error)) << error;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER,
                                         IID_IModbusComm, comm.putVoid()));
        ASSERT_EQ(S_OK, comm->ConnectToDebugLog(logId));
    }

    std::string dir, large, small;
    CDebugLogClient log{LogClientVariant::Full};
    ULONG logId = 0;
    telvane::sim::SimProcess sim;
    ComPtr<IModbusComm> comm;
};

} // namespace

namespace {

// Searches the serial port list, returned as a count and an owned array, for the IrDA port code.
bool portListOffersIrDA()
{
    UINT count = 0;
    std::unique_ptr<INT[]> ports;
    GetSerialPortList(&count, &ports);
    for (UINT i = 0; i < count; ++i)
        if (ports[i] == kIrDAPortCode)
            return true;
    return false;
}

} // namespace

TEST_F(ModbusOverIrDA, RegistersExceptionsAndBothFileMethods)
{
    // The list has no IrDA port before the simulator starts and none after it stops.
    EXPECT_FALSE(portListOffersIrDA());
    startDevice();
    EXPECT_TRUE(portListOffersIrDA()); // the device in range shows as the IrDA port
    ASSERT_EQ(S_OK, comm->OpenIrDA(e_mbMsg_RTU));

    USHORT value = 0;
    ASSERT_EQ(S_OK, comm->ReadUShort(1, 40001, &value));
    EXPECT_EQ(value, 4660);
    ASSERT_EQ(S_OK, comm->ReadUShort(2, 49996, &value));
    EXPECT_EQ(value, 15);

    // The exception reply is shorter than the reply the server waits for.
    ASSERT_EQ(S_OK, comm->SetRetry(0));
    // The exception reply makes the read fail, and the server keeps the exception's code, 2, and
    // its name.
    EXPECT_EQ(E_FAIL, comm->ReadUShort(1, 40100, &value));
    BYTE code = 0;
    Bstr name;
    ASSERT_EQ(S_OK, comm->GetLastExceptionCode(&code, name.put()));
    EXPECT_EQ(code, 2);
    EXPECT_EQ(name.utf8(), "Illegal Data Address");

    // Device 1 uses the large method and device 2 the small one, as line.ini sets them, and each
    // file must arrive byte for byte.
    ASSERT_EQ(S_OK, comm->ReadFileToDisk(1, 3, Bstr(dir + "/large.out")));
    EXPECT_EQ(readFile(dir + "/large.out"), large);
    ASSERT_EQ(S_OK, comm->ReadFileToDisk(2, 3, Bstr(dir + "/small.out")));
    EXPECT_EQ(readFile(dir + "/small.out"), small);
    ASSERT_EQ(S_OK, comm->Close());
    comm.reset();
    sim.stop();
    EXPECT_FALSE(portListOffersIrDA());

    // What the device saw when the port connected.
    EXPECT_EQ(readFile(dir + "/links.log"),
              "service=IrDA:IrCOMM nine_wire=yes ias=IrDA:IrCOMM/Parameters:10 04 00 C2 01 00\n");
    // The port's own lines in the shared log, the request above byte for byte.
    std::string text = readFile(dir + "/debug.log");
    EXPECT_NE(text.find("IO Connection - Open IrDA - success"), std::string::npos) << text;
    // The shared log writes CRLF line ends and a space after each byte, unlike the lines the tap
    // receives.
    EXPECT_NE(text.find("Send message:\r\n01 03 00 00 00 01 84 0A \r\n"), std::string::npos);
    EXPECT_NE(text.find("Receive response - timeout"), std::string::npos);
}

TEST_F(ModbusOverIrDA, RepliesInPiecesAndSlowOnes)
{
    // The device uses ASCII framing to match OpenIrDA(e_mbMsg_ASCII), and the pieces and fault
    // options shape its replies. Both reads must still give the right values.
    startDevice({"--framing", "ascii", "--pieces", "3", "--fault", "late:150=fc:3,next:1"});
    ASSERT_EQ(S_OK, comm->OpenIrDA(e_mbMsg_ASCII));
    USHORT value = 0;
    ASSERT_EQ(S_OK, comm->ReadUShort(1, 40001, &value));
    EXPECT_EQ(value, 4660);
    ASSERT_EQ(S_OK, comm->ReadFileToDisk(2, 3, Bstr(dir + "/small.out")));
    EXPECT_EQ(readFile(dir + "/small.out"), small);
}

TEST_F(ModbusOverIrDA, OpenFailuresReachTheClientWithThePortsLogLine)
{
    const std::string wrongType = "CIrDAPort::DiscoverIrDADevice (getsockopt) failed: "
                                  "IASQuery.irdaAttribType != IAS_ATTRIB_OCTETSEQ ";
    struct Case {
        std::vector<std::string> options; // empty: no device in range
        std::string line;                 // empty: no discovery line at all
    } cases[] = {
        {{}, ""},
        {{"--ias-type", "int"}, wrongType},
        {{"--parameters", "00 01"}, wrongType},
        {{"--parameters", "00 01 02"},
         "CIrDAPort::DiscoverIrDADevice failed: peer doesn't support 9 wire mode "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Only log text written after this size is checked, so a line from an earlier case cannot
        // match.
        std::size_t before = readFile(dir + "/debug.log").size();
        if (c.options.empty()) {
            // The no-device case creates the server without starting the simulator.
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER,
                                             IID_IModbusComm, comm.putVoid()));
            ASSERT_EQ(S_OK, comm->ConnectToDebugLog(logId));
        } else {
            startDevice(c.options);
        }
        // Every case fails in discovery with 0x8050030A, and the read that follows reports
        // MBCOMM_E_NO_CONNECTION.
        EXPECT_EQ(hr_(0x8050030A), comm->OpenIrDA(e_mbMsg_RTU));
        USHORT value = 0;
        EXPECT_EQ(MBCOMM_E_NO_CONNECTION, comm->ReadUShort(1, 40001, &value));
        // The server and the simulator are both gone before this case's lines are read from the
        // log.
        comm.reset();
        sim.stop();
        std::string text = telvane::test::readFileOnceItHolds(
                               dir + "/debug.log", "ModbusComm - Open IrDA failed HR:", before)
                               .substr(before);
        EXPECT_NE(text.find("ModbusComm - Open IrDA failed HR:"), std::string::npos) << text;
        if (c.line.empty()) {
            EXPECT_EQ(text.find("CIrDAPort::DiscoverIrDADevice"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
    }
    // The links log stays empty because no case got as far as a connect.
    EXPECT_EQ(readFile(dir + "/links.log"), ""); // no device was ever connected
}

TEST_F(ModbusOverIrDA, SilentAndClosingDevicesAreTimeOutsAndErrorsNotHangs)
{
    // A silent device makes the read time out after 100 ms, with no retry.
    startDevice({"--silent"});
    ASSERT_EQ(S_OK, comm->OpenIrDA(e_mbMsg_RTU));
    ASSERT_EQ(S_OK, comm->SetRetry(0));
    ASSERT_EQ(S_OK, comm->SetReadTimeOut(100));
    USHORT value = 0;
    EXPECT_EQ(E_FAIL, comm->ReadUShort(1, 40001, &value));
    comm->Close();
    comm.reset();
    sim.stop();

    // A device that closes the link makes the read fail too. The log then shows both the time-out
    // and a receive of 0 bytes.
    startDevice({"--close-link"});
    ASSERT_EQ(S_OK, comm->OpenIrDA(e_mbMsg_RTU));
    ASSERT_EQ(S_OK, comm->SetRetry(0));
    EXPECT_EQ(E_FAIL, comm->ReadUShort(1, 40001, &value));
    comm->Close();
    comm.reset();
    std::string text = readFile(dir + "/debug.log");
    EXPECT_NE(text.find("Receive response - timeout"), std::string::npos) << text;
    EXPECT_NE(text.find("Receive response - #bytes received: 0"), std::string::npos);
}
