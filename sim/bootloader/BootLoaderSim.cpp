/*
 * Simulates a serial bootloader on a pseudo-terminal so a flasher can be tested against it. start
 * opens the pty pair, sets the slave to raw 8-bit at 9600, registers the slave as a COM port and
 * launches a worker thread. The thread runs run(), which reads command bytes from the master and
 * dispatches each one to handle. Status bytes, the flash map, the log and the faults are shared
 * with the accessor methods under m_mutex, while m_rate is read without it. stop wakes the thread
 * through a pipe, joins it, writes the flash out as S-records, unregisters the port and closes
 * every descriptor.
 */
#include "BootLoaderSim.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "registry/Registry.h"

namespace telvane::sim {
namespace {

// Maps a rate-selection command to its bit rate. Returning 0 tells handle the byte is some other
// command.
unsigned RateOfCode(std::uint8_t code)
{
    switch (code) {
    case 0xB0:
        return 9600;
    case 0xB1:
        return 19200;
    case 0xB2:
        return 38400;
    case 0xB3:
        return 57600;
    case 0xB4:
        return 115200;
    default:
        return 0;
    }
}

// For example, {0x41, 0x0A} gives "41 0A". The 4-byte buffer holds a space, two digits and the
// NUL.
std::string Hex(const std::uint8_t *p, std::size_t n)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

} // namespace

BootLoaderSim::BootLoaderSim(BootLoaderConfig config)
    : m_config(std::move(config)), m_faults(m_config.faults)
{
}

BootLoaderSim::~BootLoaderSim()
{
    // stop checks each resource before releasing it, so a start that failed partway still gets
    // cleaned up.
    stop();
}

bool BootLoaderSim::start()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return false;
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0)
        return false;
    // On any failure start returns false and leaves the descriptors already opened for stop to
    // close.
    m_slavePath = name;
    // Held open so the master never sees a hang-up while the flasher reopens the line.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        return false;
    struct termios2 t {};
    if (ioctl(m_slave, TCGETS2, &t) == 0) {
        // Raw mode turns off input and output processing and echo. With VMIN 1 and VTIME 0, reads
        // block until one byte arrives. If TCGETS2 fails, the slave keeps its default settings.
        t.c_iflag = 0;
        t.c_oflag = 0;
        t.c_lflag = 0;
        t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB | CBAUD)) | CS8 | CREAD | CLOCAL | B9600;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ioctl(m_slave, TCSETS2, &t);
    }
    // Writing one byte to this pipe wakes the poll in readByte and ends the worker.
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return false;
    m_com = telvane::registry::addSerialPort(m_slavePath, m_config.comNumber);
    // A COM number of 0 means registration failed.
    if (m_com == 0)
        return false;
    // The thread starts only after every descriptor and the port registration exist.
    m_thread = std::thread([this] { run(); });
    return true;
}

