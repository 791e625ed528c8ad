/*
 * Runs a line of simulated Modbus devices behind a published IrDA device: start publishes it with
 * one IrCOMM service and its "Parameters" attribute, can map it as a serial port, and runs serve
 * on a thread that feeds each link frame to the line and sends back the frames it returns. stop
 * signals a pipe, joins and undoes start's steps; accepted connect requests are kept under a lock
 * for links and waitForLinks.
 */
#include "IrDASimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "registry/Registry.h"

namespace telvane::sim {

// One link-log line; e.g. a value of bytes 00 01 04 shows as "00 01 04", the blank only between
// bytes.
std::string linkLine(const irda::ConnectRequest &request)
{
    std::string line =
        "service=" + request.service + " nine_wire=" + (request.nineWire ? "yes" : "no");
    for (const irda::IasAttribute &a : request.localIas) {
        line += " ias=" + a.className + "/" + a.attribName + ":";
        for (std::size_t i = 0; i < a.value.bytes.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", a.value.bytes[i]);
            line += hex;
        }
    }
    return line;
}

std::string infraredMapName(const irda::DeviceId &id)
{
    char name[40];
    std::snprintf(name, sizeof name, "\\Device\\IrCOMM\\0x%02X%02X%02X%02X", id[0], id[1], id[2],
                  id[3]);
    return name;
}

IrDASimulator::IrDASimulator(IrDASimConfig config)
    : m_config(std::move(config)), m_silent(m_config.silent), m_closeLink(m_config.closeLink),
      m_pieceSize(m_config.pieceSize)
{
}

IrDASimulator::~IrDASimulator()
{
    stop();
}

bool IrDASimulator::start(std::string *error)
{
    std::string err;
    // Shared cleanup for every failure; the thread starts last, so no failure path leaves one
    // running.
    auto fail = [&](const std::string &e) {
        if (error)
            *error = e;
        m_device.unpublish();
        for (int &fd : m_stopPipe)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        return false;
    };
    if (m_thread.joinable())
        return fail("already running");
    if (m_config.line.devices.empty())
        return fail("no devices configured");
    if (!m_line.init(m_config.line, err))
        return fail(err);
    if (pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("cannot create the stop pipe");
    irda::IrDADeviceInfo info;
    info.id = m_config.deviceId;
    info.nickname = m_config.nickname;
    info.ias.push_back({"IrDA:IrCOMM", "Parameters", m_config.parameters});
    info.services = {"IrDA:IrCOMM"};
    if (!m_device.publish(std::move(info), err))
        return fail(err);
    if (m_config.line.line.registerPort) {
        m_mapName = infraredMapName(m_config.deviceId);
        // On failure the name is cleared so stop does not remove an entry that was never added.
        if (!telvane::registry::addSerialPort(m_mapName, m_config.line.line.comNumber)) {
            m_mapName.clear();
            return fail("cannot enter the IrDA port into the serial-port map");
        }
    }
    m_thread = std::thread([this] { serve(); });
    return true;
}

void IrDASimulator::stop()
{
    if (m_thread.joinable()) {
        char c = 1;
        (void)!::write(m_stopPipe[1], &c, 1);
        m_thread.join();
    }
    // Runs even without a thread, so it also cleans up after a failed or absent start; the
    // destructor relies on this.
    m_device.unpublish();
    if (!m_mapName.empty())
        telvane::registry::removeSerialPort(m_mapName);
    m_mapName.clear();
    for (int &fd : m_stopPipe)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

std::vector<irda::ConnectRequest> IrDASimulator::links() const
{
    std::lock_guard lock(m_linksLock);
    return m_links;
}

bool IrDASimulator::waitForLinks(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_linksLock);
    // True once the recorded links number at least count, false on timeout.
    return m_linksChanged.wait_for(lock, timeout, [&] { return m_links.size() >= count; });
}

bool IrDASimulator::waitOrStop(std::uint32_t ms)
{
    pollfd p = {m_stopPipe[0], POLLIN, 0};
    // True only when the full wait passes with no stop byte; a stop or a poll error gives false.
    return ::poll(&p, 1, static_cast<int>(ms)) == 0;
}

void IrDASimulator::sendReply(irda::CIrDALink &link, const std::vector<std::uint8_t> &bytes)
{
    std::uint32_t piece = m_pieceSize;
    if (piece == 0) {
        link.send(bytes);
        return;
    }
    // E.g. 10 bytes with pieces of 4 go out as 4, 4 and 2; the first failed send drops the rest.
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        if (!link.send(
                std::span(bytes).subspan(at, std::min<std::size_t>(piece, bytes.size() - at))))
            return;
}

void IrDASimulator::serve()
{
    std::unique_ptr<irda::CIrDALink> link;
    for (;;) {
        int timeout = -1;
        if (auto deadline = m_line.deadline()) {
            // Rounded up so poll never wakes before the deadline; a passed deadline polls with 0,
            // and with no deadline -1 blocks.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        pollfd fds[3] = {{m_stopPipe[0], POLLIN, 0},
                         {m_device.fd(), POLLIN, 0},
                         {link ? link->fd() : -1, POLLIN, 0}};
        int r = ::poll(fds, 3, timeout);
        if (r < 0 && errno != EINTR)
            return;
        // Any event on the stop pipe ends the thread, whatever else is ready.
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            if (auto accepted = m_device.accept()) {
                // One link at a time: a new connect replaces the old one.
                {
                    std::lock_guard lock(m_linksLock);
                    m_links.push_back(accepted->request());
                }
                m_linksChanged.notify_all();
                if (!m_config.linkLogPath.empty())
                    std::ofstream(m_config.linkLogPath, std::ios::app)
                        << linkLine(accepted->request()) << "\n";
                link = std::move(accepted);
            }
        }
        std::vector<OutgoingFrame> out;
        if (link && fds[2].revents) {
            std::vector<std::uint8_t> frame;
            // Reads without waiting; anything but a whole frame drops the link.
            if (link->receive(frame, 0) != irda::CIrDALink::Result::Frame) {
                link.reset(); // the client went away
            } else if (m_closeLink) {
                link->close();
                link.reset();
            } else {
                out = m_line.receive(frame, SteadyClock::now());
            }
        }
        // The line's timed work runs only when this pass gave no replies and its deadline is due.
        if (out.empty() && m_line.deadline() && *m_line.deadline() <= SteadyClock::now())
            out = m_line.poll(SteadyClock::now());
        for (const OutgoingFrame &f : out) {
            // Delays go through waitOrStop so stop is not held up by them.
            if (f.delayMs && !waitOrStop(f.delayMs))
                return;
            // In silent mode, or with no link, the frames are still taken from the line but not
            // sent.
            if (link && !m_silent)
                sendReply(*link, f.bytes);
        }
    }
}

} // namespace telvane::sim
