// Every operation of IModbusComm and ILargeModbusComm through the real server process,
// over a pty, against the device simulator.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "ServerTestSupport.h"
#include "DebugLogClient.h"
#include "registry/Registry.h"

using namespace modbus_server_test;
using telvane::com::Bstr;
using telvane::com::TaskMem;

namespace {

// Each test gets a fresh simulator on a pty and a server object opened at kBaud, 8N1, RTU, with a
// 500 ms read time-out. Later tests rely on that 500.
class ServerCallsTest : public ::testing::Test {
protected:
    // Runs once for the suite. It registers the server, the logger server and its proxy library,
    // then joins the multithreaded apartment for every test.
    static void SetUpTestSuite()
    {
        // The server this process starts need not outlive it by the full idle time; but a
        // server that nobody reaches within its idle time ends, and on a busy machine the
        // first activation can take longer than a few hundred milliseconds to reach it.
        setenv("TELVANE_SERVER_IDLE_MS", "2000", 0);
        ASSERT_NO_FATAL_FAILURE(registerBinaries());
        ASSERT_TRUE(telvane::test::registerBinary("VarnMsgLogger"));
        ASSERT_TRUE(telvane::test::registerBinary("libVarnMsgLoggerPS.so"));
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }

    void SetUp() override { start(lineConfig()); }

    // Fatal assertions in this helper return only from the helper, so a test calling it directly
    // wraps it in ASSERT_NO_FATAL_FAILURE.
    void start(telvane::sim::SimConfig config)
    {
        sim = std::make_unique<telvane::sim::ModbusSimulator>(std::move(config));
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        // The simulator's pty is reached under a COM number, and that number is what OpenSerial
        // takes.
        port = static_cast<USHORT>(sim->comNumber());
        comm = createComm();
        ASSERT_TRUE(comm);
        ASSERT_EQ(S_OK, comm->OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_RTU));
        ASSERT_EQ(S_OK, comm->SetReadTimeOut(500));
    }

    // Opens a log file of this process through log and connects the server object to it.
    void connectLog(CDebugLogClient &log, std::string *path)
    {
        *path = telvane::test::makeTempDir("log") + "/event.log";
        ULONG id = 0;
        // The log is opened in this process. Its id is what the server object is told to write to.
        ASSERT_TRUE(log.Open(*path, &id));
        ASSERT_EQ(S_OK, comm->ConnectToDebugLog(id));
    }

    // The object is released before the simulator stops. A test that already stopped the simulator
    // and replaced it leaves sim set to the new one.
    void TearDown() override
    {
        comm = nullptr;
        if (sim)
            sim->stop();
    }

    std::unique_ptr<telvane::sim::ModbusSimulator> sim;
    USHORT port = 0;
    ComPtr<IModbusComm> comm;
};

TEST_F(ServerCallsTest, OpenCloseAndSettings)
{
    // A second open on the connected object is refused without closing the first.
    EXPECT_EQ(MBCOMM_E_ALREADY_OPEN, comm->OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_RTU));
    EXPECT_EQ(MBCOMM_E_INVALID_MSG_FORMAT, comm->OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_IP));
    EXPECT_EQ(MBCOMM_E_INVALID_MSG_FORMAT, comm->OpenIrDA(e_mbMsg_IP));
    // Calls each of the three string-taking opens through a member pointer with the same argument.
    for (auto open : {&IModbusComm::OpenTCPIP, &IModbusComm::OpenUDPIP, &IModbusComm::OpenTAPI})
        EXPECT_EQ(E_NOTIMPL, (comm.get()->*open)(Bstr("10.0.0.1")));
    EXPECT_EQ(E_NOTIMPL, comm->OpenMsgLog(Bstr("x.log"), 1));
    EXPECT_EQ(E_NOTIMPL, comm->CloseMsgLog());
    EXPECT_EQ(E_NOTIMPL, comm->ClearMsgLog());
    UINT entries = 0;
    EXPECT_EQ(E_NOTIMPL, comm->GetMsgLogEntryCount(&entries));
    Bstr entry;
    EXPECT_EQ(E_NOTIMPL, comm->GetMsgLogEntry(0, entry.put()));

    UINT ms = 0;
    ASSERT_EQ(S_OK, comm->SetReadTimeOut(777));
    ASSERT_EQ(S_OK, comm->GetReadTimeOut(&ms));
    EXPECT_EQ(777u, ms);
    ASSERT_EQ(S_OK, comm->SetWriteTimeOut(4321));
    ASSERT_EQ(S_OK, comm->GetWriteTimeOut(&ms));
    EXPECT_EQ(4321u, ms);
    USHORT retry = 0;
    ASSERT_EQ(S_OK, comm->SetRetry(3));
    ASSERT_EQ(S_OK, comm->GetRetry(&retry));
    EXPECT_EQ(3, retry);
    BYTE swap = 0;
    // Seven is stored as on, and reads back as 0xFF. Swapping is turned off again before the reads
    // further down.
    ASSERT_EQ(S_OK, comm->SetWordSwap(7));
    ASSERT_EQ(S_OK, comm->GetWordSwap(&swap));
    EXPECT_EQ(0xFF, swap);
    ASSERT_EQ(S_OK, comm->SetWordSwap(0));

    // The pty has no modem lines: DSR reads on.
    EXPECT_EQ(S_OK, comm->WaitForDSR(100));
    // The second Close finds nothing open and still succeeds.
    EXPECT_EQ(S_OK, comm->Close());
    EXPECT_EQ(S_OK, comm->Close());
    // Without a connection, DSR and transactions both report MBCOMM_E_NO_CONNECTION.
    EXPECT_EQ(MBCOMM_E_NO_CONNECTION, comm->WaitForDSR(100));
    USHORT value = 0;
    EXPECT_EQ(MBCOMM_E_NO_CONNECTION, comm->ReadUShort(1, 40001, &value));
    // Settings stay with the object across Close.
    ASSERT_EQ(S_OK, comm->GetReadTimeOut(&ms));
    EXPECT_EQ(777u, ms);
    // Reopening the same object works, and register 49996 of unit 1 holds 28 in the simulator.
    EXPECT_EQ(S_OK, comm->OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_RTU));
    EXPECT_EQ(S_OK, comm->ReadUShort(1, 49996, &value));
    EXPECT_EQ(28, value);
}

