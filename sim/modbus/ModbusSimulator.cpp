/*
 * Runs the simulated Modbus line on a serial device from a thread of its own. start initialises
 * the SimLine, opens the SerialLine, makes a stop pipe and may enter the port into the serial-port
 * map before starting serve; stop wakes serve through the pipe, joins it and undoes the rest.
 * serve feeds bytes read from the device into the line and writes the frames it returns, each
 * after its delay; the other methods forward to the line.
 */
#include "ModbusSimulator.h"

#include "SerialLine.h"
#include "SimLine.h"

#if TELVANE_SIM_HAS_REGISTRY
#include "registry/Registry.h"
#endif

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace telvane::sim {

ModbusSimulator::ModbusSimulator(SimConfig config)
    : m_config(std::move(config)), m_line(std::make_unique<SimLine>()),
      m_serial(std::make_unique<SerialLine>())
{
}

// A std::thread still joinable when destroyed calls std::terminate.
ModbusSimulator::~ModbusSimulator()
{
    stop();
}

bool ModbusSimulator::start(std::string *error)
{
    std::string err;
    // Each failure closes the serial line and the stop pipe; error is filled only when given.
    auto fail = [&](const std::string &e) {
        if (error)
            *error = e;
        m_serial->close();
        for (int &fd : m_stopPipe)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        return false;
    };
    if (m_running)
        return fail("already running");
    if (m_config.devices.empty())
        return fail("no devices configured");
    if (!m_line->init(m_config, err))
        return fail(err);
    if (!m_serial->open(m_config.line, err))
        return fail(err);
    if (pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("cannot create the stop pipe");

    const LineConfig &line = m_config.line;
    // With no tty configured the entry names the serial line's own path, otherwise the configured
    // peer; an empty path registers nothing.
    std::string mapPath = line.tty.empty() ? m_serial->path() : line.peer;
    if (line.registerPort && !mapPath.empty()) {
#if TELVANE_SIM_HAS_REGISTRY
        m_comNumber = telvane::registry::addSerialPort(mapPath, line.comNumber);
        if (m_comNumber == 0)
            return fail("cannot enter " + mapPath + " into the serial-port map" +
                        (line.comNumber ? " as COM" + std::to_string(line.comNumber) : ""));
        m_registeredPath = mapPath;
#else
        return fail("built without the registry: cannot enter the line into the serial-port map");
#endif
    }
    m_running = true;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void ModbusSimulator::stop()
{
    // The byte wakes serve's poll; joining before closing keeps the fds open while serve may use
    // them. With no thread and fds at -1, stop only clears state.
    if (m_thread.joinable()) {
        char c = 1;
        (void)!::write(m_stopPipe[1], &c, 1);
        m_thread.join();
    }
    m_running = false;
#if TELVANE_SIM_HAS_REGISTRY
    if (!m_registeredPath.empty())
        telvane::registry::removeSerialPort(m_registeredPath);
#endif
    m_registeredPath.clear();
    m_comNumber = 0;
    m_serial->close();
    for (int &fd : m_stopPipe)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

std::string ModbusSimulator::comName() const
{
    return m_comNumber ? "COM" + std::to_string(m_comNumber) : std::string();
}

std::string ModbusSimulator::devicePath() const
{
    if (!m_config.line.tty.empty() && !m_config.line.peer.empty())
        return m_config.line.peer;
    return m_serial->path();
}

bool ModbusSimulator::waitOrStop(std::uint32_t ms)
{
    // True when the time ran out, false when a stop byte arrived or poll failed; 0 only checks.
    pollfd p = {m_stopPipe[0], POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(ms)) == 0;
}

void ModbusSimulator::serve()
{
    std::uint8_t buf[4096];
    for (;;) {
        int timeout = -1;
        // Rounded up so poll never wakes before the deadline; a passed deadline gives 0.
        if (auto deadline = m_line->deadline()) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        pollfd fds[3] = {{m_stopPipe[0], POLLIN, 0},
                         {m_serial->fd(), POLLIN, 0},
                         {m_serial->closeWatchFd(), POLLIN, 0}};
        int r = ::poll(fds, m_serial->closeWatchFd() >= 0 ? 3 : 2, timeout);
        if (r < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[2].revents & POLLIN)
            m_serial->released();
        std::vector<OutgoingFrame> out;
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(m_serial->fd(), buf, sizeof buf);
            if (n > 0)
                out = m_line->receive(std::span(buf, static_cast<std::size_t>(n)),
                                      SteadyClock::now());
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            // A tty whose far end went away: wait instead of spinning on the hang-up.
            if (!waitOrStop(50))
                return;
        }
        // A passed deadline is polled only when reading produced no frames.
        if (out.empty() && m_line->deadline() && *m_line->deadline() <= SteadyClock::now())
            out = m_line->poll(SteadyClock::now());
        for (const OutgoingFrame &f : out) {
            if (f.delayMs && !waitOrStop(f.delayMs))
                return;
            // A failed write ends the thread only when a stop is pending; otherwise the next frame
            // goes.
            if (!m_serial->write(f.bytes, m_stopPipe[0]) && !waitOrStop(0))
                return;
        }
    }
}

bool ModbusSimulator::injectFault(const std::string &text, std::string *error)
{
    std::string err;
    bool ok = m_line->injectFault(text, err);
    if (!ok && error)
        *error = err;
    return ok;
}

void ModbusSimulator::injectFault(const Fault &fault)
{
    m_line->injectFault(fault);
}
void ModbusSimulator::clearFaults()
{
    m_line->clearFaults();
}

std::vector<RequestRecord> ModbusSimulator::requestLog() const
{
    return m_line->log().records();
}
void ModbusSimulator::clearRequestLog()
{
    m_line->log().clear();
}

bool ModbusSimulator::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    return m_line->log().waitFor(count, timeout);
}

std::optional<std::uint16_t> ModbusSimulator::value(std::uint8_t unit, std::uint32_t number) const
{
    return m_line->value(unit, number);
}

bool ModbusSimulator::setValue(std::uint8_t unit, std::uint32_t number, std::uint16_t value)
{
    return m_line->setValue(unit, number, value);
}

std::optional<std::vector<std::uint8_t>> ModbusSimulator::file(std::uint8_t unit,
                                                               std::uint16_t number) const
{
    return m_line->file(unit, number);
}

bool ModbusSimulator::setFile(std::uint8_t unit, std::uint16_t number,
                              std::vector<std::uint8_t> bytes)
{
    return m_line->setFile(unit, number, std::move(bytes));
}

} // namespace telvane::sim
