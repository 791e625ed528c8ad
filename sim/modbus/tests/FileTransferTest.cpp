// A whole file read and written by each method over a real pty, frame by literal frame,
// as the master sends them.

#include "ModbusSimulator.h"
#include "PtyClient.h"
#include "SimTestUtil.h"
#include "TestEnv.h"
#include "file/testing/WriteFault.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace telvane::sim {
namespace {

using test::hex;

class SimFileTransferTest : public ::testing::Test {
protected:
    void SetUp() override { start(telvane::test::makeTempDir("written")); }
    void start(const std::string &dir)
    {
        saveDir = dir;
        SimConfig config;
        config.line.saveDir = saveDir;
        config.line.registerPort = false;
        DeviceConfig d;
        d.address = 1;
        d.controller = true;
        d.files[2] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
        config.devices.push_back(d);
        sim = std::make_unique<ModbusSimulator>(config);
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        client = std::make_unique<test::PtyClient>(sim->devicePath());
        ASSERT_TRUE(client->ok());
    }
    void run(const std::vector<std::pair<const char *, const char *>> &exchanges)
    {
        for (const auto &[request, reply] : exchanges) {
            auto want = hex(reply);
            EXPECT_EQ(client->exchange(hex(request), want.size()), want) << request;
        }
    }

