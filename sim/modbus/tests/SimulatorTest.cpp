// The simulator as other tests meet it: a pty entered into the serial-port map, served in
// both framings, surviving masters that come and go.

#include "ModbusSimulator.h"
#include "PtyClient.h"
#include "SimTestUtil.h"
#include "TestEnv.h"

#if TELVANE_SIM_HAS_REGISTRY
#include "registry/Registry.h"
#endif

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <memory>

namespace telvane::sim {
namespace {

using test::hex;
using test::text;

// resize(1) keeps the first device, unit 1, the controller.
SimConfig oneDevice()
{
    SimConfig c = test::twoDeviceLine();
    c.devices.resize(1);
    return c;
}

#if TELVANE_SIM_HAS_REGISTRY
TEST(ModbusSimulatorTest, EntersItsPtyIntoTheSerialPortMapWhileRunning)
{
    SimConfig c = oneDevice();
    // An explicit number is used as given. Below, a second simulator with number 0 takes whichever
    // free number comes first.
    c.line.comNumber = 7;
    std::string path;
    {
        ModbusSimulator sim(c);
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        EXPECT_EQ(sim.comName(), "COM7");
        path = sim.devicePath();
        EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
        EXPECT_EQ(registry::serialDevicePath("COM7"), path);

        // A second one takes the first free number.
        c.line.comNumber = 0;
        ModbusSimulator other(c);
        ASSERT_TRUE(other.start(&error)) << error;
        EXPECT_NE(other.comName(), "COM7");
        EXPECT_EQ(registry::serialDevicePath(other.comName()), other.devicePath());
    }
    // Both simulators are destroyed at the end of the block, and COM7 is taken out of the map.
    EXPECT_EQ(registry::serialDevicePath("COM7"), "");
}
#endif

TEST(ModbusSimulatorTest, ServesBothFramingsOverThePty)
{
    SimConfig c = oneDevice();
    // Without registering the port, the test runs whether or not a registry is built in.
    c.line.registerPort = false;
    {
        ModbusSimulator sim(c);
        ASSERT_TRUE(sim.start());
        test::PtyClient client(sim.devicePath());
        ASSERT_TRUE(client.ok());
        EXPECT_EQ(client.exchange(hex("01 03 00 00 00 01 84 0A"), 7), hex("01 03 02 12 34 B5 33"));
        // Another unit's request, then a broadcast: silence, and the line still works.
        EXPECT_TRUE(client.send(hex("09 03 00 00 00 01 85 42")));
        EXPECT_TRUE(client.send(hex("00 06 00 00 00 07 C9 D9")));
        // Neither the other unit's request nor the broadcast makes the device send anything within
        // 200 ms.
        EXPECT_TRUE(client.receive(1, std::chrono::milliseconds(200)).empty());
        EXPECT_EQ(client.exchange(hex("01 03 00 00 00 01 84 0A"), 7), hex("01 03 02 00 07 F9 86"));
    }
    c.line.framing = Framing::Ascii;
    ModbusSimulator sim(c);
    ASSERT_TRUE(sim.start());
    test::PtyClient client(sim.devicePath());
    // The byte counts asked for are the lengths of the expected ASCII replies: 15 and 35
    // characters.
    EXPECT_EQ(client.exchange(text(":010300000001FB\r\n"), 15), text(":0103021234B4\r\n"));
    EXPECT_EQ(client.exchange(text(":0111EE\r\n"), 35),
              text(":01110CD5FF0103001C00D702FFFF0A0D\r\n"));
}

// What a master that opens the port exclusively does, in a child that may drop root
// (root ignores the exclusive flag, so the check is only real without it).
int openExclusiveTwice(const std::string &path, bool dropRoot)
{
    // The child's exit status tells what failed: 10 for the privilege drop, then 20, 30 and 40
    // plus the round for open, TIOCEXCL and the exchange. Anything but a normal exit gives -1.
    pid_t pid = fork();
    if (pid == 0) {
        if (dropRoot && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        // The first round's client is destroyed at the end of its iteration, closing the port, so
        // the second round must reopen it after that close.
        for (int round = 0; round < 2; ++round) {
            // The simulator clears the flag when it sees the close, a moment after it.
            std::unique_ptr<test::PtyClient> opened;
            // While the simulator has not yet cleared the flag, open fails with EBUSY. The child
            // retries every 10 ms up to 100 times, about a second.
            for (int attempt = 0; attempt < 100; ++attempt) {
                opened = std::make_unique<test::PtyClient>(path);
                if (opened->ok() || errno != EBUSY)
                    break;
                usleep(10000);
            }
            test::PtyClient &client = *opened;
            if (!client.ok())
                _exit(20 + round);
            if (ioctl(client.fd(), TIOCEXCL) != 0)
                _exit(30 + round);
            if (client.exchange(hex("01 03 00 00 00 01 84 0A"), 7) != hex("01 03 02 12 34 B5 33"))
                _exit(40 + round);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ModbusSimulatorTest, MastersMayOpenExclusivelyCloseAndComeBack)
{
    SimConfig c = oneDevice();
    c.line.registerPort = false;
    ModbusSimulator sim(c);
    ASSERT_TRUE(sim.start());
    EXPECT_EQ(openExclusiveTwice(sim.devicePath(), false), 0);
    // The unprivileged round runs only under root, and the device is made world-writable so the
    // dropped child can open it.
    if (geteuid() == 0) {
        chmod(sim.devicePath().c_str(), 0666);
        EXPECT_EQ(openExclusiveTwice(sim.devicePath(), true), 0);
    }
}

TEST(ModbusSimulatorTest, ServesATtyItIsGiven)
{
    // A pty made here stands in for a real port: the simulator takes its slave as the
    // tty, and the test talks on the master side.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    SimConfig c = oneDevice();
    c.line.tty = ptsname(master);
    c.line.baud = 9600;
    c.line.parity = 'E';
    // With a peer set, the simulator reports the peer as its device path and enters it in the map,
    // not the tty it serves.
    c.line.peer = "/dev/ttyS99";
    c.line.registerPort = TELVANE_SIM_HAS_REGISTRY;
    ModbusSimulator sim(c);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    EXPECT_EQ(sim.devicePath(), "/dev/ttyS99");
#if TELVANE_SIM_HAS_REGISTRY
    EXPECT_EQ(registry::serialDevicePath(sim.comName()), "/dev/ttyS99");
#endif
    termios tio{};
    ASSERT_EQ(tcgetattr(master, &tio), 0);
    // The test's side of the pty is made raw too, so the RTU bytes are not translated.
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    auto frame = hex("01 03 00 00 00 01 84 0A");
    ASSERT_EQ(write(master, frame.data(), frame.size()), 8);
    std::vector<std::uint8_t> reply;
    while (reply.size() < 7) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            break;
        std::uint8_t buf[64];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        reply.insert(reply.end(), buf, buf + n);
    }
    EXPECT_EQ(reply, hex("01 03 02 12 34 B5 33"));
    sim.stop();
    close(master);
}

TEST(ModbusSimulatorTest, PacedRepliesTakeTheirLineTime)
{
    SimConfig c = oneDevice();
    c.line.registerPort = false;
    c.line.baud = 4800;
    c.line.pace = true;
    // Each register holds its own number, which fits in 16 bits.
    for (std::uint32_t r = 40001; r <= 40125; ++r)
        c.devices[0].registers[r] = static_cast<std::uint16_t>(r);
    ModbusSimulator sim(c);
    ASSERT_TRUE(sim.start());
    test::PtyClient client(sim.devicePath());
    // 125 registers: a 255-byte reply, 2550 bits at 4800 baud, 531 ms at the least.
    auto begin = std::chrono::steady_clock::now();
    // 255 bytes is 3 header bytes, 250 data bytes and the CRC. At 10 bits a byte that is 2550
    // bits, and 2550 / 4800 s is about 531 ms. The check uses 500 ms to leave a margin.
    auto reply = client.exchange(test::rtu({1, 3, 0, 0, 0, 125}), 255);
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(reply.size(), 255u);
    EXPECT_GE(took, std::chrono::milliseconds(500));
}

TEST(ModbusSimulatorTest, FaultsInjectedWhileRunningAndTheLogFile)
{
    SimConfig c = oneDevice();
    c.line.registerPort = false;
    std::string logPath = telvane::test::makeTempDir("log") + "/requests.log";
    c.line.requestLogPath = logPath;
    // Faults from the configuration are applied at start, so the first reply is already corrupted.
    c.faults = {"corrupt=next:1"};
    ModbusSimulator sim(c);
    ASSERT_TRUE(sim.start());
    test::PtyClient client(sim.devicePath());
    auto frame = hex("01 03 00 00 00 01 84 0A");
    EXPECT_EQ(client.exchange(frame, 7), hex("01 03 02 12 34 B5 CC"));
    std::string error;
    // A fault that does not parse is refused while running, with a message.
    EXPECT_FALSE(sim.injectFault("drop=sometimes", &error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(sim.injectFault("late:300"));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(client.exchange(frame, 7), hex("01 03 02 12 34 B5 33"));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
    // Waiting for both requests to be logged makes sure the file holds two lines before it is
    // read.
    ASSERT_TRUE(sim.waitForRequests(2, std::chrono::seconds(2)));

    std::ifstream in(logPath);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_NE(first.find("seq=1 "), std::string::npos) << first;
    EXPECT_NE(first.find(" unit=1 fc=3 check=ok result=reply faults=corrupt "), std::string::npos)
        << first;
    EXPECT_NE(first.find(" request=010300000001840A reply=0103021234B5CC"), std::string::npos)
        << first;
    EXPECT_NE(second.find("faults=late"), std::string::npos) << second;
}

} // namespace
} // namespace telvane::sim
