#include "SerialNumberWrite.h"

HRESULT WriteSerialNumber(IModbusComm &comm, USHORT devAddr, USHORT guard,
                          const std::array<USHORT, 3> &words)
{
    HRESULT hr = comm.WriteUShort(devAddr, kSerialGuardReg, guard);
    if (SUCCEEDED(hr))
        for (std::size_t i = 0; i < words.size(); ++i)
            comm.WriteUShort(devAddr, USHORT(kSerialNumberReg + i), words[i]);
    comm.WriteUShort(devAddr, kSerialGuardReg, 0);
    return hr;
}