// The server's entries, and those of the port it opens, land in the log of this process.
TEST_F(ServerCallsTest, EntriesGoIntoTheSharedDebugLog)
{
    // A logger id of 0 is refused.
    EXPECT_EQ(E_FAIL, comm->ConnectToDebugLog(0));
    CDebugLogClient log(LogClientVariant::Full);
    std::string path;
    ASSERT_NO_FATAL_FAILURE(connectLog(log, &path));
    // Closing and reopening after the log is connected makes the open and the port's own entries
    // land in that log.
    ASSERT_EQ(S_OK, comm->Close());
    ASSERT_EQ(S_OK, comm->OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_RTU));
    USHORT value = 0;
    ASSERT_EQ(S_OK, comm->ReadUShort(1, 49996, &value));
    ASSERT_EQ(S_OK, comm->DisconnectFromDebugLog());
    // This read happens after the disconnect, so its entry must not appear.
    ASSERT_EQ(S_OK, comm->ReadUShort(1, 49996, &value));
    const std::string text = telvane::test::readFile(path);
    const std::vector<std::string> lines = {
        "ModbusComm - connected to log:", "ModbusComm - Open Serial - Port:",
        "IO Connection - Open Serial - success",
        "ModbusComm - ReadUShort - DevAddr:", "ModbusComm - disconnecting from log",
        // The port component opened for the object writes into the same log.
        "Port: COM" + std::to_string(port) + ", Read Timeout changed"};
    for (const std::string &line : lines)
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;

    // Nothing after the disconnect.
    EXPECT_EQ(text.find("ModbusComm - ReadUShort"), text.rfind("ModbusComm - ReadUShort"));
}

TEST_F(ServerCallsTest, FailedTransactionLogsTheStepThatFailed)
{
    CDebugLogClient log(LogClientVariant::Full);
    std::string path;
    ASSERT_NO_FATAL_FAILURE(connectLog(log, &path));
    // A short time-out makes the read of the absent unit fail quickly.
    ASSERT_EQ(S_OK, comm->SetReadTimeOut(100));
    USHORT value = 0;
    // No device answers at 9.
    EXPECT_EQ(E_FAIL, comm->ReadUShort(9, 49996, &value));
    ASSERT_EQ(S_OK, comm->DisconnectFromDebugLog());
    const std::string text = telvane::test::readFile(path);
    EXPECT_NE(
        std::string::npos,
        text.find("ModbusComm - ProcessMessage - Failed at: wait for reply, code: 0x80500204"))
        << text;
}

// The entries of a log file without their thread and time stamps.
std::vector<std::string> entryTexts(const std::string &log)
{
    // Matches an 8-hex-digit thread id, a date, and a time with a 2- or 3-digit fraction. The text
    // after the stamp is kept, and lines without a stamp are dropped.
    static const std::regex stamp("^[0-9A-F]{8} - [0-9]{2}/[0-9]{2}/[0-9]{4} "
                                  "[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2,3} ");
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // Strips the carriage return of CRLF lines, so entries compare equal to the expected
        // strings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch m;
        if (std::regex_search(line, m, stamp))
            out.push_back(m.suffix());
    }
    return out;
}

