// Reading the INI description of a line.

#include "SimConfig.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace telvane::sim {
namespace {

// Relative paths such as save_dir and request_log resolve against the configuration's folder, and
// "even" parity becomes 'E'.
TEST(SimConfigTest, ReadsAFullDescription)
{
    std::string dir = telvane::test::makeTempDir("config");
    // The driver file is written so that file.1 can be read relative to dir.
    telvane::test::writeFile(dir + "/driver.drv", "DRV");
    const char *text = R"(# a controller and one instrument
[line]
framing = ascii
baud = 9600
parity = even
stop_bits = 2
pace = yes
com = 12
save_dir = written
request_log = requests.log

[device 1]
controller = yes
manufacturer = 3
instrument = 28
version = 215
location = Tank Farm; North
serial = 01 02 0A 0B C0 FF
method = small
ready_delay_ms = 1500
gateway = 1, 5 9
file.1 = driver.drv
range.6 = 100 200 0 -1
reg.40001-40003 = 0x10
reg.1 = 1

[device 5]
instrument = 15
word_swap = yes
writable = 8

[faults]
drop = next:2
late:200 = fc:3
)";
    SimConfig c;
    std::string error;
    ASSERT_TRUE(parseSimConfig(text, dir, c, error)) << error;
    EXPECT_EQ(c.line.framing, Framing::Ascii);
    EXPECT_EQ(c.line.baud, 9600u);
    EXPECT_EQ(c.line.parity, 'E');
    EXPECT_EQ(c.line.stopBits, 2);
    EXPECT_TRUE(c.line.pace);
    EXPECT_EQ(c.line.comNumber, 12u);
    EXPECT_EQ(c.line.saveDir, dir + "/written");
    EXPECT_EQ(c.line.requestLogPath, dir + "/requests.log");
    ASSERT_EQ(c.devices.size(), 2u);
    const DeviceConfig &d = c.devices[0];
    EXPECT_TRUE(d.controller);
    EXPECT_EQ(d.versionX100, 215);
    EXPECT_EQ(d.location, "Tank Farm; North");
    EXPECT_EQ(d.serialNumber, (std::array<std::uint8_t, 6>{1, 2, 0x0A, 0x0B, 0xC0, 0xFF}));
    EXPECT_EQ(d.method, TransferMethod::Small);
    EXPECT_EQ(d.readyDelayMs, 1500u);
    EXPECT_EQ(d.gateway, (std::vector<std::uint8_t>{1, 5, 9}));
    EXPECT_EQ(d.files.at(1), (std::vector<std::uint8_t>{'D', 'R', 'V'}));
    // range.6 with four numbers yields the same bytes as makeRangeFile with those values.
    EXPECT_EQ(d.files.at(6), makeRangeFile(100, 200, 0, -1));
    // A register range gives every register in it the value, checked here on the middle one,
    // 40002.
    EXPECT_EQ(d.registers.at(40002), 0x10);
    EXPECT_EQ(d.registers.at(1), 1);
    EXPECT_TRUE(c.devices[1].wordSwap);
    EXPECT_EQ(c.devices[1].writableFiles, (std::set<std::uint16_t>{8}));
    // Fault entries are kept as their raw text, in order, for parseFault to read later.
    EXPECT_EQ(c.faults, (std::vector<std::string>{"drop = next:2", "late:200 = fc:3"}));
}

TEST(SimConfigTest, ErrorsNameTheLine)
{
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"[line]\nbaud = fast\n[device 1]\n", "line 2: bad baud rate"},
        {"[device 1]\ncolour = red\n", "line 2: unknown key 'colour' in [device]"},
        {"[device 0]\n", "line 1: device section needs an address 1-247: [device 1]"},
        {"[device 1]\n[device 1]\n", "line 2: device 1 given twice"},
        {"[device 1]\ncontroller=yes\n[device 2]\ncontroller=yes\n",
         "only one device can be the controller"},
        {"[device 1]\nfile.2 = missing.bin\n", "line 2: cannot read device file"},
        {"[device 1]\nreg.20001 = 1\n", "line 2: bad register number in 'reg.20001'"},
        {"[device 1]\nserial = 01 02\n", "line 2: serial needs six hex bytes"},
        {"[device 1]\n[faults]\nexplode\n", "line 3: unknown fault 'explode'"},
        {"[line]\n", "no [device N] section"},
        {"baud = 1\n", "line 1: key outside a section"},
    };
    std::string dir = telvane::test::makeTempDir("bad");
    for (const Case &c : cases) {
        SimConfig config;
        std::string error;
        EXPECT_FALSE(parseSimConfig(c.text, dir, config, error)) << c.text;
        // rfind at position 0 checks only that the error starts with the expected text, so more
        // detail may follow it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
    }
    SimConfig config;
    std::string error;
    EXPECT_FALSE(loadSimConfig(dir + "/none.ini", config, error));
    EXPECT_NE(error.find("cannot open configuration"), std::string::npos);
    // A folder given as the configuration fails with its own exact message.
    EXPECT_FALSE(loadSimConfig(dir, config, error));
    EXPECT_EQ("cannot open configuration '" + dir + "': is a folder", error);
}

// A device file that cannot be read stops the load with the line of its entry, as any
// other bad value does (a folder used to throw out of the reader).
TEST(SimConfigTest, UnreadableDeviceFileGivesItsLine)
{
    std::string dir = telvane::test::makeTempDir("files");
    std::filesystem::create_directory(dir + "/logs");
    struct Case {
        const char *entry;
        std::string error;
    } cases[] = {
        {"file.2 = logs", "line 3: cannot read device file '" + dir + "/logs': is a folder"},
        {"file.2 = missing.bin",
         "line 3: cannot read device file '" + dir + "/missing.bin': No such file or directory"},
        {"file.2 = /dev/null", "line 3: cannot read device file '/dev/null': not a plain file"},
    };
    for (const Case &c : cases) {
        SimConfig config;
        std::string error;
        const std::string text = "[device 1]\ncontroller = yes\n" + std::string(c.entry) + "\n";
        EXPECT_FALSE(parseSimConfig(text, dir, config, error)) << c.entry;
        EXPECT_EQ(c.error, error) << c.entry;
    }
}

} // namespace
} // namespace telvane::sim

namespace telvane::sim {
namespace {

TEST(SimConfigTest, TheDemoLineLoads)
{
    SimConfig c;
    std::string error;
    // The examples folder is set at build time, and the demo line must hold three devices.
    ASSERT_TRUE(loadSimConfig(TELVANE_SIM_EXAMPLES_DIR "/demo.ini", c, error)) << error;
    EXPECT_EQ(c.devices.size(), 3u);
}

} // namespace
} // namespace telvane::sim
