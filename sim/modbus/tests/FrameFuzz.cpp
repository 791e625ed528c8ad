// Anything a master may put on the line, in both framings, through the devices.

#include "Checksum.h"
#include "SimLine.h"

#include <cstddef>
#include <cstdint>

namespace {

telvane::sim::SimConfig fuzzLine(telvane::sim::Framing framing)
{
    telvane::sim::SimConfig c;
    c.line.framing = framing;
    telvane::sim::DeviceConfig d;
    d.address = 1;
    d.controller = true;
    d.files[2] = std::vector<std::uint8_t>(300, 0x5A);
    d.registers[40001] = 1;
    d.registers[1] = 1;
    c.devices.push_back(d);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace telvane::sim;
    // Each input runs through a fresh line in each framing, so nothing left over from the RTU run
    // reaches the ASCII run.
    for (Framing framing : {Framing::Rtu, Framing::Ascii}) {
        SimLine line;
        std::string error;
        if (!line.init(fuzzLine(framing), error))
            return 0;
        auto now = SteadyClock::now();
        // If the first byte has its top bit set and more bytes follow, the rest is sent as one
        // well-framed request and the first byte is never sent. So {0x80, 0x01, 0x03} becomes the
        // request 01 03.
        if (size > 1 && (data[0] & 0x80)) {
            // Past the checksum: the rest is one well-framed request for the devices.
            std::vector<std::uint8_t> adu(data + 1, data + size);
            std::vector<std::uint8_t> frame =
                framing == Framing::Rtu ? adu : std::vector<std::uint8_t>();
            // RTU adds the CRC low byte first. ASCII sends ':', then each byte of request and LRC
            // as two upper-case hex digits, then CR LF.
            if (framing == Framing::Rtu) {
                std::uint16_t crc = crc16(adu);
                frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
                frame.push_back(static_cast<std::uint8_t>(crc >> 8));
            } else {
                const char hexDigits[] = "0123456789ABCDEF";
                frame.push_back(':');
                adu.push_back(lrc(adu));
                for (std::uint8_t b : adu) {
                    frame.push_back(static_cast<std::uint8_t>(hexDigits[b >> 4]));
                    frame.push_back(static_cast<std::uint8_t>(hexDigits[b & 0xF]));
                }
                frame.push_back('\r');
                frame.push_back('\n');
            }
            line.receive(frame, now);
            // Polling at the deadline lets the line finish and answer a frame that only silence
            // can end.
            if (auto deadline = line.deadline())
                line.poll(*deadline);
            continue;
        }
        // The first byte chooses where the input is split into two reads.
        std::size_t cut = size ? data[0] % (size + 1) : 0;
        line.receive({data, cut}, now);
        line.receive({data + cut, size - cut}, now);
        if (auto deadline = line.deadline())
            line.poll(*deadline);
    }
    return 0;
}