void BootLoaderSim::stop()
{
    if (m_thread.joinable()) {
        char c = 0;
        [[maybe_unused]] auto n = ::write(m_stopPipe[1], &c, 1);
        // The join comes before writeImage, so the image cannot change while it is being written.
        m_thread.join();
        writeImage();
    }
    if (m_com) {
        telvane::registry::removeSerialPort(m_slavePath);
        m_com = 0;
    }
    // Each descriptor is closed once and set to -1, so calling stop again does nothing.
    for (int *fd : {&m_master, &m_slave, &m_stopPipe[0], &m_stopPipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::string BootLoaderSim::comName() const
{
    // A port number of 5 gives "COM5". The name is empty before start and after stop.
    return m_com ? "COM" + std::to_string(m_com) : std::string();
}

void BootLoaderSim::setFaults(const BootLoaderFaults &faults)
{
    std::lock_guard lock(m_mutex);
    m_faults = faults;
}

bool BootLoaderSim::idAccepted() const
{
    std::lock_guard lock(m_mutex);
    // Bits 2 and 3 of the second status byte are both set only after an accepted F5 ID.
    return (m_srd1 & 0x0C) == 0x0C;
}

bool BootLoaderSim::erased() const
{
    std::lock_guard lock(m_mutex);
    return m_erased;
}

unsigned BootLoaderSim::eraseCount() const
{
    std::lock_guard lock(m_mutex);
    return m_eraseCount;
}

std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 256>>>
BootLoaderSim::programmed() const
{
    std::lock_guard lock(m_mutex);
    return m_programmed;
}

std::vector<std::string> BootLoaderSim::commandLog() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::array<std::uint8_t, 256> BootLoaderSim::pageContent(std::uint32_t pageAddress) const
{
    std::lock_guard lock(m_mutex);
    // Pages are keyed by 256-byte-aligned address, so 0x012345 looks up 0x012300. A page never
    // written reads as 0xFF after an erase and as initialFill before one.
    auto it = m_flash.find(pageAddress & ~0xFFu);
    if (it != m_flash.end())
        return it->second;
    std::array<std::uint8_t, 256> page;
    page.fill(m_erased ? 0xFF : m_config.initialFill);
    return page;
}

void BootLoaderSim::note(const std::string &line)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back(line);
}

unsigned BootLoaderSim::lineSpeed() const
{
    // On a pty the master reports the settings the flasher gave the slave.
    struct termios2 t {};
    if (ioctl(m_master, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}

bool BootLoaderSim::readByte(std::uint8_t &b)
{
    for (;;) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // An interrupted or failed poll is simply retried.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The stop pipe is checked before data, so a pending stop wins over unread bytes.
        if (fds[1].revents)
            return false;
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(m_master, &b, 1);
            if (n == 1) {
                // A byte received while the flasher's speed differs from the rate the simulator
                // has switched to is logged as garbled and dropped, as a UART at the wrong speed
                // would do.
                if (lineSpeed() != m_rate.load()) {
                    note("garbled " + Hex(&b, 1) + " at " + std::to_string(lineSpeed()));
                    continue;
                }
                return true;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // No slave open besides ours: wait a little and look again.
            ::usleep(1000);
        }
    }
}

bool BootLoaderSim::readBytes(std::uint8_t *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!readByte(p[i]))
            return false;
    return true;
}

void BootLoaderSim::reply(const std::uint8_t *p, std::size_t n)
{
    int delay;
    {
        std::lock_guard lock(m_mutex);
        // The delay is read under the lock because setFaults may change it from another thread.
        // The sleep happens outside the lock.
        delay = m_faults.replyDelayMs;
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::vector<std::uint8_t> out(p, p + n);
    // When the speeds differ, every reply byte is scrambled, so the flasher receives garbage
    // instead of the reply.
    if (lineSpeed() != m_rate.load())
        for (auto &b : out)
            b = static_cast<std::uint8_t>(~b ^ 0x5A);
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t w = ::write(m_master, out.data() + done, out.size() - done);
        // A failed or zero-length write drops the rest of the reply.
        if (w <= 0)
            return;
        done += static_cast<std::size_t>(w);
    }
}

void BootLoaderSim::run()
{
    std::uint8_t cmd;
    while (readByte(cmd))
        handle(cmd);
}

void BootLoaderSim::handle(std::uint8_t cmd)
{
    if (cmd == 0x00)
        return; // filler for bit-rate detection
    if (unsigned r = RateOfCode(cmd)) {
        bool silent;
        {
            std::lock_guard lock(m_mutex);
            // The echo is suppressed when the code never echoes. It is also suppressed when the
            // code is on the no-echo-at-new-rate list and was the one that already switched the
            // line to this rate, so only its repeat goes silent.
            silent = m_faults.noEcho.count(cmd) != 0 || (m_faults.noEchoAtNewRate.count(cmd) != 0 &&
                                                         m_switchedBy == cmd && m_rate == r);
        }
        if (silent) {
            note(Hex(&cmd, 1) + " no echo");
            return;
        }
        // Logged before the reply, so the log is complete once the reply is seen.
        note(Hex(&cmd, 1) + " echo");
        reply(&cmd, 1);
        // m_switchedBy records the code that last changed the rate; a repeat at the same rate
        // keeps it.
        if (m_rate != r)
            m_switchedBy = cmd;
        // The rate changes only after the echo, so the echo is checked against the old rate.
        m_rate = r;
        return;
    }
    switch (cmd) {
    case 0x70: {
        std::uint8_t s[2];
        {
            std::lock_guard lock(m_mutex);
            // The status reply is two bytes, SRD followed by SRD1, taken together under the lock.
            s[0] = m_srd;
            s[1] = m_srd1;
        }
        note("70 status " + Hex(s, 2));
        reply(s, 2);
        return;
    }
    case 0x50: {
        std::lock_guard lock(m_mutex);
        // This clears bits 4 and 5, the error bits that failed programming (0x10) and erasing
        // (0x20) set.
        m_srd &= static_cast<std::uint8_t>(~0x30);
        m_log.push_back("50 clear");
        return;
    }
    case 0xF5: {
        std::uint8_t head[4];
        if (!readBytes(head, 4))
            return;
        // The length byte may be anything from 0 to 255. All of the ID bytes are read even when
        // the ID will be rejected, so the command stream stays in step.
        std::vector<std::uint8_t> id(head[3]);
        if (!readBytes(id.data(), id.size()))
            return;
        std::lock_guard lock(m_mutex);
        // The three lead bytes must be DF FF 0F and the ID must be 7 bytes long. The size test
        // comes first, so std::equal compares only 7 bytes.
        bool ok = head[0] == 0xDF && head[1] == 0xFF && head[2] == 0x0F && id.size() == 7 &&
                  std::equal(id.begin(), id.end(), m_config.idCode.begin()) && !m_faults.wrongId;
        // Only bits 2 and 3 are replaced: 0x0C for an accepted ID, 0x04 for a rejected one.
        m_srd1 = static_cast<std::uint8_t>((m_srd1 & ~0x0C) | (ok ? 0x0C : 0x04));
        m_log.push_back(std::string("F5 id ") + (ok ? "accepted" : "rejected"));
        return;
    }
    case 0xFB: {
        std::string v = m_config.version;
        // The version is padded with spaces or cut to exactly 8 bytes.
        v.resize(8, ' ');
        note("FB version");
        reply(reinterpret_cast<const std::uint8_t *>(v.data()), 8);
        return;
    }
    case 0x75: {
        std::lock_guard lock(m_mutex);
        // Without this command an erase is counted and logged but leaves the flash as it was.
        m_locksDisabled = true;
        m_log.push_back("75 lock bits off");
        return;
    }
    case 0xA7: {
        std::uint8_t confirm;
        if (!readByte(confirm))
            return;
        std::lock_guard lock(m_mutex);
        // An erase needs a confirmation byte of D0 after A7; any other byte only logs.
        if (confirm != 0xD0) {
            m_log.push_back("A7 erase not confirmed");
            return;
        }
        bool idOk = (m_srd1 & 0x0C) == 0x0C;
        // A missing ID or an injected fault sets status bit 0x20 and leaves the flash untouched.
        if (!idOk || m_faults.eraseError) {
            m_srd |= 0x20;
            m_log.push_back(idOk ? "A7 D0 erase error" : "A7 D0 erase refused");
            return;
        }
        if (m_locksDisabled) {
            m_flash.clear();
            m_erased = true;
        }
        ++m_eraseCount;
        m_log.push_back("A7 D0 erase");
        return;
    }
    case 0x41: {
        std::uint8_t frame[258];
        if (!readBytes(frame, sizeof frame))
            return;
        // The frame holds the middle and high address bytes, then 256 data bytes. The low byte is
        // always 0, so 12 34 gives 0x341200.
        std::uint32_t address = (std::uint32_t(frame[1]) << 16) | (std::uint32_t(frame[0]) << 8);
        std::array<std::uint8_t, 256> data;
        std::memcpy(data.data(), frame + 2, 256);
        std::lock_guard lock(m_mutex);
        // The counter advances before any check, so a programErrorPage of 3 fails the third page
        // command, counting refused ones too.
        ++m_pageCommands;
        char where[16];
        std::snprintf(where, sizeof where, "%06X", address);
        bool idOk = (m_srd1 & 0x0C) == 0x0C;
        if (!idOk || (m_faults.programErrorPage > 0 &&
                      m_pageCommands == static_cast<unsigned>(m_faults.programErrorPage))) {
            m_srd |= 0x10;
            m_log.push_back(std::string("41 page ") + where + (idOk ? " error" : " refused"));
            return;
        }
        std::array<std::uint8_t, 256> old;
        auto it = m_flash.find(address);
        if (it != m_flash.end())
            old = it->second;
        else
            old.fill(m_erased ? 0xFF : m_config.initialFill);
        bool raises = false;
        // Any bit set in data but clear in old counts as raising, so old 0xF0 with data 0x0F is
        // refused.
        for (int i = 0; i < 256; ++i)
            if (data[i] & ~old[i])
                raises = true;
        if (raises) {
            // Flash can only turn 1 bits into 0 bits without an erase.
            m_srd |= 0x10;
            m_log.push_back(std::string("41 page ") + where + " not erased");
            return;
        }
        for (int i = 0; i < 256; ++i)
            old[i] &= data[i];
        m_flash[address] = old;
        // Every accepted page command is recorded in order, including repeated writes to the same
        // address.
        m_programmed.emplace_back(address, data);
        m_log.push_back(std::string("41 page ") + where + " ok");
        return;
    }
    default:
        note("unknown " + Hex(&cmd, 1));
        return;
    }
}

void BootLoaderSim::writeImage() const
{
    // Nothing is written when no output path is configured.
    if (m_config.imageOut.empty())
        return;
    std::lock_guard lock(m_mutex);
    std::ofstream out(m_config.imageOut, std::ios::binary | std::ios::trunc);
    for (const auto &[address, page] : m_flash) {
        // Each page becomes eight S2 records of 32 bytes. The count 36 covers 32 data bytes, 3
        // address bytes and the checksum.
        for (int chunk = 0; chunk < 256; chunk += 32) {
            std::uint32_t a = address + static_cast<std::uint32_t>(chunk);
            // The checksum is the low byte of the ones' complement of the sum of the count,
            // address and data bytes.
            unsigned sum = 32 + 4 + ((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF);
            char line[100];
            // A record line takes 81 characters including the CRLF and NUL, which fits in the
            // 100-byte buffer.
            int n = std::snprintf(line, sizeof line, "S2%02X%06X", 32 + 4, a);
            for (int i = 0; i < 32; ++i) {
                n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X",
                                   page[chunk + i]);
                sum += page[chunk + i];
            }
            std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X\r\n",
                          (~sum) & 0xFF);
            out << line;
        }
    }
    // An S8 record with address 0 ends the file. Its checksum FB is the complement of the count
    // 04.
    out << "S804000000FB\r\n";
}

} // namespace telvane::sim
