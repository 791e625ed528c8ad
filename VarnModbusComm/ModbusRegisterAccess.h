#pragma once
// What the file transfer needs of a Modbus master: single registers, identification,
// file blocks and the progress it reports. Calls come from inside an operation that
// already holds the master's lock; each logs and fails as the interface method would.

#include "IModbusComm.h"

class IModbusRegisterAccess {
public:
    // MBCOMM_E_NO_CONNECTION (logged) while no connection is open.
    virtual HRESULT requireOpen() = 0;
    virtual ModbusMsgFormat framing() = 0;
    virtual HRESULT readUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusVal) = 0;
    virtual HRESULT readUInt(USHORT usDevAddr, USHORT usDataAddr, UINT *puiVal) = 0;
    virtual HRESULT writeUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT usVal) = 0;
    virtual HRESULT writeUInt(USHORT usDevAddr, USHORT usDataAddr, UINT uiVal) = 0;
    virtual HRESULT readVarnStdSlaveId(USHORT usDevAddr, SlaveIdInfo *pSlaveId) = 0;
    virtual HRESULT discoverDevices(UINT *puiCnt, SlaveIdInfo **ppArray) = 0;
    // Record blocks (small: usCnt registers) or byte blocks (large: usCnt bytes).
    virtual HRESULT readFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr, USHORT usCnt,
                                  BYTE **ppDataBlk, bool large) = 0;
    virtual HRESULT writeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr,
                                   USHORT usCnt, BYTE *pDataBlk, bool large) = 0;
    virtual void setFileXferStatus(UINT uiFileSizeBytes, UINT uiBytesXfered) = 0;

protected:
    ~IModbusRegisterAccess() = default;
};
