// The serial communications calls over termios2 (any rate through BOTHER). Only
// <asm/termbits.h> is used, never <termios.h>: the two cannot meet in one file.

#include "comm/Comm.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "registry/Registry.h"

using Clock = std::chrono::steady_clock;

// The object behind HCOMM: CreateCommFile allocates it and CloseCommHandle deletes it. The
// descriptor never changes while it lives. The mutex guards the DCB copy, the time-outs and the
// flags. ReadFile and WriteFile copy what they need under the lock and then release it, so a long
// wait never holds the lock against SetCommState or GetCommState.
struct CommPort {
    int fd = -1;
    std::mutex mutex; // guards the fields below
    DCB dcb;
    COMMTIMEOUTS timeouts;
    bool rs485 = false;     // the driver drives RTS for each send
    bool rtsByHand = false; // RTS toggle without driver support: raised around each write
    // Starts true and is cleared the first time a modem ioctl is refused with ENOTTY or EINVAL
    // (see setModemBits). Nothing sets it back, so later calls skip the ioctl.
    bool modemLines = true; // false on a pseudo-terminal
    // Set once at open. It makes GetCommState skip reading back size and parity, and makes
    // SetCommState publish the frame format.
    bool pty = false;
};

namespace {

// Maps an errno to the platform's error codes; anything not listed becomes ERROR_GEN_FAILURE. For
// example, EBUSY from a port held elsewhere and EWOULDBLOCK from flock both become
// ERROR_ACCESS_DENIED.
DWORD errorOf(int e)
{
    switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
        return ERROR_ACCESS_DENIED;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOTTY:
        return ERROR_INVALID_FUNCTION;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Lets every failure path set the last error and return FALSE in one statement.
BOOL fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

// Must run straight after the failing call, before any other call can overwrite errno.
BOOL failErrno()
{
    return fail(errorOf(errno));
}

// Checks only that the pointer is non-null and holds a non-negative descriptor number.
bool validHandle(HCOMM h)
{
    return h && h->fd >= 0;
}

// Drivers without modem lines (pseudo-terminals) refuse the modem ioctls this way.
bool noModemLines(int e)
{
    return e == ENOTTY || e == EINVAL;
}

// A rate in bits per second paired with the termios code that names it.
struct StandardRate {
    DWORD rate;
    unsigned code;
};
// The rates that have a code of their own. Any other rate goes through BOTHER, with the number
// itself in c_ospeed.
constexpr StandardRate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// For example, the code B9600 gives 9600 and BOTHER gives c_ospeed. A code missing from the table
// also falls back to c_ospeed.
DWORD rateOf(const termios2 &t)
{
    unsigned code = t.c_cflag & CBAUD;
    if (code == BOTHER)
        return t.c_ospeed;
    for (const auto &r : kRates)
        if (r.code == code)
            return r.rate;
    return t.c_ospeed;
}

// Picks the table code when the rate is listed, else BOTHER. For example, 115200 gives B115200,
// while 250000 stays BOTHER and the driver uses c_ospeed. Both speed fields are always filled, so
// the numbers agree whichever code is used.
void setRate(termios2 &t, DWORD rate)
{
    unsigned code = BOTHER;
    for (const auto &r : kRates)
        if (r.rate == rate)
            code = r.code;
    // Clearing CIBAUD as well leaves the input rate code at 0.
    t.c_cflag &= ~(CBAUD | CIBAUD);
    t.c_cflag |= code; // input rate 0: the same as output
    t.c_ospeed = rate;
    t.c_ispeed = rate;
}

// Turns off input translation, output processing, echo, canonical mode and signals. It sets 8 data
// bits with no parity, CLOCAL so the modem lines do not hold up reads, and CREAD so bytes are
// received.
void makeRaw(termios2 &t)
{
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN and VTIME both 0, a read returns at once with whatever is there. All waiting is
    // done with poll by the callers.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// Sets or clears modem-line bits; a port without modem lines accepts and ignores it.
bool setModemBits(HCOMM h, int bits, bool on)
{
    // A port already known to lack modem lines skips the ioctl.
    if (!h->modemLines)
        return true;
    // TIOCMBIS raises only the given bits and TIOCMBIC lowers only them; the other lines keep
    // their state.
    if (ioctl(h->fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0)
        return true;
    // The first refusal marks the port as having no modem lines and is reported as success.
    if (noModemLines(errno)) {
        h->modemLines = false;
        return true;
    }
    return false;
}

// UNIX98 pseudo-terminal slaves.
bool isPtySlave(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

// A pseudo-terminal forces 8 data bits and no parity into its termios; the frame
// format is published in the pixel fields of its window size instead, which the
// other end reads back (see CPty::lineSettings).
void publishFrameFormat(HCOMM h, const DCB &dcb)
{
    // Reads the current window size first, so rows and columns stay as they were and only the
    // pixel fields change. If either ioctl fails, nothing is reported and SetCommState still
    // succeeds.
    winsize ws{};
    if (ioctl(h->fd, TIOCGWINSZ, &ws) < 0)
        return;
    ws.ws_xpixel = dcb.ByteSize;
    ws.ws_ypixel = static_cast<unsigned short>(0x100 | dcb.Parity);
    ioctl(h->fd, TIOCSWINSZ, &ws);
}

// On: RS-485 mode with RTS raised during sends. Off: an all-zero struct, which clears the mode.
// Returns false when the driver refuses the ioctl; SetCommState then falls back to driving RTS by
// hand.
bool setRs485(HCOMM h, bool on)
{
    serial_rs485 rs{};
    if (on)
        rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    return ioctl(h->fd, TIOCSRS485, &rs) == 0;
}

int pollTimeout(const std::optional<Clock::time_point> &deadline)
{
    if (!deadline)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

enum class Wait { Ready, TimedOut, HangUp, Error };

// Restarts after EINTR. A poll that returns 0 before the deadline is simply repeated.
Wait waitFor(int fd, short events, const std::optional<Clock::time_point> &deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        int timeout = pollTimeout(deadline);
        int n = poll(&p, 1, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Error;
        }
        if (n == 0) {
            if (deadline && Clock::now() >= *deadline)
                return Wait::TimedOut;
            continue; // woke before the deadline (capped wait)
        }
        // Readiness is checked before hang-up, so data that came together with POLLHUP is still
        // read.
        if (p.revents & events)
            return Wait::Ready;
        if (p.revents & POLLNVAL)
            return Wait::Error;
        return Wait::HangUp; // POLLHUP or POLLERR without data
    }
}

// Bytes means `got` holds a count above zero. Nothing means no bytes arrived and the line is still
// up.
enum class Got { Bytes, Nothing, HangUp, Error };

// Takes what is there now, at most `max` bytes, without waiting.
Got readAvailable(int fd, BYTE *buf, DWORD max, DWORD &got, int &err)
{
    // Bytes that are there need no poll; only an empty read asks whether the line hung up.
    ssize_t first;
    // The descriptor is non-blocking, so an empty queue gives -1 with EAGAIN instead of a wait.
    do
        first = ::read(fd, buf, max);
    while (first < 0 && errno == EINTR);
    if (first > 0) {
        got = static_cast<DWORD>(first);
        return Got::Bytes;
    }
    // A poll with a zero time-out tells an empty queue apart from a hung-up line.
    pollfd p{fd, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        err = errno;
        return Got::Error;
    }
    if (n == 0)
        return Got::Nothing;
    // Without POLLIN, POLLNVAL means a bad descriptor; POLLHUP or POLLERR means the line hung up.
    if (!(p.revents & POLLIN))
        return (p.revents & POLLNVAL) ? (err = EBADF, Got::Error) : Got::HangUp;
    // Reads again because bytes may have arrived between the first read and the poll.
    ssize_t r = ::read(fd, buf, max);
    if (r > 0) {
        got = static_cast<DWORD>(r);
        return Got::Bytes;
    }
    // A zero-byte read counts as a hang-up only when poll also reported POLLHUP.
    if (r == 0)
        return (p.revents & POLLHUP) ? Got::HangUp : Got::Nothing;
    if (errno == EAGAIN || errno == EINTR)
        return Got::Nothing;
    if (errno == EIO)
        return Got::HangUp; // the other end of the line went away
    err = errno;
    return Got::Error;
}

// Strips a leading "\\.\" and returns an absolute path unchanged. "COM" in any letter case
// followed by at least one digit, such as "com3" or "\\.\COM12", is looked up in the serial-port
// map. Anything else, such as "COM" alone or "COM1a", gives an empty string, which CreateCommFile
// reports as ERROR_FILE_NOT_FOUND.
std::string devicePathOf(const char *name)
{
    std::string n = name;
    if (n.rfind("\\\\.\\", 0) == 0)
        n = n.substr(4);
    if (!n.empty() && n[0] == '/')
        return n;
    if (n.size() > 3 && strncasecmp(n.c_str(), "COM", 3) == 0 &&
        std::all_of(n.begin() + 3, n.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return telvane::registry::serialDevicePath(n);
    return {};
}

// Bytes still in the driver's output queue (or 0 when it cannot tell).
DWORD outputQueued(int fd)
{
    // A failed ioctl reads as an empty queue, and a negative count is clamped to 0.
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) < 0)
        return 0;
    return static_cast<DWORD>(std::max(n, 0));
}

// TIOCSER_TEMT is set once the transmitter holds nothing more, so the last bit has gone out on the
// line.
bool transmitterEmpty(int fd)
{
    unsigned lsr = 0;
    if (ioctl(fd, TIOCSERGETLSR, &lsr) < 0)
        return true; // the driver cannot tell: the queue is all we know
    return (lsr & TIOCSER_TEMT) != 0;
}

// Waits until the queue is empty (and, for RTS by hand, the last bit has left).
bool drain(int fd, bool lastBit, const std::optional<Clock::time_point> &deadline)
{
    // Checks every millisecond, since no ioctl used here waits with a deadline. With no deadline
    // it waits as long as the queue takes. lastBit keeps RTS up until the final byte has also left
    // the transmitter.
    for (;;) {
        if (outputQueued(fd) == 0 && (!lastBit || transmitterEmpty(fd)))
            return true;
        if (deadline && Clock::now() >= *deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

HCOMM CreateCommFile(const char *name)
{
    if (!name) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = devicePathOf(name);
    if (path.empty()) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // O_NONBLOCK keeps open from waiting on the line and keeps reads and writes from blocking.
    // O_NOCTTY keeps the port from becoming the caller's controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ::SetLastError(errorOf(errno));
        return nullptr;
    }
    // Every failure after open goes through here, so the descriptor, and with it any flock, is
    // released.
    auto refuse = [fd](DWORD error) -> HCOMM {
        ::close(fd);
        ::SetLastError(error);
        return nullptr;
    };
    if (!isatty(fd))
        return refuse(ERROR_FILE_NOT_FOUND); // not a serial port
    // TIOCEXCL keeps other users out, flock also other root processes.
    if (flock(fd, LOCK_EX | LOCK_NB) < 0)
        return refuse(errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : errorOf(errno));
    // Taken after the flock succeeds.
    if (ioctl(fd, TIOCEXCL) < 0)
        return refuse(errorOf(errno));
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) < 0)
        return refuse(errorOf(errno));
    // Raw mode is applied at open, before the caller sets any state.
    makeRaw(t);
    if (ioctl(fd, TCSETS2, &t) < 0)
        return refuse(errorOf(errno));

    // nothrow, so an allocation failure becomes ERROR_NOT_ENOUGH_MEMORY instead of an exception.
    auto *port = new (std::nothrow) CommPort;
    if (!port)
        return refuse(ERROR_NOT_ENOUGH_MEMORY);
    port->fd = fd;
    port->pty = isPtySlave(fd);
    // The DCB copy starts from the driver's rate plus the 8 data bits and no parity that makeRaw
    // set.
    port->dcb.BaudRate = rateOf(t);
    port->dcb.fBinary = 1;
    port->dcb.ByteSize = 8;
    port->dcb.XonChar = 0x11;
    port->dcb.XoffChar = 0x13;
    return port;
}

BOOL CloseCommHandle(HCOMM h)
{
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    {
        // RS-485 mode is switched off before close, under the lock that SetCommState uses to
        // change it.
        std::lock_guard lock(h->mutex);
        if (h->rs485)
            setRs485(h, false);
    }
    // A pty keeps TIOCEXCL after the last close; clear it so the line can be opened again.
    ::ioctl(h->fd, TIOCNXCL);
    ::close(h->fd); // drops the flock
    // The handle is freed; it must not be used after this call.
    delete h;
    return TRUE;
}

// Rate, data bits, parity and stop bits come from the driver on each call. Flow and control fields
// come from the copy that SetCommState last stored.
BOOL GetCommState(HCOMM h, DCB *dcb)
{
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    if (!dcb)
        return fail(ERROR_INVALID_PARAMETER);
    termios2 t{};
    if (ioctl(h->fd, TCGETS2, &t) < 0)
        return failErrno();
    std::lock_guard lock(h->mutex);
    *dcb = h->dcb;
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = rateOf(t);
    if (h->pty)
        return TRUE; // its termios holds neither the size nor the parity that was set
    switch (t.c_cflag & CSIZE) {
    case CS5:
        dcb->ByteSize = 5;
        break;
    case CS6:
        dcb->ByteSize = 6;
        break;
    case CS7:
        dcb->ByteSize = 7;
        break;
    default:
        dcb->ByteSize = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        dcb->Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        dcb->Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    // termios has one stop-bit flag. A stored ONE5STOPBITS sets CSTOPB and reads back unchanged; a
    // stored ONESTOPBIT under CSTOPB reads as TWOSTOPBITS.
    if (!(t.c_cflag & CSTOPB))
        dcb->StopBits = ONESTOPBIT;
    else if (dcb->StopBits == ONESTOPBIT)
        dcb->StopBits = TWOSTOPBITS;
    return TRUE;
}

// Starts again from makeRaw and clears every frame and flow bit, so no setting from an earlier
// call lingers in termios.
BOOL SetCommState(HCOMM h, const DCB *dcb)
{
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    if (!dcb || dcb->BaudRate == 0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 ||
        dcb->Parity > SPACEPARITY || dcb->StopBits > TWOSTOPBITS ||
        dcb->fDtrControl > DTR_CONTROL_HANDSHAKE)
        return fail(ERROR_INVALID_PARAMETER);

    std::lock_guard lock(h->mutex);
    termios2 t{};
    if (ioctl(h->fd, TCGETS2, &t) < 0)
        return failErrno();
    makeRaw(t);
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    setRate(t, dcb->BaudRate);
    static constexpr unsigned kSizes[] = {CS5, CS6, CS7, CS8};
    // ByteSize was checked to be 5 to 8, so the index is 0 to 3; for example, 7 selects kSizes[2],
    // which is CS7.
    t.c_cflag |= kSizes[dcb->ByteSize - 5];
    // Any value other than ONESTOPBIT, including ONE5STOPBITS, sets the single CSTOPB flag.
    if (dcb->StopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;
    // Mark is CMSPAR with PARODD, and space is CMSPAR alone. GetCommState decodes the same pairs.
    switch (dcb->Parity) {
    case ODDPARITY:
        t.c_cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        t.c_cflag |= PARENB;
        break;
    case MARKPARITY:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // No INPCK: a byte with a parity error is passed on unchanged, not as NUL.
    if (dcb->fOutxCtsFlow || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    if (dcb->fOutX)
        t.c_iflag |= IXON;
    if (dcb->fInX)
        t.c_iflag |= IXOFF;
    // VSTART and VSTOP are written only when software flow control is on; otherwise the driver's
    // characters stay as they are.
    if (dcb->fOutX || dcb->fInX) {
        t.c_cc[VSTART] = static_cast<cc_t>(dcb->XonChar);
        t.c_cc[VSTOP] = static_cast<cc_t>(dcb->XoffChar);
    }
    if (ioctl(h->fd, TCSETS2, &t) < 0)
        return failErrno();
    // Published only after TCSETS2 succeeds.
    if (h->pty)
        publishFrameFormat(h, *dcb);

    // DTR is raised for ENABLE and HANDSHAKE and lowered for DISABLE.
    if (!setModemBits(h, TIOCM_DTR, dcb->fDtrControl != DTR_CONTROL_DISABLE))
        return failErrno();
    // For toggle, driver RS-485 is tried only on a port with modem lines. If the driver refuses,
    // rs485 stays false and rtsByHand makes WriteFile raise RTS around each write. Leaving toggle
    // switches the driver mode off.
    bool toggle = dcb->fRtsControl == RTS_CONTROL_TOGGLE;
    if (toggle && !h->rs485 && h->modemLines)
        h->rs485 = setRs485(h, true);
    else if (!toggle && h->rs485) {
        setRs485(h, false);
        h->rs485 = false;
    }
    h->rtsByHand = toggle && !h->rs485;
    // With driver RS-485 the driver owns RTS. Otherwise RTS is up for ENABLE and HANDSHAKE, and
    // down for DISABLE and for toggle, where it stays low between writes.
    if (!h->rs485 && !setModemBits(h, TIOCM_RTS,
                                   dcb->fRtsControl == RTS_CONTROL_ENABLE ||
                                       dcb->fRtsControl == RTS_CONTROL_HANDSHAKE))
        return failErrno();

    // Stored only once the driver calls above have succeeded.
    h->dcb = *dcb;
    h->dcb.DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL GetCommTimeouts(HCOMM h, COMMTIMEOUTS *timeouts)
{
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    if (!timeouts)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(h->mutex);
    *timeouts = h->timeouts;
    return TRUE;
}

// Only stored. Each ReadFile and WriteFile copies the time-outs when it starts, so a change
// applies to the next call, not to one already waiting.
BOOL SetCommTimeouts(HCOMM h, const COMMTIMEOUTS *timeouts)
{
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    if (!timeouts)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(h->mutex);
    h->timeouts = *timeouts;
    return TRUE;
}

BOOL SetupComm(HCOMM h, DWORD, DWORD)
{
    // The driver's queues have fixed sizes here.
    return validHandle(h) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

// Has three modes chosen by the time-outs: return at once, wait for the first byte, or wait under
// total and interval limits.
BOOL ReadFile(HCOMM h, void *buffer, DWORD toRead, DWORD *read, void *)
{
    if (read)
        *read = 0;
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    if (!buffer && toRead > 0)
        return fail(ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS to;
    {
        std::lock_guard lock(h->mutex);
        to = h->timeouts;
    }
    auto *buf = static_cast<BYTE *>(buffer);
    DWORD got = 0;
    // Reports the bytes taken even on failure. For example, a hang-up after 5 bytes gives *read =
    // 5 and ERROR_BROKEN_PIPE.
    auto finish = [&](Got outcome, int err) -> BOOL {
        if (read)
            *read = got;
        if (outcome == Got::HangUp)
            return fail(ERROR_BROKEN_PIPE);
        if (outcome == Got::Error)
            return fail(errorOf(err));
        return TRUE;
    };
    // Takes what is there; Bytes or Nothing go on, the rest ends the read.
    auto take = [&](int &err) {
        DWORD n = 0;
        Got g = readAvailable(h->fd, buf + got, toRead - got, n, err);
        got += n;
        return g;
    };
    int err = 0;
    if (toRead == 0)
        return finish(Got::Nothing, 0);

    const Clock::time_point start = Clock::now();
    // MAXDWORD, 0, 0: returns whatever is there now, possibly nothing, without waiting.
    if (to.ReadIntervalTimeout == MAXDWORD && to.ReadTotalTimeoutMultiplier == 0 &&
        to.ReadTotalTimeoutConstant == 0) {
        Got g = take(err);
        // Bytes becomes Nothing because finish only tells success from HangUp and Error.
        return finish(g == Got::Bytes ? Got::Nothing : g, err);
    }
    // MAXDWORD, MAXDWORD and a constant below MAXDWORD: one wait for the first byte, then a single
    // take.
    if (to.ReadIntervalTimeout == MAXDWORD && to.ReadTotalTimeoutMultiplier == MAXDWORD &&
        to.ReadTotalTimeoutConstant < MAXDWORD) {
        // What is there at once, else the first byte (and what came with it) within
        // the constant; a constant of 0 returns at once. The wait comes first: it ends at
        // once when bytes are there, and when none are the line is asked only once.
        if (to.ReadTotalTimeoutConstant > 0) {
            Wait w = waitFor(h->fd, POLLIN,
                             start + std::chrono::milliseconds(to.ReadTotalTimeoutConstant));
            if (w == Wait::TimedOut)
                return finish(Got::Nothing, 0);
            if (w != Wait::Ready)
                return finish(w == Wait::HangUp ? Got::HangUp : Got::Error, errno);
        }
        Got g = take(err);
        return finish(g == Got::Bytes ? Got::Nothing : g, err);
    }

    // Total and interval time-outs; 0 means none.
    std::optional<Clock::time_point> total;
    // Computed in 64 bits, so the product cannot overflow. For example, multiplier 10, 100 bytes
    // and constant 500 give 1500 ms. When all are 0 there is no deadline and the read waits for
    // all toRead bytes.
    ULONGLONG totalMs =
        ULONGLONG(to.ReadTotalTimeoutMultiplier) * toRead + to.ReadTotalTimeoutConstant;
    if (totalMs > 0)
        total = start + std::chrono::milliseconds(totalMs);
    // The interval limit only starts after the first byte. With 50 ms, a byte at time t ends the
    // read unless the next one arrives by t+50, or earlier if the total deadline comes first.
    const bool interval = to.ReadIntervalTimeout > 0 && to.ReadIntervalTimeout != MAXDWORD;
    Clock::time_point lastByte = start;
    while (got < toRead) {
        std::optional<Clock::time_point> deadline = total;
        if (interval && got > 0) {
            auto next = lastByte + std::chrono::milliseconds(to.ReadIntervalTimeout);
            deadline = deadline ? std::min(*deadline, next) : next;
        }
        Wait w = waitFor(h->fd, POLLIN, deadline);
        // A time-out is success with whatever has arrived.
        if (w == Wait::TimedOut)
            break;
        if (w != Wait::Ready)
            return finish(w == Wait::HangUp ? Got::HangUp : Got::Error, errno);
        Got g = take(err);
        if (g == Got::HangUp || g == Got::Error)
            return finish(g, err);
        // Only a take that brought bytes moves the interval clock; an empty wake-up keeps the old
        // time.
        if (g == Got::Bytes)
            lastByte = Clock::now();
    }
    return finish(Got::Nothing, 0);
}

BOOL WriteFile(HCOMM h, const void *buffer, DWORD toWrite, DWORD *written, void *)
{
    if (written)
        *written = 0;
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    if (!buffer && toWrite > 0)
        return fail(ERROR_INVALID_PARAMETER);
    if (toWrite == 0)
        return TRUE;
    COMMTIMEOUTS to;
    bool rtsByHand;
    {
        std::lock_guard lock(h->mutex);
        to = h->timeouts;
        rtsByHand = h->rtsByHand;
    }
    // One deadline covers both writing and draining.
    std::optional<Clock::time_point> deadline;
    ULONGLONG totalMs =
        ULONGLONG(to.WriteTotalTimeoutMultiplier) * toWrite + to.WriteTotalTimeoutConstant;
    if (totalMs > 0)
        deadline = Clock::now() + std::chrono::milliseconds(totalMs);

    // Only terminals are opened here, and a terminal answers a write after hang-up with
    // EIO, never with SIGPIPE: no signal mask is needed around the write.
    if (rtsByHand)
        setModemBits(h, TIOCM_RTS, true);
    // Called on every exit after RTS has been raised, so RTS never stays up after a write.
    auto dropRts = [&] {
        if (rtsByHand)
            setModemBits(h, TIOCM_RTS, false);
    };

    const auto *p = static_cast<const BYTE *>(buffer);
    DWORD sent = 0;
    bool timedOut = false;
    // Write at once; wait for room only when the driver has none.
    bool mayWrite = true;
    while (sent < toWrite) {
        if (!mayWrite) {
            Wait w = waitFor(h->fd, POLLOUT, deadline);
            if (w == Wait::TimedOut) {
                timedOut = true;
                break;
            }
            if (w != Wait::Ready) {
                int e = w == Wait::HangUp ? EIO : errno;
                dropRts();
                if (written)
                    *written = sent;
                return fail(errorOf(e));
            }
        }
        ssize_t n = ::write(h->fd, p + sent, toWrite - sent);
        if (n > 0) {
            sent += static_cast<DWORD>(n);
            mayWrite = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The driver is full: poll for POLLOUT before writing again.
        if (n < 0 && errno == EAGAIN) {
            mayWrite = false;
            continue;
        }
        // A zero-byte write is reported like EIO.
        int e = n < 0 ? errno : EIO;
        dropRts();
        if (written)
            *written = sent;
        return fail(errorOf(e));
    }
    // Draining is skipped once the time-out has passed. Without a deadline, it waits until the
    // queue is empty.
    if (!timedOut && !drain(h->fd, rtsByHand, deadline))
        timedOut = true;
    if (timedOut) {
        // What has not left by the time-out is dropped, as the platform does.
        DWORD queued = std::min(outputQueued(h->fd), sent);
        ioctl(h->fd, TCFLSH, TCOFLUSH);
        sent -= queued;
    }
    dropRts();
    if (written)
        *written = sent;
    return TRUE;
}

BOOL PurgeComm(HCOMM h, DWORD flags)
{
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    // The abort and clear flags both mean a flush of that direction. Flags with neither direction
    // succeed without touching the driver.
    bool out = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
    bool in = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
    if (!out && !in)
        return TRUE;
    int which = out && in ? TCIOFLUSH : (out ? TCOFLUSH : TCIFLUSH);
    if (ioctl(h->fd, TCFLSH, which) < 0)
        return failErrno();
    return TRUE;
}

BOOL ClearCommError(HCOMM h, DWORD *errors, COMSTAT *stat)
{
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    // The input count comes from FIONREAD and the output count from TIOCOUTQ. The error mask and
    // hold flags are left at 0.
    int in = 0;
    if (ioctl(h->fd, FIONREAD, &in) < 0)
        return failErrno();
    if (errors)
        *errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        stat->cbInQue = static_cast<DWORD>(std::max(in, 0));
        stat->cbOutQue = outputQueued(h->fd);
    }
    return TRUE;
}

BOOL EscapeCommFunction(HCOMM h, DWORD func)
{
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    // Held because setModemBits may clear modemLines.
    std::lock_guard lock(h->mutex);
    bool ok;
    switch (func) {
    case SETDTR:
        ok = setModemBits(h, TIOCM_DTR, true);
        break;
    case CLRDTR:
        ok = setModemBits(h, TIOCM_DTR, false);
        break;
    case SETRTS:
        ok = setModemBits(h, TIOCM_RTS, true);
        break;
    case CLRRTS:
        ok = setModemBits(h, TIOCM_RTS, false);
        break;
    case SETBREAK:
        // Break calls accept ENOTTY or EINVAL as success, like the modem-line calls.
        ok = ioctl(h->fd, TIOCSBRK) == 0 || noModemLines(errno);
        break;
    case CLRBREAK:
        ok = ioctl(h->fd, TIOCCBRK) == 0 || noModemLines(errno);
        break;
    case SETXOFF:
        // TCOOFF suspends output and TCOON resumes it.
        ok = ioctl(h->fd, TCXONC, TCOOFF) == 0;
        break;
    case SETXON:
        ok = ioctl(h->fd, TCXONC, TCOON) == 0;
        break;
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
    return ok ? TRUE : failErrno();
}

BOOL GetCommModemStatus(HCOMM h, DWORD *status)
{
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    if (!status)
        return fail(ERROR_INVALID_PARAMETER);
    int bits = 0;
    // Asks the driver on every call instead of trusting modemLines, so a refusal is answered with
    // the fixed null-modem status.
    if (ioctl(h->fd, TIOCMGET, &bits) < 0) {
        if (!noModemLines(errno))
            return failErrno();
        // No modem lines: what a null-modem cable shows.
        *status = MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON;
        return TRUE;
    }
    DWORD s = 0;
    if (bits & TIOCM_CTS)
        s |= MS_CTS_ON;
    if (bits & TIOCM_DSR)
        s |= MS_DSR_ON;
    if (bits & TIOCM_RI)
        s |= MS_RING_ON;
    if (bits & TIOCM_CD)
        s |= MS_RLSD_ON;
    *status = s;
    return TRUE;
}

BOOL GetCommProperties(HCOMM h, COMMPROP *prop)
{
    if (!validHandle(h))
        return fail(ERROR_INVALID_HANDLE);
    if (!prop)
        return fail(ERROR_INVALID_PARAMETER);
    *prop = COMMPROP{};
    // Only these fields are filled; the rest keep the zeros from the reset above. BAUD_USER
    // matches setRate, which accepts any rate through BOTHER.
    prop->wPacketLength = sizeof(COMMPROP);
    prop->wPacketVersion = 2;
    prop->dwServiceMask = SP_SERIALCOMM;
    prop->dwMaxBaud = BAUD_USER;
    prop->dwProvSubType = PST_RS232;
    // The queues of a tty driver have no settable maximum: both stay 0.
    return TRUE;
}
