#pragma once
// A discovered device as the main program keeps it.

#include <string>

#include "IModbusComm.h"

struct DeviceRecord {
    SlaveIdInfo m_slaveIdInfo{0, 0, 0, 0, 0, 0, 0, -1.0f};
    std::string m_strName = "None";
    std::string m_strSerialNum = "None";
};
