// telvane-bootloader-sim as a process: it names its COM port, and a stop signal ends it at
// once with the port taken out of the serial-port map.

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "process/Fd.h"
#include "process/Process.h"
#include "registry/Registry.h"

namespace {

using namespace std::chrono_literals;

// The first line the program prints ("COM2 /dev/pts/3"), or empty after the limit.
std::string firstLine(int fd)
{
    std::string line;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return {};
        char buffer[128];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        line.append(buffer, size_t(n));
    }
    return line.substr(0, line.find('\n'));
}

// A signal that came while the program looked at its stop flag used to leave it waiting
// for another, and one that its serving thread took woke nothing: each run here must end.
TEST(BootLoaderSimProgram, EachStopSignalEndsItAtOnce)
{
    const std::string program = telvane::test::binDir() + "/telvane-bootloader-sim";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        for (int run = 0; run < 10; ++run) {
            SCOPED_TRACE(testing::Message() << "signal " << sig << ", run " << run);
            telvane::process::Pipe out;
            ASSERT_TRUE(telvane::process::makePipe(out));
            telvane::process::Child child =
                telvane::process::Command({program}).dupTo(out.write.get(), STDOUT_FILENO).start();
            out.write.reset();
            ASSERT_TRUE(child);
            std::istringstream words(firstLine(out.read.get()));
            std::string com, path;
            words >> com >> path;
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(telvane::registry::serialDevicePath(com), path);

            child.kill(sig);
            const auto end = child.wait(5s);
            ASSERT_TRUE(end.has_value()) << "the simulator did not end";
            EXPECT_EQ(end->codeOrMinusOne(), 0);
            EXPECT_EQ(telvane::registry::serialDevicePath(com), "");
        }
    }
}

} // namespace