// Refusals and successes of an open, each entry whole and in order; a rate of 0 is refused
// only after the open has been logged and an object already connected has been told so.
TEST_F(ServerCallsTest, OpenSerialOutcomesAreLoggedWhole)
{
    CDebugLogClient log(LogClientVariant::Full);
    std::string path;
    ASSERT_NO_FATAL_FAILURE(connectLog(log, &path));
    ASSERT_EQ(S_OK, comm->Close());
    // The port is released by the server after Close returns, so the test waits until it is free
    // before the failing opens.
    ASSERT_TRUE(waitForPortFree(port, std::chrono::seconds(5)));
    // Nine data bits fail parameter validation with 0x805006E2, which the server's table names
    // "Failed to validate DCB parameters".
    EXPECT_EQ(static_cast<HRESULT>(0x805006E2),
              comm->OpenSerial(port, kBaud, 9, 0, 1, e_mbMsg_RTU));
    for (ModbusMsgFormat framing : {e_mbMsg_RTU, e_mbMsg_ASCII}) {
        EXPECT_EQ(E_FAIL, comm->OpenSerial(port, 0, 8, 0, 1, framing));
        // A refused rate of 0 must leave the pty unopened.
        EXPECT_TRUE(portIsFree(port));
    }
    ASSERT_EQ(S_OK, comm->OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_RTU));
    EXPECT_EQ(MBCOMM_E_ALREADY_OPEN, comm->OpenSerial(port, 0, 8, 0, 1, e_mbMsg_RTU));
    // Nothing was kept by the refusals: the open was a fresh one, and it works.
    USHORT value = 0;
    EXPECT_EQ(S_OK, comm->ReadUShort(1, 49996, &value));
    ASSERT_EQ(S_OK, comm->DisconnectFromDebugLog());

    const std::string n = std::to_string(port);
    // The doubled spaces and trailing spaces are part of the logged format and must match exactly.
    const std::string rtu0 = "ModbusComm - Open Serial - Port:  " + n +
                             " , Baud:  0 , DataBits:  8 , ParityBits:  None , StopBits:  1 , "
                             "Msg Format:  RTU ";
    const std::vector<std::string> expected = {
        "ModbusComm - Open Serial - Port: " + n + " Open failed HR: 0x805006e2 ",
        rtu0,
        "ModbusComm - Open Serial - Port: " + n + " Open failed HR: 0x80004005 ",
        "ModbusComm - Open Serial - Port:  " + n +
            " , Baud:  0 , DataBits:  8 , ParityBits:  None , StopBits:  1 , Msg Format:  Ascii ",
        "ModbusComm - Open Serial - Port: " + n + " Open failed HR: 0x80004005 ",
        "ModbusComm - Open Serial - Port: " + n + " Success ",
        rtu0,
        "ModbusComm - Open Serial - Port already connected ",
    };
    // The logger server writes the entries a moment after the calls return.
    std::string text;
    std::vector<std::string> entries;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        text = telvane::test::readFile(path);
        entries = entryTexts(text);
        if (std::find(entries.begin(), entries.end(), expected.back()) != entries.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    // An ordered subsequence check: other entries may come between the expected ones. Each search
    // starts at the entry the previous one matched, which enforces order here because no two
    // neighbours in expected are equal.
    auto at = entries.begin();
    for (const std::string &want : expected) {
        at = std::find(at, entries.end(), want);
        ASSERT_NE(entries.end(), at) << "missing or out of order: '" << want << "'\n" << text;
    }
}

