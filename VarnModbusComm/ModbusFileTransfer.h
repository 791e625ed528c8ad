#pragma once
// The register-driven file transfer of a Modbus master: method choice, the handshake
// through the transfer-control registers, and the record (small) or byte-block (large)
// runs. It reaches the device only through IModbusRegisterAccess; the master calls it
// with its lock held.

#include "ModbusClock.h"
#include "ModbusRegisterAccess.h"
#include "DebugLogClient.h"

// Files larger than this are refused by a large read before any buffer is taken.
constexpr UINT kModbusMaxLargeFileBytes = 64u * 1024 * 1024;

class CModbusFileTransfer {
public:
    CModbusFileTransfer(IModbusRegisterAccess &regs, IModbusClock &clock, CDebugLogClient &log)
        : m_regs(regs), m_clock(clock), m_log(log)
    {
    }

    HRESULT ReadFileToDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile);
    HRESULT ReadFile(USHORT usDevAddr, USHORT usFileNum, UINT *puiFileSizeBytes, BYTE **ppFileData);
    HRESULT WriteFileFromDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile);
    HRESULT WriteFile(USHORT usDevAddr, USHORT usFileNum, UINT uiFileSizeBytes, BYTE *pFileData);

private:
    // The transfer-control register set of one method.
    struct XferRegisters {
        bool large = false;
        USHORT control = 0;
        USHORT fileNumber = 0;
        USHORT size = 0;
    };

    CDebugLogClient &log() { return m_log; }
    bool timedOut(ULONGLONG startMs);

    HRESULT GetFileXferMethod(USHORT usDevAddr, XferRegisters *regs);
    HRESULT ResetToIdle(USHORT usDevAddr, USHORT usControl);
    HRESULT ResetBothToIdle(USHORT usDevAddr, USHORT usControl);
    HRESULT IsLargeXferCapable(USHORT usDevAddr, bool *capable);
    HRESULT judgeLargeCapable(USHORT usDevAddr, bool *capable);
    HRESULT prepareTransfer(USHORT usDevAddr, USHORT usFileNum, const XferRegisters &regs,
                            USHORT packet, bool forRead);
    HRESULT setSize(USHORT usDevAddr, const XferRegisters &regs, UINT bytes);
    HRESULT waitReady(USHORT usDevAddr, const XferRegisters &regs, bool forRead);
    HRESULT readSmallFile(USHORT usDevAddr, USHORT usFileNum, USHORT packet, UINT *size,
                          BYTE **data);
    HRESULT readLargeFile(USHORT usDevAddr, USHORT usFileNum, USHORT packet, UINT *size,
                          BYTE **data);
    // data holds the file and, for an odd size, a zero after it.
    HRESULT writeSmallFile(USHORT usDevAddr, USHORT usFileNum, USHORT packet, UINT bytes,
                           BYTE *data);
    HRESULT writeLargeFile(USHORT usDevAddr, USHORT usFileNum, USHORT packet, UINT bytes,
                           BYTE *data);

    IModbusRegisterAccess &m_regs;
    IModbusClock &m_clock;
    CDebugLogClient &m_log;
};
