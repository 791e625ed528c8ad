/*
 * Cuts Modbus requests out of a byte stream and wraps replies, for RTU and ASCII. For RTU, feed
 * appends bytes and cuts each frame whose length rtuRequestLength can tell, checking its CRC;
 * frames of unknown length, cut-short frames and the resync after a bad frame end by silence,
 * which a caller catches by waiting until deadline() and calling poll. ASCII frames are bounded by
 * ':' and LF and need no timing.
 */
#include "Framing.h"

#include "Checksum.h"

namespace telvane::sim {
namespace {

// At least address, function and two CRC bytes; the CRC sits last, low byte first.
bool crcMatches(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 4)
        return false;
    std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

int hexDigit(std::uint8_t c)
{
    // Only upper case: the line carries nothing else, and a lax device would hide a master
    // that sends lower case.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char kHex[] = "0123456789ABCDEF";

} // namespace

// b[1] is the function code. Variable lengths add a byte count: for 16 writing two registers b[6]
// = 4, so 9 + 4 = 13 bytes; until that byte arrives the position just past it is returned as a
// lower bound.
std::optional<std::size_t> rtuRequestLength(std::span<const std::uint8_t> b)
{
    if (b.size() < 2)
        return 2;
    switch (b[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
        return 8;
    case 7:
    case 11:
    case 12:
    case 17:
        return 4;
    case 15:
    case 16:
        return b.size() < 7 ? 7 : 9 + static_cast<std::size_t>(b[6]);
    case 20:
    case 21:
        return b.size() < 3 ? 3 : 5 + static_cast<std::size_t>(b[2]);
    case 22:
        return 10;
    case 23:
        return b.size() < 11 ? 11 : 13 + static_cast<std::size_t>(b[10]);
    case 24:
        return 6;
    case 65:
        return 11;
    case 66:
        return b.size() < 9 ? 9 : 11 + static_cast<std::size_t>(b[8]);
    default:
        return std::nullopt;
    }
}

FrameReceiver::FrameReceiver(Framing framing, std::chrono::microseconds silence)
    : m_framing(framing), m_silence(silence)
{
}

void FrameReceiver::feed(std::span<const std::uint8_t> bytes, SteadyClock::time_point now,
                         std::vector<ReceivedFrame> &out)
{
    if (m_framing == Framing::Ascii) {
        feedAscii(bytes, out);
        return;
    }
    // Polling first ends a frame that the gap before these bytes already closed, while m_lastByte
    // still marks the old byte.
    poll(now, out);
    // Dropped bytes still move m_lastByte, so discarding lasts until a full silence.
    if (m_discarding) {
        m_lastByte = now;
        return;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    m_lastByte = now;
    feedRtu(now, out);
}

void FrameReceiver::feedRtu(SteadyClock::time_point now, std::vector<ReceivedFrame> &out)
{
    while (!m_buffer.empty() && !m_discarding) {
        std::optional<std::size_t> need = rtuRequestLength(m_buffer);
        if (!need) {
            // An unknown code waits for silence unless the buffer already passes the maximum.
            if (m_buffer.size() > kMaxFrameBytes) {
                out.push_back({m_buffer, {}, FrameCheck::Malformed});
                m_buffer.clear();
                m_discarding = true;
            }
            return; // length unknown: silence ends it
        }
        if (*need > kMaxFrameBytes + 2) {
            out.push_back({m_buffer, {}, FrameCheck::Malformed});
            m_buffer.clear();
            m_discarding = true;
            return;
        }
        if (m_buffer.size() < *need)
            return;
        // Once the buffer holds the lower bound, the length byte is in and the bound exact.
        std::size_t n = *need;
        ReceivedFrame f;
        f.wire.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(n));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (crcMatches(f.wire)) {
            f.check = FrameCheck::Ok;
            f.adu.assign(f.wire.begin(), f.wire.end() - 2);
        } else {
            // The length came from a byte we cannot trust: what follows is no frame start.
            f.check = FrameCheck::BadChecksum;
            m_buffer.clear();
            m_discarding = true;
        }
        out.push_back(std::move(f));
    }
}

// Runs on silence. A value from rtuRequestLength means the bytes are fewer than it asks for, as
// feedRtu would otherwise have cut them; only a code of unknown length is CRC-checked whole.
void FrameReceiver::flushRtu(std::vector<ReceivedFrame> &out)
{
    ReceivedFrame f;
    f.wire = std::move(m_buffer);
    // A moved-from vector is in an unspecified state.
    m_buffer.clear();
    if (rtuRequestLength(f.wire)) {
        f.check = FrameCheck::Malformed; // shorter than its function code needs
    } else if (crcMatches(f.wire)) {
        f.check = FrameCheck::Ok;
        f.adu.assign(f.wire.begin(), f.wire.end() - 2);
    } else {
        f.check = FrameCheck::BadChecksum;
    }
    out.push_back(std::move(f));
}

void FrameReceiver::poll(SteadyClock::time_point now, std::vector<ReceivedFrame> &out)
{
    if (m_framing == Framing::Ascii)
        return;
    if (now - m_lastByte < m_silence)
        return;
    m_discarding = false;
    if (!m_buffer.empty())
        flushRtu(out);
}

std::optional<SteadyClock::time_point> FrameReceiver::deadline() const
{
    // A resync with an empty buffer still has a deadline, so the caller polls until it ends.
    if (m_framing == Framing::Ascii || (m_buffer.empty() && !m_discarding))
        return std::nullopt;
    return m_lastByte + m_silence;
}

void FrameReceiver::feedAscii(std::span<const std::uint8_t> bytes, std::vector<ReceivedFrame> &out)
{
    for (std::uint8_t c : bytes) {
        // A new ':' reports any open frame malformed, resyncing after a lost line end.
        if (c == ':') {
            if (m_inAsciiFrame && !m_buffer.empty())
                out.push_back({m_buffer, {}, FrameCheck::Malformed});
            m_buffer.assign(1, c);
            m_inAsciiFrame = true;
            continue;
        }
        if (!m_inAsciiFrame)
            continue; // noise between frames
        m_buffer.push_back(c);
        if (m_buffer.size() > kMaxFrameBytes) {
            out.push_back({m_buffer, {}, FrameCheck::Malformed});
            m_buffer.clear();
            m_inAsciiFrame = false;
            continue;
        }
        if (c != '\n')
            continue;
        ReceivedFrame f;
        f.wire = std::move(m_buffer);
        m_buffer.clear();
        m_inAsciiFrame = false;
        std::size_t len = f.wire.size();
        // ':' + at least address, function and LRC as hex pairs + CR LF
        bool shaped = len >= 9 && f.wire[len - 2] == '\r' && (len - 3) % 2 == 0;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; shaped && i + 1 < len - 2; i += 2) {
            int hi = hexDigit(f.wire[i]);
            int lo = hexDigit(f.wire[i + 1]);
            if (hi < 0 || lo < 0)
                shaped = false;
            else
                bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        if (!shaped) {
            f.check = FrameCheck::Malformed;
        } else if (lrc(std::span(bytes).first(bytes.size() - 1)) != bytes.back()) {
            f.check = FrameCheck::BadChecksum;
        } else {
            f.check = FrameCheck::Ok;
            bytes.pop_back();
            f.adu = std::move(bytes);
        }
        out.push_back(std::move(f));
    }
}

std::vector<std::uint8_t> encodeFrame(Framing framing, std::span<const std::uint8_t> adu)
{
    std::vector<std::uint8_t> out;
    if (framing == Framing::Rtu) {
        out.assign(adu.begin(), adu.end());
        std::uint16_t crc = crc16(adu);
        out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        out.push_back(static_cast<std::uint8_t>(crc >> 8));
        return out;
    }
    // Two characters a byte, plus ':', the LRC pair and CR LF.
    out.reserve(adu.size() * 2 + 5);
    out.push_back(':');
    auto put = [&](std::uint8_t b) {
        out.push_back(static_cast<std::uint8_t>(kHex[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(kHex[b & 0xF]));
    };
    for (std::uint8_t b : adu)
        put(b);
    put(lrc(adu));
    out.push_back('\r');
    out.push_back('\n');
    return out;
}

std::string hexString(std::span<const std::uint8_t> bytes)
{
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s.push_back(kHex[b >> 4]);
        s.push_back(kHex[b & 0xF]);
    }
    return s;
}

} // namespace telvane::sim
