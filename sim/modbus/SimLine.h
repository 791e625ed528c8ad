#pragma once
// The devices of one line behind their framing: bytes from the master in, reply frames
// out, with addressing, faults and the request log. No I/O of its own, so tests can drive
// it with literal bytes; every member is thread-safe.

#include "Faults.h"
#include "Framing.h"
#include "RequestLog.h"
#include "SimConfig.h"
#include "SimDevice.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvane::sim {

struct OutgoingFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t delayMs = 0; // wait this long before sending (late fault)
};

class SimLine {
public:
    // Fails (with error) on a fault text that does not parse.
    bool init(const SimConfig &config, std::string &error);

    std::vector<OutgoingFrame> receive(std::span<const std::uint8_t> bytes,
                                       SteadyClock::time_point now);
    // Ends a frame by silence; call once deadline() has passed.
    std::vector<OutgoingFrame> poll(SteadyClock::time_point now);
    std::optional<SteadyClock::time_point> deadline() const;

    Framing framing() const { return m_framing; }
    std::chrono::microseconds silence() const { return m_silence; }

    bool injectFault(const std::string &text, std::string &error);
    void injectFault(const Fault &fault);
    void clearFaults();

    RequestLog &log() { return m_log; }
    const RequestLog &log() const { return m_log; }

    std::optional<std::uint16_t> value(std::uint8_t unit, std::uint32_t number) const;
    bool setValue(std::uint8_t unit, std::uint32_t number, std::uint16_t value);
    std::optional<std::vector<std::uint8_t>> file(std::uint8_t unit, std::uint16_t number) const;
    bool setFile(std::uint8_t unit, std::uint16_t number, std::vector<std::uint8_t> bytes);

private:
    std::vector<OutgoingFrame> handle(std::vector<ReceivedFrame> &frames,
                                      SteadyClock::time_point now);
    SimDevice *find(std::uint8_t unit);
    const SimDevice *find(std::uint8_t unit) const;

    mutable std::mutex m_mutex;
    Framing m_framing = Framing::Rtu;
    std::chrono::microseconds m_silence{20000};
    std::unique_ptr<FrameReceiver> m_receiver;
    std::vector<SimDevice> m_devices;
    FaultPlan m_faults;
    RequestLog m_log;
    std::uint32_t m_seq = 0;
    SteadyClock::time_point m_start = SteadyClock::now();
};

// Bits one character takes on the line (start, data, parity, stop).
unsigned bitsPerCharacter(const LineConfig &line);

} // namespace telvane::sim
