// The demo line through the real Modbus server process: discovery finds its devices, every
// file they serve downloads byte for byte, file 8 uploads, and each downloaded log parses
// with its downloaded driver file to a CSV with the measurement names of the text table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "SimConfig.h"
#include "TestEnv.h"
#include "IVarnFileParser.h"
#include "ServerTestSupport.h"

using namespace modbus_server_test;
using telvane::com::Bstr;
using telvane::com::TaskMem;

namespace {

std::string examplesDir()
{
    return telvane::test::sourceDir() + "/sim/modbus/examples";
}

struct DemoDevice {
    USHORT address;
    std::string csvHeader; // of its data log parsed with its driver file; empty: no log
    std::size_t points;    // rows of that CSV
    std::string firstRow;
};

void PrintTo(const DemoDevice &device, std::ostream *os)
{
    *os << "unit " << device.address;
}

class DemoLine : public ::testing::TestWithParam<DemoDevice> {
protected:
    static void SetUpTestSuite()
    {
        // The server this process starts need not outlive it by the full idle time.
        setenv("TELVANE_SERVER_IDLE_MS", "300", 0);
        registerBinaries();
        ASSERT_TRUE(telvane::test::registerBinary("libVarnFileParser.so"));
        ASSERT_TRUE(telvane::test::registerBinary("libMeasNameReader.so"));
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(telvane::sim::loadSimConfig(examplesDir() + "/demo.ini", config, error))
            << error;
        // Paced replies are for watching a download, not for a test.
        config.line.pace = false;
        config.line.saveDir = telvane::test::makeTempDir("written");
        sim = std::make_unique<telvane::sim::ModbusSimulator>(config);
        ASSERT_TRUE(sim->start(&error)) << error;
        comm = createComm();
        ASSERT_TRUE(comm);
        ASSERT_EQ(S_OK, comm->OpenSerial(static_cast<USHORT>(sim->comNumber()), 19200, 8, 0, 1,
                                         e_mbMsg_RTU));
        ASSERT_EQ(S_OK, comm->SetReadTimeOut(500));
    }
    void TearDown() override
    {
        comm = nullptr;
        if (sim)
            sim->stop();
    }

    const telvane::sim::DeviceConfig &device(USHORT address) const
    {
        for (const auto &d : config.devices)
            if (d.address == address)
                return d;
        throw std::runtime_error("no such unit");
    }

    telvane::sim::SimConfig config;
    std::unique_ptr<telvane::sim::ModbusSimulator> sim;
    ComPtr<IModbusComm> comm;
    std::string dir = telvane::test::makeTempDir("downloads");
};

TEST_P(DemoLine, DiscoveryDownloadsUploadAndTheParsedLog)
{
    const DemoDevice &param = GetParam();
    const auto &served = device(param.address);

    UINT count = 0;
    TaskMem<SlaveIdInfo> found;
    ASSERT_EQ(S_OK, comm->DiscoverDevices(&count, found.put()));
    ASSERT_EQ(count, config.devices.size());
    bool listed = false;
    for (UINT i = 0; i < count; ++i)
        if (found.get()[i].m_usDevAddr == param.address) {
            listed = true;
            EXPECT_EQ(found.get()[i].m_usInstId, served.instrumentId);
            EXPECT_EQ(found.get()[i].m_usMfgId, served.manufacturerId);
        }
    EXPECT_TRUE(listed);
    Bstr location;
    ASSERT_EQ(S_OK, comm->ReadLocation(param.address, location.put()));
    EXPECT_EQ(location.utf8(), served.location);

    // Named as a download names them: the log, and its driver file beside it.
    const std::string log = dir + "/demo.fLg";
    for (const auto &[number, bytes] : served.files) {
        const std::string path = number == 2   ? log
                                 : number == 1 ? log + ".drv"
                                               : dir + "/file" + std::to_string(number) + ".bin";
        ASSERT_EQ(S_OK, comm->ReadFileToDisk(param.address, number, Bstr(path))) << number;
        EXPECT_TRUE(telvane::test::readFile(path) == std::string(bytes.begin(), bytes.end()))
            << "file " << number;
    }

    // Of even length: the small method counts registers, so a device keeps whole ones.
    std::string upload = std::string("\x02\x00", 2) + "Site=Uploaded.\r\n";
    telvane::test::writeFile(dir + "/upload.bin", upload);
    ASSERT_EQ(S_OK, comm->WriteFileFromDisk(param.address, 8, Bstr(dir + "/upload.bin")));
    EXPECT_EQ(telvane::test::readFile(config.line.saveDir + "/unit" +
                                      std::to_string(param.address) + "-file8.bin"),
              upload);

    if (param.csvHeader.empty())
        return;
    // The names come from the demo's text table.
    setenv("TELVANE_PROGRAM_FILES", (examplesDir() + "/programfiles").c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    ComPtr<IVarnFileParser2> parser;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CoVarnFileParser, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IVarnFileParser2, parser.putVoid()));
    LONG tickDefined = 0;
    ASSERT_EQ(S_OK, parser->OpenFile2(Bstr(log), Bstr(log + ".drv"), &tickDefined));
    EXPECT_NE(tickDefined, 0);
    ASSERT_EQ(S_OK, parser->ParseFile());
    ASSERT_EQ(S_OK, parser->SaveToCSVFormat(Bstr(log + ".csv")));
    unsetenv("TELVANE_PROGRAM_FILES");

    std::string csv = telvane::test::readFile(log + ".csv");
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(csv.substr(at, end - at));
    ASSERT_GE(lines.size(), 4u);
    char serial[13];
    std::snprintf(serial, sizeof serial, "%012X", param.address);
    EXPECT_EQ(lines[0], std::string("Serial Number: ") + serial);
    EXPECT_EQ(lines[1], "Device ID: " + std::to_string(served.instrumentId));
    EXPECT_EQ(lines[2], "Manufacture ID: 1");
    EXPECT_EQ(lines[3], param.csvHeader);
    ASSERT_EQ(lines.size() - 4, param.points);
    EXPECT_EQ(lines[4], param.firstRow);
}

INSTANTIATE_TEST_SUITE_P(
    Units, DemoLine,
    ::testing::Values(
        DemoDevice{1, "", 0, ""},
        DemoDevice{2, "Time,Temperature,Time,Relative Humidity,Time,Pressure", 200,
                   "3/2/2026 8:00:00 AM, 16.000000000, 3/2/2026 8:00:00 AM, 70.000000000, "
                   "3/2/2026 8:00:00 AM, 1008.000000000"},
        DemoDevice{3, "Time,Level,Time,Flow", 150,
                   "3/2/2026 6:00:00 AM, 2.000000000, 3/2/2026 6:00:00 AM, 57.000000000"}),
    [](const ::testing::TestParamInfo<DemoDevice> &info) {
        return "Unit" + std::to_string(info.param.address);
    });

} // namespace
