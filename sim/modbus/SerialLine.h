#pragma once
// The simulator's end of the line: the master side of a new pseudo-terminal, or a tty it
// is given, in raw mode, with writes paced at the baud rate when asked.

#include "SimConfig.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace telvane::sim {

class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    bool open(const LineConfig &line, std::string &error);
    void close();

    int fd() const { return m_fd; }
    // Readable when the master has closed its end of the pty; call released() then.
    int closeWatchFd() const { return m_watchFd; }
    // The device path the master opens (pty slave, or the tty given).
    const std::string &path() const { return m_path; }
    bool isPty() const { return m_slaveFd >= 0; }

    // A master that opened the pty exclusively and closed it leaves the exclusive flag
    // behind, because our end keeps the tty alive; a real port forgets it at last close.
    void released();

    // All bytes, or false on error or when stopFd turns readable.
    bool write(std::span<const std::uint8_t> bytes, int stopFd);

private:
    bool openPty(std::string &error);
    bool openTty(const LineConfig &line, std::string &error);

    int m_fd = -1;
    int m_slaveFd = -1; // keeps the pty alive between masters: no hang-up on our side
    int m_watchFd = -1;
    std::string m_path;
    bool m_pace = false;
    std::chrono::nanoseconds m_charTime{0};
};

} // namespace telvane::sim
