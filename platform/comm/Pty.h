#pragma once
// A pseudo-terminal pair that stands in for a serial line: the slave end is the
// port a component opens (entered into the serial-port map as COMn), the master
// end is the device on the other side of the cable.

#include <cstddef>
#include <string>

#include "com/Types.h"

namespace telvane::comm {

// The line settings the slave end is set to, as the other end sees them. A pty's
// termios always says 8 data bits and no parity; the serial calls publish the
// frame format that was set beside it, and this reads it from there.
struct LineSettings {
    DWORD baudRate = 0;
    int dataBits = 0;
    char parity = 'N'; // N, O, E, M (mark) or S (space)
    int stopBits = 0;
    bool rtsCts = false;
    bool xonXoff = false; // either direction
};

class CPty {
public:
    CPty();
    ~CPty();
    CPty(const CPty &) = delete;
    CPty &operator=(const CPty &) = delete;

    bool valid() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    const std::string &slavePath() const { return m_slavePath; }

    // Enters the slave as COMn (0: the first free number); removed again on destruction.
    UINT enterAsComPort(UINT number = 0);
    UINT comNumber() const { return m_comNumber; }
    std::string comName() const { return "COM" + std::to_string(m_comNumber); }

    bool lineSettings(LineSettings *out) const;

    // The other end's side of the line.
    bool write(const void *bytes, std::size_t count);
    bool write(const std::string &bytes) { return write(bytes.data(), bytes.size()); }
    // Reads what arrives until `count` bytes came or `timeoutMs` passed without a byte.
    std::string read(std::size_t count, int timeoutMs);
    // Unplugs the cable: the port sees a hang-up.
    void closeMaster();

private:
    int m_master = -1;
    std::string m_slavePath;
    UINT m_comNumber = 0;
};

} // namespace telvane::comm
