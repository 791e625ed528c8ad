/*
 * Gives a test the master's end of a serial line. The constructor opens a device path non-blocking
 * and in raw mode, and send and receive then move bytes through the one descriptor the object
 * owns. receive polls before each read, so a quiet line ends the wait instead of blocking.
 * exchange joins one send to one receive and returns nothing if the write falls short. The
 * destructor closes the descriptor, which is why copies are not allowed.
 */
#pragma once
// The master's end for tests: opens a device path raw and swaps frames with the simulator.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace telvane::sim::test {

class PtyClient {
public:
    explicit PtyClient(const std::string &path)
    {
        // O_NOCTTY keeps the device from becoming the test's controlling terminal. Because the
        // open is non-blocking, receive must poll before it reads.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd >= 0) {
            termios tio{};
            tcgetattr(m_fd, &tio);
            // Raw mode turns off echo and byte translation, so CR LF in ASCII frames and every RTU
            // byte pass through unchanged. Errors from tcgetattr and tcsetattr are not checked.
            cfmakeraw(&tio);
            tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~PtyClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PtyClient(const PtyClient &) = delete;
    PtyClient &operator=(const PtyClient &) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    bool send(const std::vector<std::uint8_t> &bytes)
    {
        // A partial write counts as a failure, the same as an error.
        return ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until want bytes have come or nothing more comes within quiet.
    std::vector<std::uint8_t>
    receive(std::size_t want, std::chrono::milliseconds quiet = std::chrono::milliseconds(2000))
    {
        std::vector<std::uint8_t> got;
        // Each poll waits the full quiet time, so a reply that trickles in can take longer than
        // quiet in total. A single read can also carry got past want.
        while (got.size() < want) {
            pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
                break;
            std::uint8_t buf[1024];
            ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // Returns an empty vector when the request could not be written whole.
    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t> &request, std::size_t want)
    {
        if (!send(request))
            return {};
        return receive(want);
    }

private:
    // Stays -1 when open fails, and ok() then reports false.
    int m_fd = -1;
};

} // namespace telvane::sim::test
