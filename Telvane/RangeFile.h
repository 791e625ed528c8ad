#pragma once
// The range file of a device log (18 bytes, little-endian) and device times: signed
// seconds since 2000-01-01 00:00:00 local standard time.

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "com/Types.h"

struct RangeFile {
    static constexpr std::size_t kSize = 18;
    static constexpr USHORT kFormatCode = 10;

    USHORT usFormat = kFormatCode;
    INT iLogStart = 0;
    INT iLogEnd = 0;
    INT iReadFrom = 0;
    INT iReadTo = 0;

    // From exactly kSize bytes; the format code is not checked here.
    static std::optional<RangeFile> Parse(const BYTE *data, std::size_t size);
    std::vector<BYTE> Bytes() const;
};

// The device epoch as a moment (built in local standard time).
std::time_t DeviceEpoch();
std::time_t DeviceTimeToMoment(INT deviceTime);
// Truncated to the 32 bits the device keeps.
INT MomentToDeviceTime(std::time_t moment);
// The last moment a device time can hold.
std::time_t LastDeviceMoment();
