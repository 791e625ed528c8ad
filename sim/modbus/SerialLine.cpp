/*
 * Gives the simulator its end of a serial line: either the master side of a new pseudo-terminal,
 * whose slave path a Modbus master then opens, or a given tty set to the configured speed and
 * framing, both raw and non-blocking. open() first closes anything still held and closes again on
 * any failure, so no half-opened descriptors remain; it also fixes the per-character time that
 * write() paces by. released() is meant for when the close watch fires after a master let go of
 * the pty.
 */
#include "SerialLine.h"

#include "SimLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace telvane::sim {
namespace {

// Covers only rates that have a termios constant; any other rate gives 0, which openTty reports as
// not available. A pty never calls this, so any configured baud works there.
speed_t speedFor(std::uint32_t baud)
{
    switch (baud) {
    case 110:
        return B110;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return 0;
    }
}

std::string errnoText(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

SerialLine::~SerialLine()
{
    close();
}

void SerialLine::close()
{
    for (int *fd : {&m_watchFd, &m_slaveFd, &m_fd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    m_path.clear();
}

bool SerialLine::open(const LineConfig &line, std::string &error)
{
    close();
    m_pace = line.pace;
    // Nanoseconds per character: if bitsPerCharacter gave 10 at 9600 baud, 10e9 / 9600 is about
    // 1041666 ns. The max keeps a zero baud from dividing by zero.
    m_charTime = std::chrono::nanoseconds(1000000000ull * bitsPerCharacter(line) /
                                          std::max<std::uint32_t>(line.baud, 1));
    bool ok = line.tty.empty() ? openPty(error) : openTty(line, error);
    if (!ok)
        close();
    return ok;
}

bool SerialLine::openPty(std::string &error)
{
    m_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0 || grantpt(m_fd) != 0 || unlockpt(m_fd) != 0)
        return error = errnoText("cannot create a pseudo-terminal"), false;
    char name[PATH_MAX] = {};
    if (ptsname_r(m_fd, name, sizeof name) != 0)
        return error = errnoText("cannot name the pseudo-terminal"), false;
    m_path = name;
    m_slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_slaveFd < 0)
        return error = errnoText("cannot open " + m_path), false;
    // Raw from the start: an echoing line discipline would hand our replies back to us.
    termios tio{};
    if (tcgetattr(m_slaveFd, &tio) != 0)
        return error = errnoText("cannot read the pty settings"), false;
    cfmakeraw(&tio);
    if (tcsetattr(m_slaveFd, TCSANOW, &tio) != 0)
        return error = errnoText("cannot set the pty to raw mode"), false;
    // The inotify watch on the slave path turns readable whenever some process closes that device,
    // which is how a departing master is noticed.
    m_watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watchFd < 0 || inotify_add_watch(m_watchFd, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        return error = errnoText("cannot watch " + m_path), false;
    return true;
}

bool SerialLine::openTty(const LineConfig &line, std::string &error)
{
    m_fd = ::open(line.tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0)
        return error = errnoText("cannot open " + line.tty), false;
    m_path = line.tty;
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0)
        return error = errnoText(line.tty + " is not a terminal"), false;
    cfmakeraw(&tio);
    speed_t speed = speedFor(line.baud);
    if (!speed)
        return error = "baud rate " + std::to_string(line.baud) + " is not available on a tty",
               false;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    // Clears every size, parity, stop and flow-control bit before setting them, so settings left
    // behind by an earlier user of the tty do not survive; anything but 7 data bits gives 8.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | (line.dataBits == 7 ? CS7 : CS8);
    if (line.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    switch (line.parity) {
    case 'O':
        tio.c_cflag |= PARENB | PARODD;
        break;
    case 'E':
        tio.c_cflag |= PARENB;
        break;
    // Mark and space use stick parity: CMSPAR with PARODD fixes the parity bit at 1, without
    // PARODD at 0. Any other letter, such as N, leaves parity off.
    case 'M':
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 'S':
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0)
        return error = errnoText("cannot set up " + line.tty), false;
    tcflush(m_fd, TCIOFLUSH);
    return true;
}

void SerialLine::released()
{
    char buf[4096];
    // Drains every queued inotify event, the non-blocking read stopping once none are left, so the
    // watch is not readable again until the next close; only then is exclusive mode cleared on the
    // slave.
    while (m_watchFd >= 0 && ::read(m_watchFd, buf, sizeof buf) > 0) {
    }
    if (m_slaveFd >= 0)
        ioctl(m_slaveFd, TIOCNXCL);
}

bool SerialLine::write(std::span<const std::uint8_t> bytes, int stopFd)
{
    auto start = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t allowed = bytes.size();
        if (m_pace && m_charTime.count() > 0) {
            // Byte i may leave once i characters' time has passed.
            auto elapsed = std::chrono::steady_clock::now() - start;
            // After 2.5 character times, elapsed / m_charTime is 2, so 3 bytes may be out; at the
            // start only 1 may. When done already reaches that count, the loop sleeps until start
            // plus done character times, when the next byte's turn comes.
            allowed = std::min<std::size_t>(bytes.size(),
                                            static_cast<std::size_t>(elapsed / m_charTime) + 1);
            if (allowed <= done) {
                std::this_thread::sleep_until(start + m_charTime * static_cast<std::int64_t>(done));
                continue;
            }
        }
        ssize_t n = ::write(m_fd, bytes.data() + done, allowed - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // Nobody reads the other end: give up after a second rather than hang.
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        // A poll timeout, a poll error or a readable stopFd all return false. With stopFd below
        // zero only the first entry is polled, and fds[1].revents keeps its initial 0.
        int r = ::poll(fds, stopFd >= 0 ? 2 : 1, 1000);
        if (r <= 0 || (fds[1].revents & POLLIN))
            return false;
    }
    return true;
}

} // namespace telvane::sim
