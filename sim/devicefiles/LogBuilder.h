/*
 * Assembles a log image byte by byte: records encode to a 2-byte word plus a 2- or 4-byte value,
 * block frames them behind a marker, timestamp and CRC, raw appends anything, and build prefixes
 * the format byte, header flag and optional 14-byte header. The records, block and raw calls
 * append to data in call order, so their sequence is the file's sequence.
 */
#pragma once
// Builds device data logs (format code 7) as a device writes them: the optional header,
// time-stamped blocks of records with their checksums, and raw bytes for corruption.
// The checksums come from the simulator's own CRC, not from the parser under test.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Checksum.h"

struct LogRecord {
    int type = 0; // 0: 16-bit integer, 1: float; 2 and 3 are invalid
    int channel = 1;
    int rts = 0;
    double value = 0;
};

inline std::vector<std::uint8_t> encodeRecord(const LogRecord &r)
{
    // Type in bits 14-15, channel minus one in bits 10-13, rts in the low bits; e.g. type 1,
    // channel 2, rts 5 gives 0x4405, stored as 05 44.
    std::uint16_t word =
        static_cast<std::uint16_t>((r.type << 14) | ((r.channel - 1) << 10) | r.rts);
    std::vector<std::uint8_t> b{static_cast<std::uint8_t>(word),
                                static_cast<std::uint8_t>(word >> 8)};
    if (r.type == 1) {
        float f = static_cast<float>(r.value);
        std::uint8_t raw[4];
        // The float's bytes go out in host order.
        std::memcpy(raw, &f, 4);
        b.insert(b.end(), raw, raw + 4);
    } else {
        // Any type but 1, including the invalid ones, takes this two-byte path.
        auto v = static_cast<std::int16_t>(r.value);
        b.push_back(static_cast<std::uint8_t>(v & 0xFF));
        b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return b;
}

// Seconds from 2000-01-01 00:00:00 to the given wall-clock reading, whatever the zone.
inline std::uint32_t deviceSeconds(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    // Day count of a civil date, with years starting in March so the leap day ends the year; only
    // the difference from 2000-01-01 is used, so deviceSeconds(2000, 1, 2) is 86400.
    auto days = [](int y, int m, int d) {
        y -= m <= 2;
        int era = (y >= 0 ? y : y - 399) / 400;
        int yoe = y - era * 400;
        int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    return static_cast<std::uint32_t>((days(y, m, d) - days(2000, 1, 1)) * 86400 + hh * 3600 +
                                      mm * 60 + ss);
}

struct LogBuilder {
    bool header = true;
    std::uint8_t serial[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::uint16_t deviceId = 258;
    std::uint16_t manufacturerId = 77;
    std::uint16_t tickTime = 10;
    bool badHeaderCrc = false;
    std::vector<std::uint8_t> data;

    LogBuilder &records(const std::vector<LogRecord> &rs)
    {
        for (const auto &r : rs) {
            auto b = encodeRecord(r);
            data.insert(data.end(), b.begin(), b.end());
        }
        return *this;
    }
    // A block; badCrc stores a checksum one off.
    LogBuilder &block(std::uint32_t seconds, const std::vector<LogRecord> &rs, bool badCrc = false)
    {
        std::vector<std::uint8_t> body;
        for (const auto &r : rs) {
            auto b = encodeRecord(r);
            body.insert(body.end(), b.begin(), b.end());
        }
        // Block head: two 0xAA bytes, then the seconds little-endian.
        std::uint8_t head[6] = {0xAA,
                                0xAA,
                                static_cast<std::uint8_t>(seconds),
                                static_cast<std::uint8_t>(seconds >> 8),
                                static_cast<std::uint8_t>(seconds >> 16),
                                static_cast<std::uint8_t>(seconds >> 24)};
        // The CRC covers head and body but is stored between them.
        std::vector<std::uint8_t> covered(head, head + 6);
        covered.insert(covered.end(), body.begin(), body.end());
        std::uint16_t crc = telvane::sim::crc16(covered);
        if (badCrc)
            crc = static_cast<std::uint16_t>(crc + 1);
        data.insert(data.end(), head, head + 6);
        data.push_back(static_cast<std::uint8_t>(crc));
        data.push_back(static_cast<std::uint8_t>(crc >> 8));
        data.insert(data.end(), body.begin(), body.end());
        return *this;
    }
    LogBuilder &raw(const std::vector<std::uint8_t> &bytes)
    {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // 16 is the format byte, flag byte, 6 serial bytes, three 16-bit ids and the 2-byte CRC.
    std::size_t dataStart() const { return header ? 16 : 2; }

    std::vector<std::uint8_t> build() const
    {
        std::vector<std::uint8_t> f;
        f.reserve(16 + data.size());
        f.push_back(7);
        f.push_back(header ? 1 : 0);
        if (header) {
            // Byte by byte: a range insert into this small vector trips a false
            // -Warray-bounds in GCC 12.
            for (int i = 0; i < 6; ++i)
                f.push_back(serial[i]);
            for (std::uint16_t v : {deviceId, manufacturerId, tickTime}) {
                f.push_back(static_cast<std::uint8_t>(v));
                f.push_back(static_cast<std::uint8_t>(v >> 8));
            }
            // Covers the serial and the three ids, skipping the format and flag bytes.
            std::uint16_t crc = telvane::sim::crc16({f.data() + 2, 12});
            // Flipping the low bit always changes the stored value.
            if (badHeaderCrc)
                crc ^= 1;
            f.push_back(static_cast<std::uint8_t>(crc));
            f.push_back(static_cast<std::uint8_t>(crc >> 8));
        }
        f.insert(f.end(), data.begin(), data.end());
        return f;
    }
};