    std::string saveDir;
    std::unique_ptr<ModbusSimulator> sim;
    std::unique_ptr<test::PtyClient> client;
};

TEST_F(SimFileTransferTest, SmallMethod)
{
    run({
        // read device file 2: file number, prepare for read, ready, size, records, idle
        {"01 06 26 E6 00 02 E2 B4", "01 06 26 E6 00 02 E2 B4"},
        {"01 06 26 E4 00 01 03 75", "01 06 26 E4 00 01 03 75"},
        {"01 03 26 E4 00 01 CF 75", "01 03 02 00 03 F8 45"},
        {"01 03 26 E5 00 01 9E B5", "01 03 02 00 03 F8 45"},
        {"01 14 07 06 00 02 00 00 00 03 C0 E5", "01 14 08 07 06 0A 0B 0C 0D 0E 0F 71 E2"},
        {"01 06 26 E4 00 00 C2 B5", "01 06 26 E4 00 00 C2 B5"},
        // write device file 8: file number, size in registers, prepare for write, ready,
        // records, idle
        {"01 06 26 E6 00 08 62 B3", "01 06 26 E6 00 08 62 B3"},
        {"01 06 26 E5 00 02 12 B4", "01 06 26 E5 00 02 12 B4"},
        {"01 06 26 E4 00 02 43 74", "01 06 26 E4 00 02 43 74"},
        {"01 03 26 E4 00 01 CF 75", "01 03 02 00 03 F8 45"},
        {"01 15 0B 06 00 08 00 00 00 02 11 22 33 44 CD F3",
         "01 15 0B 06 00 08 00 00 00 02 11 22 33 44 CD F3"},
        {"01 06 26 E4 00 00 C2 B5", "01 06 26 E4 00 00 C2 B5"},
    });
    EXPECT_EQ(telvane::test::readFile(saveDir + "/unit1-file8.bin"), "\x11\x22\x33\x44");
    EXPECT_EQ(sim->file(1, 8), hex("11 22 33 44"));
}

TEST_F(SimFileTransferTest, LargeMethod)
{
    run({
        // method query: 10 answered 11, back to idle
        {"01 06 26 C5 00 0A 12 B8", "01 06 26 C5 00 0A 12 B8"},
        {"01 03 26 C5 00 01 9F 7F", "01 03 02 00 0B F9 83"},
        {"01 06 26 C5 00 00 92 BF", "01 06 26 C5 00 00 92 BF"},
        // read device file 2: the size is in bytes, low word first
        {"01 06 26 C8 00 02 82 BD", "01 06 26 C8 00 02 82 BD"},
        {"01 06 26 C5 00 01 53 7F", "01 06 26 C5 00 01 53 7F"},
        {"01 03 26 C5 00 01 9F 7F", "01 03 02 00 03 F8 45"},
        {"01 03 26 C6 00 02 2F 7E", "01 03 04 00 06 00 00 1A 32"},
        {"01 41 00 02 00 00 00 00 06 43 7C", "01 41 06 0A 0B 0C 0D 0E 0F D7 00"},
        {"01 06 26 C5 00 00 92 BF", "01 06 26 C5 00 00 92 BF"},
        // write five bytes to device file 8
        {"01 06 26 C8 00 08 02 BA", "01 06 26 C8 00 08 02 BA"},
        {"01 10 26 C6 00 02 04 00 05 00 00 DD B5", "01 10 26 C6 00 02 AA BD"},
        {"01 06 26 C5 00 02 13 7E", "01 06 26 C5 00 02 13 7E"},
        {"01 03 26 C5 00 01 9F 7F", "01 03 02 00 03 F8 45"},
        {"01 42 00 08 00 00 00 00 05 55 66 77 88 99 7C 83", "01 42 00 08 00 00 05 C6 81"},
        {"01 06 26 C5 00 00 92 BF", "01 06 26 C5 00 00 92 BF"},
    });
    EXPECT_EQ(telvane::test::readFile(saveDir + "/unit1-file8.bin"), "\x55\x66\x77\x88\x99");
    auto log = sim->requestLog();
    ASSERT_EQ(log.size(), 15u);
    EXPECT_EQ(log.back().note, "saved:" + saveDir + "/unit1-file8.bin");
}

// The file-number, size and prepare-for-write steps of a small write of two registers to
// device file 8.
const std::vector<std::pair<const char *, const char *>> kPrepareWrite = {
    {"01 06 26 E6 00 08 62 B3", "01 06 26 E6 00 08 62 B3"},
    {"01 06 26 E5 00 02 12 B4", "01 06 26 E5 00 02 12 B4"},
    {"01 06 26 E4 00 02 43 74", "01 06 26 E4 00 02 43 74"},
};

// A device with nowhere to keep the file is unable to take it, as the protocol lets a
// device say.
TEST_F(SimFileTransferTest, WriteWithoutASaveFolderIsRefusedAtPrepare)
{
    // A folder that cannot be made, even by root: its parent is a file.
    telvane::test::writeFile(saveDir + "/file", "");
    sim.reset();
    client.reset();
    start(saveDir + "/file/written");
    run(kPrepareWrite);
    run({{"01 03 26 E4 00 01 CF 75", "01 03 02 00 04 B9 87"}});
    EXPECT_FALSE(sim->file(1, 8));
    EXPECT_EQ(sim->requestLog().back().note, "-");
    EXPECT_EQ(sim->requestLog()[2].note, "save-failed:" + saveDir + "/unit1-file8.bin");
}

// A save that fails once the file is whole answers the master's reset to idle with a
// device failure; the device keeps nothing of it.
TEST_F(SimFileTransferTest, WriteThatCannotBeSavedIsRefusedAtTheEnd)
{
    run(kPrepareWrite);
    run({{"01 03 26 E4 00 01 CF 75", "01 03 02 00 03 F8 45"},
         {"01 15 0B 06 00 08 00 00 00 02 11 22 33 44 CD F3",
          "01 15 0B 06 00 08 00 00 00 02 11 22 33 44 CD F3"}});
    telvane::file::testing::WriteFault full(0);
    run({{"01 06 26 E4 00 00 C2 B5", "01 86 04 43 A3"}});
    EXPECT_FALSE(sim->file(1, 8));
    EXPECT_FALSE(std::filesystem::exists(saveDir + "/unit1-file8.bin"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saveDir),
                            std::filesystem::directory_iterator()),
              0);
    EXPECT_EQ(sim->requestLog().back().note, "save-failed:" + saveDir + "/unit1-file8.bin");
}

} // namespace
} // namespace telvane::sim