TEST_F(ServerCallsTest, NullOutPointersGiveEPointer)
{
    // Counting the simulator's requests before and after shows that every refusal below is decided
    // without sending anything.
    const std::size_t before = sim->requestLog().size();
    BYTE b = 0;
    EXPECT_EQ(E_POINTER, comm->ReadBit(1, 1, nullptr));
    EXPECT_EQ(E_POINTER, comm->ReadUShort(1, 40001, nullptr));
    EXPECT_EQ(E_POINTER, comm->ReadFloat(1, 40001, nullptr));
    EXPECT_EQ(E_POINTER, comm->ReadString(1, 40001, 2, nullptr));
    EXPECT_EQ(E_POINTER, comm->ReadBlock(1, 40001, 2, nullptr));
    EXPECT_EQ(E_POINTER, comm->ReadFile(1, 3, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, comm->DiscoverDevices(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, comm->ReadVarnStdSlaveId(1, nullptr));
    EXPECT_EQ(E_POINTER, comm->ReadGenericSlaveId(1, nullptr, &b));
    EXPECT_EQ(E_POINTER, comm->GetHResult(E_FAIL, nullptr));
    EXPECT_EQ(E_POINTER, comm->GetLastExceptionCode(&b, nullptr));
    UINT u = 0;
    EXPECT_EQ(E_POINTER, comm->GetFileXferStatus(&u, &u, nullptr));
    EXPECT_EQ(E_POINTER, comm->GetReadTimeOut(nullptr));
    EXPECT_EQ(E_POINTER, comm->GetTotalMsgCnt(nullptr));
    USHORT s = 0;
    // Only the hour pointer is null, yet the whole call is refused.
    EXPECT_EQ(E_POINTER, comm->ReadTime(1, 40010, &s, &s, &s, nullptr, &s, &s));
    ComPtr<ILargeModbusComm> large;
    // Queries the same object for ILargeModbusComm.
    ASSERT_EQ(S_OK, comm.as(large));
    EXPECT_EQ(E_POINTER, large->ReadLargeFileBlock(1, 3, 0, 4, nullptr));
    EXPECT_EQ(before, sim->requestLog().size());
}

TEST_F(ServerCallsTest, RegistersStringsAndTimes)
{
    ASSERT_EQ(S_OK, comm->WriteUShort(1, 40001, 0xBEEF));
    ASSERT_EQ(S_OK, comm->WriteShort(1, 40002, -2));
    ASSERT_EQ(S_OK, comm->WriteInt(1, 40003, -100000));
    // 3000000000 is above INT_MAX, so it checks the unsigned path end to end.
    ASSERT_EQ(S_OK, comm->WriteUInt(1, 40005, 3000000000u));
    ASSERT_EQ(S_OK, comm->WriteFloat(1, 40007, 2.5f));
    ASSERT_EQ(S_OK, comm->WriteBit(1, 1, 1));
    // Reading the simulator directly proves the write reached the device, not only the object.
    EXPECT_EQ(0xBEEF, sim->value(1, 40001));
    USHORT us = 0;
    SHORT ss = 0;
    INT i = 0;
    UINT u = 0;
    FLOAT f = 0;
    BYTE bit = 0;
    ASSERT_EQ(S_OK, comm->ReadUShort(1, 40001, &us));
    EXPECT_EQ(0xBEEF, us);
    ASSERT_EQ(S_OK, comm->ReadShort(1, 40002, &ss));
    EXPECT_EQ(-2, ss);
    ASSERT_EQ(S_OK, comm->ReadInt(1, 40003, &i));
    EXPECT_EQ(-100000, i);
    ASSERT_EQ(S_OK, comm->ReadUInt(1, 40005, &u));
    EXPECT_EQ(3000000000u, u);
    ASSERT_EQ(S_OK, comm->ReadFloat(1, 40007, &f));
    EXPECT_FLOAT_EQ(2.5f, f);
    ASSERT_EQ(S_OK, comm->ReadBit(1, 1, &bit));
    EXPECT_NE(0, bit);
    bit = 0;
    // Decoded from the reply of the ReadBit just before, with no new request.
    ASSERT_EQ(S_OK, comm->GetRespBit(1, &bit));
    EXPECT_NE(0, bit);

    // A block arrives whole, in the caller's task memory.
    const BYTE written[8] = {1, 2, 0, 4, 5, 0, 0, 8};
    ASSERT_EQ(S_OK, comm->WriteBlock(1, 40020, 4, const_cast<BYTE *>(written)));
    TaskMem<BYTE> block;
    ASSERT_EQ(S_OK, comm->ReadBlock(1, 40020, 4, block.put()));
    ASSERT_TRUE(block.get());
    EXPECT_EQ(0, std::memcmp(written, block.get(), sizeof written));
    // The last reply, read again without a transaction.
    ASSERT_EQ(S_OK, comm->GetRespUShort(40021, &us));
    EXPECT_EQ(0x0004, us);
    ASSERT_EQ(S_OK, comm->GetRespShort(40020, &ss));
    EXPECT_EQ(0x0102, ss);
    ASSERT_EQ(S_OK, comm->GetRespUInt(40020, &u));
    // These decode the same bytes as wider types; only the status is checked.
    ASSERT_EQ(S_OK, comm->GetRespInt(40020, &i));
    ASSERT_EQ(S_OK, comm->GetRespFloat(40020, &f));

    // Strings keep their zeros both ways.
    const std::u16string text(u"A\0BC\0", 5);
    Bstr in(text);
    ASSERT_EQ(S_OK, comm->WriteString(1, 40030, 3, in));
    EXPECT_EQ(0x4100, sim->value(1, 40030));
    EXPECT_EQ(0x4243, sim->value(1, 40031));
    Bstr out;
    ASSERT_EQ(S_OK, comm->ReadString(1, 40030, 3, out.put()));
    // Reading three registers returns six characters, zeros included. The empty sixth byte comes
    // back as a trailing zero.
    EXPECT_EQ(std::u16string(u"A\0BC\0\0", 6), std::u16string(out.view()));
    ASSERT_EQ(S_OK, comm->GetRespString(40030, 3, out.put()));
    // The test expects the decode from the last reply to stop at the first zero, leaving only "A".
    EXPECT_EQ(u"A", std::u16string(out.view()));

    ASSERT_EQ(S_OK, comm->WriteTime(1, 40010, 2024, 1, 15, 12, 30, 45));
    USHORT y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ASSERT_EQ(S_OK, comm->ReadTime(1, 40010, &y, &mo, &d, &h, &mi, &s));
    EXPECT_EQ((std::vector<USHORT>{2024, 1, 15, 12, 30, 45}),
              (std::vector<USHORT>{y, mo, d, h, mi, s}));
    // The BCD variant gets its own address, so the plain time at 40010 is not overwritten.
    ASSERT_EQ(S_OK, comm->WriteTimeBCD(1, 40014, 2023, 5, 6, 7, 8, 9));
    ASSERT_EQ(S_OK, comm->ReadTimeBCD(1, 40014, &y, &mo, &d, &h, &mi, &s));
    EXPECT_EQ((std::vector<USHORT>{2023, 5, 6, 7, 8, 9}),
              (std::vector<USHORT>{y, mo, d, h, mi, s}));

    ASSERT_EQ(S_OK, comm->ReadLocation(1, out.put()));
    // The location text comes from the simulator's configuration of unit 1.
    EXPECT_EQ("Pump house north", out.utf8());
    ASSERT_EQ(S_OK, comm->ReadSerialNumber(1, out.put()));
    EXPECT_FALSE(out.utf8().empty());

    ULONG total = 0, reads = 0, writes = 0;
    ASSERT_EQ(S_OK, comm->GetTotalMsgCnt(&total));
    ASSERT_EQ(S_OK, comm->GetReadMsgCnt(&reads));
    ASSERT_EQ(S_OK, comm->GetWriteMsgCnt(&writes));
    EXPECT_GT(reads, 0u);
    EXPECT_GT(writes, 0u);
    // Every transaction so far was a read or a write, so the two counts add up to the total.
    EXPECT_EQ(total, reads + writes);
    FLOAT avg = -1;
    EXPECT_EQ(S_OK, comm->GetAvgReadTime(&avg));
    EXPECT_GE(avg, 0);
    EXPECT_EQ(S_OK, comm->GetAvgWriteTime(&avg));
    EXPECT_EQ(S_OK, comm->GetAvgNumRetries(&avg));
    // No request needed a retry, so the average is exactly 0.
    EXPECT_EQ(0, avg);
    UINT msgMs = 0;
    EXPECT_EQ(S_OK, comm->GetCurMsgTime(&msgMs));
    // Clears the counts and the averages.
    ASSERT_EQ(S_OK, comm->ResetStats());
    ASSERT_EQ(S_OK, comm->GetTotalMsgCnt(&total));
    EXPECT_EQ(0u, total);
    ASSERT_EQ(S_OK, comm->GetAvgReadTime(&avg));
    EXPECT_EQ(0, avg);
}

TEST_F(ServerCallsTest, DeviceExceptionReachesTheClient)
{
    ASSERT_EQ(S_OK, comm->SetRetry(2));
    // The fault makes the simulator answer the next request with exception 2, once.
    ASSERT_TRUE(sim->injectFault("exception:2=next:1"));
    SHORT s = 0;
    // Although two retries are allowed, the exception ends the transaction at once; the retry
    // count below stays 0.
    EXPECT_EQ(E_FAIL, comm->ReadShort(1, 40001, &s));
    BYTE code = 0;
    Bstr name;
    ASSERT_EQ(S_OK, comm->GetLastExceptionCode(&code, name.put()));
    EXPECT_EQ(2, code);
    EXPECT_EQ("Illegal Data Address", name.utf8());
    USHORT retries = 9;
    ASSERT_EQ(S_OK, comm->GetCurMsgNumRetries(&retries));
    EXPECT_EQ(0, retries);
    ASSERT_EQ(S_OK, comm->ReadShort(1, 40001, &s));
    // After a clean read there is no exception to report, so the call fails.
    EXPECT_EQ(E_FAIL, comm->GetLastExceptionCode(&code, name.put()));
}

TEST_F(ServerCallsTest, IdentificationAndDiscovery)
{
    SlaveIdInfo info{};
    ASSERT_EQ(S_OK, comm->ReadVarnStdSlaveId(2, &info));
    EXPECT_EQ(2, info.m_usDevAddr);
    EXPECT_EQ(15, info.m_usInstId);
    EXPECT_FLOAT_EQ(1.04f, info.m_fInstrumentSoftwareVer);

    USHORT len = 0;
    BYTE untouched = 0x5A;
    // The test expects the reply length of 12 while the one byte at the caller's pointer keeps its
    // 0x5A.
    ASSERT_EQ(S_OK, comm->ReadGenericSlaveId(1, &len, &untouched));
    EXPECT_EQ(12, len);
    EXPECT_EQ(0x5A, untouched);

    // Shortens the wait for each reply during the discovery below.
    ASSERT_EQ(S_OK, comm->SetReadTimeOut(100));
    UINT count = 0;
    TaskMem<SlaveIdInfo> devices;
    ASSERT_EQ(S_OK, comm->DiscoverDevices(&count, devices.put()));
    // The two simulated units are expected in address order, the controller at 1 before the
    // instrument at 2.
    ASSERT_EQ(2u, count);
    ASSERT_TRUE(devices.get());
    const SlaveIdInfo &controller = devices.get()[0];
    const SlaveIdInfo &instrument = devices.get()[1];
    EXPECT_EQ(1, controller.m_usDevAddr);
    EXPECT_EQ(7, controller.m_usMfgId);
    EXPECT_EQ(28, controller.m_usInstId);
    EXPECT_FLOAT_EQ(10.5f, controller.m_fInstrumentSoftwareVer);
    EXPECT_EQ(2, instrument.m_usDevAddr);
    EXPECT_EQ(15, instrument.m_usInstId);
    // Member by member: the padding after the counts holds whatever the marshalling left.
    auto fields = [](const SlaveIdInfo &i) {
        return std::tuple(i.m_usDevAddr, i.m_usMfgId, i.m_usInstId, i.m_usTemplateVer,
                          i.m_usDevInBufSize, i.m_usDevOutBufSize, i.m_usMaxRespTime,
                          i.m_fInstrumentSoftwareVer);
    };
    EXPECT_EQ(fields(info), fields(instrument));
}

TEST_F(ServerCallsTest, FilesAndFileBlocks)
{
    const std::vector<std::uint8_t> content = *sim->file(1, 3);
    UINT size = 0;
    TaskMem<BYTE> data;
    ASSERT_EQ(S_OK, comm->ReadFile(1, 3, &size, data.put()));
    ASSERT_EQ(content.size(), size);
    EXPECT_EQ(0, std::memcmp(content.data(), data.get(), size));

    TaskMem<BYTE> block;
    // Data addresses count from 1: record 4 holds bytes 8 and 9.
    ASSERT_EQ(S_OK, comm->ReadFileBlock(1, 3, 5, 4, block.put()));
    EXPECT_EQ(0, std::memcmp(content.data() + 8, block.get(), 8));
    ComPtr<ILargeModbusComm> large;
    ASSERT_EQ(S_OK, comm.as(large));
    // The test expects large address 1001 to start at byte 1000 of the file, and checks 7 bytes.
    ASSERT_EQ(S_OK, large->ReadLargeFileBlock(1, 3, 1001, 7, block.put()));
    EXPECT_EQ(0, std::memcmp(content.data() + 1000, block.get(), 7));

    // An in block travels whole: its bytes stand in the request the device received (which
    // refuses it outside a transfer, after the write time-out).
    ASSERT_EQ(S_OK, comm->SetWriteTimeOut(300));
    const BYTE piece[5] = {9, 0, 8, 0, 7};
    sim->clearRequestLog();
    large->WriteLargeFileBlock(1, 8, 1, 5, const_cast<BYTE *>(piece));
    auto log = sim->requestLog();
    ASSERT_FALSE(log.empty());
    const auto &request = log.back().request;
    // The simulator logged the request as function 66, and the five bytes appear in it in order.
    EXPECT_EQ(66, log.back().function);
    EXPECT_NE(std::search(request.begin(), request.end(), piece, piece + 5), request.end());

    // Byte i holds 255 - i % 256, so a piece placed at the wrong offset shows up in the
    // comparison.
    std::vector<BYTE> upload(1500);
    for (std::size_t i = 0; i < upload.size(); ++i)
        upload[i] = static_cast<BYTE>(255 - i % 256);
    ASSERT_EQ(S_OK, comm->WriteFile(2, 8, static_cast<UINT>(upload.size()), upload.data()));
    EXPECT_EQ(upload, sim->file(2, 8));

    const std::string dir = telvane::test::makeTempDir("files");
    ASSERT_EQ(S_OK, comm->ReadFileToDisk(1, 3, Bstr(dir + "/three.bin")));
    EXPECT_EQ(std::string(content.begin(), content.end()),
              telvane::test::readFile(dir + "/three.bin"));
    telvane::test::writeFile(dir + "/up.bin", std::string(700, 'u'));
    ASSERT_EQ(S_OK, comm->WriteFileFromDisk(2, 8, Bstr(dir + "/up.bin")));
    EXPECT_EQ(std::vector<std::uint8_t>(700, 'u'), sim->file(2, 8));
    // A missing file is reported as a size error, so no transfer is started.
    EXPECT_EQ(MBCOMM_E_FILE_SIZE, comm->WriteFileFromDisk(2, 8, Bstr(dir + "/missing.bin")));
}

TEST_F(ServerCallsTest, ProgressIsPolledWhileADownloadRuns)
{
    // The object goes first, then the simulator is replaced by one whose file 3 holds 100 KiB, so
    // the download lasts long enough to be polled many times.
    comm = nullptr;
    sim->stop();
    ASSERT_NO_FATAL_FAILURE(start(lineConfig(100 * 1024)));
    const std::string path = telvane::test::makeTempDir("progress") + "/log.bin";
    std::atomic<bool> done{false};
    HRESULT result = E_UNEXPECTED;
    // The thread holds its own reference to the same object, so both threads call into it while
    // the download runs.
    ComPtr<IModbusComm> reader = comm;
    std::thread download([&] {
        result = reader->ReadFileToDisk(1, 3, Bstr(path));
        done = true;
    });
    std::vector<FLOAT> seen;
    int retriesAnswered = 0;
    while (!done) {
        UINT size = 0, bytes = 0;
        FLOAT pct = 0;
        EXPECT_EQ(S_OK, comm->GetFileXferStatus(&size, &bytes, &pct));
        // Records each new percentage only, so sorted means it never went backwards.
        if (seen.empty() || pct != seen.back())
            seen.push_back(pct);
        USHORT retries = 0;
        if (comm->GetCurMsgNumRetries(&retries) == S_OK)
            ++retriesAnswered;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    download.join();
    ASSERT_EQ(S_OK, result);
    EXPECT_EQ(100u * 1024, telvane::test::readFile(path).size());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Several steps on the way, not only the start and the end.
    std::size_t between =
        std::count_if(seen.begin(), seen.end(), [](FLOAT p) { return p > 0 && p < 100; });
    EXPECT_GE(between, 3u);
    // Other calls are served while the download call is still running.
    EXPECT_GT(retriesAnswered, 0);
    UINT size = 0, bytes = 0;
    FLOAT pct = 0;
    ASSERT_EQ(S_OK, comm->GetFileXferStatus(&size, &bytes, &pct));
    // After the download, the status keeps the final size and 100 percent.
    EXPECT_EQ(100u * 1024, size);
    EXPECT_EQ(100.0f, pct);
}

TEST_F(ServerCallsTest, ResultTextsComeFromTheServersTable)
{
    struct Text {
        UINT code;
        const char *text;
    };
    // The last four codes have no text of their own: 0x805006E3 and 0x80500612 are inside the
    // block but absent from the table. All four get the fallback with lower-case hex, 0 included.
    const Text kTexts[] = {
        {0x80500609, "Modbus API Error - Message invalid device address"},
        {0x8050060A, "Modbus API Error - Message invalid function"},
        {0x8050060B, "Modbus API Error - Message invalid data address"},
        {0x8050060C, "Modbus API Error - Message invalid data count"},
        {0x8050060D, "Modbus API Error - Message invalid buffer size"},
        {0x8050060E, "Modbus API Error - Message formatting"},
        {0x8050060F, "Modbus API Error - Message unkown error"},
        {0x80500610, "Modbus API Error - Message not initialized"},
        {0x80500611, "Modbus API Error - Message not loaded"},
        {0x80500613, "Modbus API Error - Response already loaded"},
        {0x80500614, "Modbus API Error - Response not loaded"},
        {0x80500615, "Modbus API Error - Response with modbus exception"},
        {0x80500616, "Modbus API Error - Response not complete"},
        {0x80500617, "Modbus API Error - Responze too large"},
        {0x80500618, "Modbus API Error - Response invalid CRC"},
        {0x80500619, "Modbus API Error - Response formatting"},
        {0x8050061A, "Modbus API Error - Response invalid address"},
        {0x8050061B, "Modbus API Error - Response function error"},
        {0x8050061C, "Modbus API Error - Response get request"},
        {0x8050061D, "Modbus API Error - Response buffer to small"},
        {0x8050061E, "Modbus API Error - Response invalid id blk"},
        {0x8050061F, "Modbus API Error - Response unknown error"},
        {0x805006C9, "Modbus Comm Error - IO Connection already open"},
        {0x805006CA, "Modbus Comm Error - Invalid serial port#"},
        {0x805006CB, "Modbus Comm Error - Error opening serial port"},
        {0x805006CC, "Modbus Comm Error - Error configuring serial port"},
        {0x805006CD, "Modbus Comm Error - IRDA Not Supported"},
        {0x805006CE, "Modbus Comm Error - Failed to open IRDA port"},
        {0x805006CF, "Modbus Comm Error - No Connection"},
        {0x805006D0, "Modbus Comm Error - Invalid Modbus Message"},
        {0x805006D1, "Modbus Comm Error - Modbus Response Not Loaded"},
        {0x805006D2, "Modbus Comm Error - Invalid Data Addr"},
        {0x805006D3, "Modbus Comm Error - Message size too large"},
        {0x805006D4, "Modbus Comm Error - Invalid Response Length"},
        {0x805006D5, "Modbus Comm Error - Failed to open file"},
        {0x805006D6, "Modbus Comm Error - File Write Operation Failed"},
        {0x805006D7, "Modbus Comm Error - Failed to read file"},
        {0x805006D8, "Modbus Comm Error - Failed to get file size"},
        {0x805006D9, "Modbus Comm Error - Invalid file size - file too large"},
        {0x805006DA, "Modbus Comm Error - Null Register Count"},
        {0x805006DB, "Modbus Comm Error - Device Not Idle"},
        {0x805006DC, "Modbus Comm Error - File number read back from device not correct"},
        {0x805006DD, "Modbus Comm Error - Unable to Transfer Data"},
        {0x805006DE,
         "Modbus Comm Error - Device failed to prepare for xfer in time - xfer control TO"},
        {0x805006DF, "Modbus Comm Error - Data Transfer Denied"},
        {0x805006E0, "Modbus Comm Error - Data Buffer Initialization Failure"},
        {0x805006E1, "Modbus Comm Error - Invalid Message Format"},
        {0x805006E2, "Modbus Comm Error - Failed to validate DCB parameters"},
        {0x805006E3, "Operation Failed - Error Code = 805006e3"},
        {0x80500612, "Operation Failed - Error Code = 80500612"},
        {0x80004005, "Operation Failed - Error Code = 80004005"},
        {0x00000000, "Operation Failed - Error Code = 00000000"},
    };
    // The unconnected object gives the same texts, so table answers need no connection.
    ComPtr<IModbusComm> unconnected = createComm();
    for (IModbusComm *object : {comm.get(), unconnected.get()})
        for (const Text &t : kTexts) {
            Bstr text;
            ASSERT_EQ(S_OK, object->GetHResult(static_cast<HRESULT>(t.code), text.put()));
            EXPECT_EQ(t.text, text.utf8()) << std::hex << t.code;
        }
    // A code of the serial port's block: the port's own text over a serial connection.
    Bstr text;
    // 0x80500201 lies outside the server's block. The connected object asks its port, which
    // answers with a text other than the fallback.
    ASSERT_EQ(S_OK, comm->GetHResult(static_cast<HRESULT>(0x80500201), text.put()));
    Bstr fallback;
    ASSERT_EQ(S_OK, unconnected->GetHResult(static_cast<HRESULT>(0x80500201), fallback.put()));
    EXPECT_EQ("Operation Failed - Error Code = 80500201", fallback.utf8());
    EXPECT_NE(fallback.utf8(), text.utf8());
}

// Time-outs of the key, read by each new object; a value of another type or size is ignored.
TEST_F(ServerCallsTest, TimeOutsComeFromTheRegistryWhenTheyAreDwords)
{
    struct Case {
        const char *what;
        DWORD type;
        std::vector<BYTE> data;
        UINT read; // expected
    };
    auto dword = [](DWORD v) {
        std::vector<BYTE> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    // Only a REG_DWORD of exactly four bytes is taken. Each other case falls back to the default
    // read time-out of 1000 ms.
    const Case cases[] = {
        {"dword", REG_DWORD, dword(1234), 1234},
        {"binary of 4 bytes", REG_BINARY, dword(1234), 1000},
        {"short dword", REG_DWORD, {0x10, 0x27}, 1000},
        {"qword", REG_QWORD, {0xD2, 0x04, 0, 0, 0, 0, 0, 0}, 1000},
        {"text", REG_SZ, {'1', '2', '3', 0}, 1000},
    };
    CRegKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Create(HKEY_LOCAL_MACHINE, "Software\\Varn\\ModbusProtocolServer"));
    for (const Case &c : cases) {
        ASSERT_EQ(ERROR_SUCCESS, key.SetValue("Read Timeout ms", c.type, c.data.data(),
                                              static_cast<ULONG>(c.data.size())));
        ASSERT_EQ(ERROR_SUCCESS, key.SetDWORDValue("Write Timeout ms", 5555));
        // Each new object reads the key when it is created, so the value set just before applies
        // to it.
        ComPtr<IModbusComm> fresh = createComm();
        UINT read = 0, write = 0;
        ASSERT_EQ(S_OK, fresh->GetReadTimeOut(&read));
        ASSERT_EQ(S_OK, fresh->GetWriteTimeOut(&write));
        EXPECT_EQ(c.read, read) << c.what;
        EXPECT_EQ(5555u, write) << c.what;
    }
    // Objects made before keep their own values.
    UINT read = 0;
    ASSERT_EQ(S_OK, comm->GetReadTimeOut(&read));
    // The fixture's object was made before the key changed and keeps the 500 set in start.
    EXPECT_EQ(500u, read);

    // The transfer-ready time-out is the process's: a device that never gets ready fails in
    // about that time.
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORDValue("Xfer Ready Timeout ms", 1000));
    ComPtr<IModbusComm> fresh = createComm();
    ASSERT_EQ(S_OK, fresh->OpenSerial(port, kBaud, 8, 0, 1, e_mbMsg_RTU));
    // The simulator never reports ready, so the download must stop on the 1000 ms transfer-ready
    // time-out, well inside 5 seconds.
    ASSERT_TRUE(sim->injectFault("never-ready=always"));
    auto begin = Clock::now();
    UINT size = 0;
    TaskMem<BYTE> data;
    EXPECT_EQ(MBCOMM_E_XFER_TIMEOUT, fresh->ReadFile(1, 3, &size, data.put()));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
    sim->clearFaults();
    // Only a key that holds the value rewrites it: put the default back for later tests.
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORDValue("Xfer Ready Timeout ms", 6000));
    createComm();
    ASSERT_EQ(ERROR_SUCCESS, key.DeleteValue("Xfer Ready Timeout ms"));
    ASSERT_EQ(ERROR_SUCCESS, key.DeleteValue("Read Timeout ms"));
    ASSERT_EQ(ERROR_SUCCESS, key.DeleteValue("Write Timeout ms"));
    // Back to the defaults for objects made now.
    ComPtr<IModbusComm> plain = createComm();
    ASSERT_EQ(S_OK, plain->GetReadTimeOut(&read));
    EXPECT_EQ(1000u, read);
}

} // namespace
