/*
 * Opens a Linux pseudo-terminal master and records its slave path, which can be entered in the
 * serial-port registry under a COM number so the serial calls open it as a port. The master
 * descriptor is the far end of the line: write and read move bytes across it, lineSettings reads
 * back the frame format the port side set, and closeMaster hangs the line up. The registry entry
 * lasts only as long as the object; the destructor removes it before closing the master.
 */
#include "comm/Pty.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "registry/Registry.h"

namespace telvane::comm {

CPty::CPty()
{
    // O_NOCTTY keeps the master from becoming the process's controlling terminal; on any failure
    // m_master stays -1, so valid() reports false.
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    char name[128];
    // grantpt and unlockpt must succeed before the slave can be opened; ptsname_r yields the
    // slave's path.
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
        ::close(fd);
        return;
    }
    m_master = fd;
    m_slavePath = name;
}

CPty::~CPty()
{
    // A nonzero number means enterAsComPort stored an entry, so only then is it removed.
    if (m_comNumber)
        telvane::registry::removeSerialPort(m_slavePath);
    closeMaster();
}

UINT CPty::enterAsComPort(UINT number)
{
    if (!valid())
        return 0;
    // The stored number is what the destructor checks, so it keeps whatever the registry returned.
    m_comNumber = telvane::registry::addSerialPort(m_slavePath, number);
    return m_comNumber;
}

bool CPty::lineSettings(LineSettings *out) const
{
    // On the master, the termios calls answer with the slave's settings.
    termios2 t{};
    if (!out || ioctl(m_master, TCGETS2, &t) < 0)
        return false;
    // A rate with no B-code in the table, such as 14400, matches no entry and keeps c_ospeed from
    // just above.
    unsigned code = t.c_cflag & CBAUD;
    struct Rate {
        unsigned code;
        DWORD rate;
    };
    static constexpr Rate kRates[] = {
        {B110, 110},       {B300, 300},       {B600, 600},       {B1200, 1200},    {B2400, 2400},
        {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},  {B57600, 57600},
        {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    out->baudRate = t.c_ospeed;
    for (const auto &r : kRates)
        if (code == r.code)
            out->baudRate = r.rate;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        out->dataBits = 5;
        break;
    case CS6:
        out->dataBits = 6;
        break;
    case CS7:
        out->dataBits = 7;
        break;
    default:
        out->dataBits = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        out->parity = 'N';
    else if (t.c_cflag & CMSPAR)
        out->parity = (t.c_cflag & PARODD) ? 'M' : 'S';
    else
        out->parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    // The pty driver forces CS8 and clears PARENB; the port's side publishes the
    // frame format in the window size's pixel fields instead.
    winsize ws{};
    // Bit 0x100 of ws_ypixel marks the format as published, and the low byte indexes kParity; for
    // example, ypixel 0x102 with xpixel 7 gives 7 data bits and 'E'.
    if (ioctl(m_master, TIOCGWINSZ, &ws) == 0 && (ws.ws_ypixel & 0x100) && ws.ws_xpixel >= 5 &&
        ws.ws_xpixel <= 8) {
        static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
        out->dataBits = ws.ws_xpixel;
        unsigned p = ws.ws_ypixel & 0xFF;
        out->parity = p < 5 ? kParity[p] : '?';
    }
    out->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    out->rtsCts = (t.c_cflag & CRTSCTS) != 0;
    out->xonXoff = (t.c_iflag & (IXON | IXOFF)) != 0;
    return true;
}

bool CPty::write(const void *bytes, std::size_t count)
{
    const auto *p = static_cast<const char *>(bytes);
    // Partial writes are resumed from where they stopped, and an interrupted call is retried; an
    // error or a zero-byte write ends with false.
    while (count > 0) {
        ssize_t n = ::write(m_master, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string CPty::read(std::size_t count, int timeoutMs)
{
    std::string got;
    while (got.size() < count) {
        pollfd p{m_master, POLLIN, 0};
        // The timeout restarts for each wait, so the whole call can take longer than timeoutMs
        // while bytes keep coming.
        int n = poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        // A hang-up without data, a timeout or an error ends the loop, and the bytes gathered so
        // far are returned, possibly fewer than count.
        if (n <= 0 || !(p.revents & POLLIN))
            break;
        char buf[4096];
        std::size_t want = std::min(count - got.size(), sizeof buf);
        ssize_t r = ::read(m_master, buf, want);
        if (r <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

void CPty::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // Reset even when already closed, so repeated calls and the destructor never close the
    // descriptor twice.
    m_master = -1;
}

} // namespace telvane::comm
