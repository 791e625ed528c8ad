#pragma once
// Device time: seconds since 2000-01-01 00:00:00 local standard time, with the
// registers' one-hour daylight-saving corrections. Local time follows TZ.

#include "com/Types.h"

struct DeviceTimeFields {
    USHORT year = 0;
    USHORT month = 0;
    USHORT day = 0;
    USHORT hour = 0;
    USHORT minute = 0;
    USHORT second = 0;
};

// A count that gives no local time yields 0, 0, 0, 65535, 65535, 65535.
DeviceTimeFields DeviceSecondsToLocal(INT seconds);
// E_UNEXPECTED when the fields form no date.
HRESULT LocalToDeviceSeconds(const DeviceTimeFields &fields, UINT *seconds);
