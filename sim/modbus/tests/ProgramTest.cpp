// telvane-modbus-sim as a process: configuration file in, READY line out, the COM port
// entered while it runs and removed when it is told to stop.

#include "PtyClient.h"
#include "SimProcess.h"
#include "SimTestUtil.h"
#include "TestEnv.h"

#if TELVANE_SIM_HAS_REGISTRY
#include "registry/Registry.h"
#endif

#include <gtest/gtest.h>

namespace telvane::sim {
namespace {

TEST(SimProgramTest, ServesUntilTerminated)
{
    std::string dir = telvane::test::makeTempDir("program");
    // The request log is named relative to the configuration, and the test later reads it from the
    // same directory.
    telvane::test::writeFile(dir + "/line.ini", "[line]\ncom = 9\nrequest_log = requests.log\n"
                                                "[device 1]\nreg.40001 = 0x1234\n");
    std::string program = telvane::test::binDir() + "/telvane-modbus-sim";
    SimProcess sim;
    std::string error;
    // corrupt=request:2 hits only the second request the process logs, so of the two identical
    // exchanges below only the second reply comes back altered.
    ASSERT_TRUE(sim.start(program,
                          {"--config", dir + "/line.ini", "--ready-file", dir + "/ready", "--fault",
                           "corrupt=request:2"},
                          &error))
        << error;
    // The ready file holds one line: READY, then the COM name or '-' when there is none, then the
    // device path.
    EXPECT_EQ(telvane::test::readFile(dir + "/ready"),
              "READY " + (sim.comName().empty() ? "-" : sim.comName()) + " " + sim.devicePath() +
                  "\n");
#if TELVANE_SIM_HAS_REGISTRY
    EXPECT_EQ(sim.comName(), "COM9");
    EXPECT_EQ(registry::serialDevicePath("COM9"), sim.devicePath());
#endif
    {
        test::PtyClient client(sim.devicePath());
        ASSERT_TRUE(client.ok());
        auto frame = test::hex("01 03 00 00 00 01 84 0A");
        EXPECT_EQ(client.exchange(frame, 7), test::hex("01 03 02 12 34 B5 33"));
        EXPECT_EQ(client.exchange(frame, 7), test::hex("01 03 02 12 34 B5 CC"));
    }
    // A stop on request is expected to end the process with exit status 0.
    EXPECT_EQ(sim.stop(), 0);
#if TELVANE_SIM_HAS_REGISTRY
    // After stopping, the COM9 entry no longer maps to any device.
    EXPECT_EQ(registry::serialDevicePath("COM9"), "");
#endif
    std::string log = telvane::test::readFile(dir + "/requests.log");
    EXPECT_NE(log.find("seq=2 "), std::string::npos) << log;
    EXPECT_NE(log.find("faults=corrupt"), std::string::npos) << log;
}

TEST(SimProgramTest, RefusesABadConfiguration)
{
    std::string dir = telvane::test::makeTempDir("bad");
    telvane::test::writeFile(dir + "/line.ini", "[device 1]\nmethod = sideways\n");
    std::string program = telvane::test::binDir() + "/telvane-modbus-sim";
    // An unreadable value in the configuration ends the program with exit status 1.
    EXPECT_EQ(telvane::test::runProgram({program, "--config", dir + "/line.ini"}), 1);
    SimProcess sim;
    std::string error;
    // SimProcess reports a process that exits before its ready line as a failed start, and the
    // error names the exit status.
    EXPECT_FALSE(sim.start(program, {"--config", dir + "/line.ini"}, &error));
    EXPECT_NE(error.find("did not come up (exit status 1)"), std::string::npos) << error;
    // Exit status 2 comes from a bad command line: here no arguments at all, and below an unknown
    // option next to a good configuration.
    EXPECT_EQ(telvane::test::runProgram({program}), 2);
    telvane::test::writeFile(dir + "/good.ini", "[device 1]\n");
    EXPECT_EQ(telvane::test::runProgram({program, "--config", dir + "/good.ini", "--bogus"}), 2);
}

} // namespace
} // namespace telvane::sim
