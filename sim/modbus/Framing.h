#pragma once
// The device side of RTU and ASCII framing: cutting requests out of the byte stream and
// wrapping replies. Written apart from the master's frame code on purpose.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvane::sim {

using SteadyClock = std::chrono::steady_clock;

enum class Framing { Rtu, Ascii };

// What the master may send at most; the same bound holds for both framings.
constexpr std::size_t kMaxFrameBytes = 521;

enum class FrameCheck {
    Ok,          // checksum right, adu holds address and PDU
    BadChecksum, // complete frame, CRC or LRC wrong
    Malformed,   // cut short, too long, or not hex
};

struct ReceivedFrame {
    std::vector<std::uint8_t> wire; // as it came off the line
    std::vector<std::uint8_t> adu;  // address + PDU without checksum, when check is Ok
    FrameCheck check = FrameCheck::Malformed;
};

// RTU request length for the bytes seen so far: the total (checksum included) once the
// function code and any length byte are known, a lower bound while they are not, and
// nullopt for a function code whose length cannot be told (cut by silence instead).
std::optional<std::size_t> rtuRequestLength(std::span<const std::uint8_t> bytes);

class FrameReceiver {
public:
    // silence: the gap that ends a frame whose length cannot be told and ends a resync.
    FrameReceiver(Framing framing, std::chrono::microseconds silence);

    void feed(std::span<const std::uint8_t> bytes, SteadyClock::time_point now,
              std::vector<ReceivedFrame> &out);
    // Ends a frame by silence; call when deadline() has passed.
    void poll(SteadyClock::time_point now, std::vector<ReceivedFrame> &out);
    std::optional<SteadyClock::time_point> deadline() const;

private:
    void feedRtu(SteadyClock::time_point now, std::vector<ReceivedFrame> &out);
    void feedAscii(std::span<const std::uint8_t> bytes, std::vector<ReceivedFrame> &out);
    void flushRtu(std::vector<ReceivedFrame> &out);

    Framing m_framing;
    std::chrono::microseconds m_silence;
    std::vector<std::uint8_t> m_buffer;
    SteadyClock::time_point m_lastByte{};
    bool m_discarding = false; // after a bad frame, drop bytes until the line is quiet
    bool m_inAsciiFrame = false;
};

// Wraps address + PDU for the line: CRC (low byte first) or ':' hex LRC CR LF.
std::vector<std::uint8_t> encodeFrame(Framing framing, std::span<const std::uint8_t> adu);
// Upper-case hex without separators, for the request log.
std::string hexString(std::span<const std::uint8_t> bytes);

} // namespace telvane::sim
