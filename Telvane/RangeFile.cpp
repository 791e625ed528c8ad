/*
 * Converts the 18-byte range file to and from its fields at offsets 0, 2, 6, 10 and 14. Converts
 * device times with an epoch rebuilt through mktime on each call.
 */
#include "RangeFile.h"

#include <limits>

namespace {

INT readInt(const BYTE *p)
{
    // Little-endian: bytes 01 00 00 80 give 0x80000001, a negative INT.
    return INT(UINT(p[0]) | UINT(p[1]) << 8 | UINT(p[2]) << 16 | UINT(p[3]) << 24);
}

void putInt(std::vector<BYTE> &out, std::size_t at, INT value)
{
    // Byte i takes bits 8i to 8i+7, the inverse of readInt.
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = BYTE(UINT(value) >> (8 * i));
}

} // namespace

std::optional<RangeFile> RangeFile::Parse(const BYTE *data, std::size_t size)
{
    if (!data || size != kSize)
        return std::nullopt;
    RangeFile r;
    r.usFormat = USHORT(data[0] | data[1] << 8);
    r.iLogStart = readInt(data + 2);
    r.iLogEnd = readInt(data + 6);
    r.iReadFrom = readInt(data + 10);
    r.iReadTo = readInt(data + 14);
    return r;
}

std::vector<BYTE> RangeFile::Bytes() const
{
    std::vector<BYTE> out(kSize);
    out[0] = BYTE(usFormat);
    out[1] = BYTE(usFormat >> 8);
    putInt(out, 2, iLogStart);
    putInt(out, 6, iLogEnd);
    putInt(out, 10, iReadFrom);
    putInt(out, 14, iReadTo);
    return out;
}

std::time_t DeviceEpoch()
{
    std::tm t{};
    // Years count from 1900, so 100 is 2000; tm_isdst 0 makes mktime read the fields as standard
    // time in the local zone.
    t.tm_year = 100;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_isdst = 0; // standard time
    return std::mktime(&t);
}

std::time_t DeviceTimeToMoment(INT deviceTime)
{
    return DeviceEpoch() + std::int64_t(deviceTime);
}

INT MomentToDeviceTime(std::time_t moment)
{
    // The difference is cut to its low 32 bits: a difference of 2^32 + 5 seconds becomes 5.
    return INT(UINT(std::uint64_t(std::int64_t(moment) - std::int64_t(DeviceEpoch()))));
}

std::time_t LastDeviceMoment()
{
    // The epoch plus 2147483647 seconds, the largest INT.
    return DeviceEpoch() + std::numeric_limits<INT>::max();
}
