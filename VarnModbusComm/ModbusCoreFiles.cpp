// The file operations of CModbusCore: the record and byte-block requests, and the
// whole-file transfer handed on to CModbusFileTransfer.
#include "ModbusCore.h"
#include "ModbusLog.h"

// Writes one flushed log entry. LogModbusFile starts it with the text and the device and file
// numbers, and this method appends the data address and the count as given, whether that count is
// registers or bytes.
void CModbusCore::logFileBlock(const char *text, USHORT usDevAddr, USHORT usFileNum,
                               UINT uiDataAddr, USHORT usCnt)
{
    LogModbusFile(log(), text, usDevAddr, usFileNum)
        .AppendText(" DataAddr:")
        .AppendUInt(uiDataAddr)
        .AppendText(" #Reg:")
        .AppendUInt(usCnt)
        .EndEntry(kLogFlush);
}

// The record (small) and byte-block (large) reads differ only in their request and count unit.
HRESULT CModbusCore::readFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr,
                                   USHORT usCnt, BYTE **ppDataBlk, bool large)
{
    // Logged before any check, so a call with a null output pointer still leaves a trace.
    logFileBlock("ModbusComm - ReadFileBlock - DevAddr:", usDevAddr, usFileNum, uiDataAddr, usCnt);
    if (!ppDataBlk)
        return E_POINTER;
    *ppDataBlk = nullptr;
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    // The count unit decides the reply size: a large block counts bytes and a record counts
    // two-byte registers. So usCnt 100 gives 100 bytes as a large block and 200 bytes as a record.
    std::size_t bytes = large ? std::size_t(usCnt) : 2 * std::size_t(usCnt);
    // Checked before any request is built, so an oversized count fails without any traffic.
    if (bytes > kModbusBufSize)
        return MBAPI_E_INVALID_DATA_COUNT;
    if (HRESULT hr = transact([&](CModbusMsg &msg) {
            // Only the record request takes a 16-bit address. From ReadFileBlock the address
            // arrived as a USHORT, so the narrowing loses nothing on that path.
            return large ? msg.InitReadLargeBlock(usDevAddr, usFileNum, uiDataAddr, usCnt)
                         : msg.InitReadFileRecord(usDevAddr, usFileNum,
                                                  static_cast<USHORT>(uiDataAddr), usCnt);
        });
        FAILED(hr))
        return hr;
    // replyBlock copies the reply into a new block of exactly bytes bytes, and only on success
    // does that block reach *ppDataBlk.
    if (HRESULT hr = replyBlock(bytes, ppDataBlk); FAILED(hr))
        return hr;
    log().AppendText("ModbusComm - ReadFileBlock - SUCCESS").EndEntry(kLogFlush);
    return S_OK;
}

HRESULT CModbusCore::writeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr,
                                    USHORT usCnt, BYTE *pDataBlk, bool large)
{
    logFileBlock("ModbusComm - WriteFileBlock - DevAddr:", usDevAddr, usFileNum, uiDataAddr, usCnt);
    // A zero count succeeds before the pointer and connection checks, so no request is sent and a
    // null pDataBlk is accepted.
    if (usCnt == 0)
        return S_OK;
    if (!pDataBlk)
        return E_POINTER;
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    // The transaction result is returned as it is; unlike the read, a write logs no success entry.
    return transact([&](CModbusMsg &msg) {
        return large ? msg.InitWriteLargeBlock(usDevAddr, usFileNum, uiDataAddr, usCnt, pDataBlk)
                     : msg.InitWriteFileRecord(usDevAddr, usFileNum,
                                               static_cast<USHORT>(uiDataAddr), usCnt, pDataBlk);
    });
}

HRESULT CModbusCore::ReadFileBlock(USHORT usDevAddr, USHORT usFileNum, USHORT usDataAddr,
                                   USHORT usCnt, BYTE **ppDataBlk)
{
    // The USHORT address widens to UINT for the shared read, and false selects the record request
    // counted in registers.
    return locked(&CModbusCore::readFileBlock, usDevAddr, usFileNum, usDataAddr, usCnt, ppDataBlk,
                  false);
}

HRESULT CModbusCore::WriteFileBlock(USHORT usDevAddr, USHORT usFileNum, USHORT usDataAddr,
                                    USHORT usCnt, BYTE *pDataBlk)
{
    return locked(&CModbusCore::writeFileBlock, usDevAddr, usFileNum, usDataAddr, usCnt, pDataBlk,
                  false);
}

HRESULT CModbusCore::ReadLargeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr,
                                        USHORT usCnt, BYTE **ppDataBlk)
{
    // true selects the byte-counted block request with the full 32-bit address.
    return locked(&CModbusCore::readFileBlock, usDevAddr, usFileNum, uiDataAddr, usCnt, ppDataBlk,
                  true);
}

HRESULT CModbusCore::WriteLargeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr,
                                         USHORT usCnt, BYTE *pDataBlk)
{
    return locked(&CModbusCore::writeFileBlock, usDevAddr, usFileNum, uiDataAddr, usCnt, pDataBlk,
                  true);
}

// The whole-file operations run under the lock; the transfer reaches the device through
// the unlocked operations of IModbusRegisterAccess.
HRESULT CModbusCore::ReadFileToDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile)
{
    // The lock stays held for the whole multi-request transfer, so no other operation on this
    // object can slip its requests in between the file's.
    std::lock_guard guard(m_lock);
    return m_xfer.ReadFileToDisk(usDevAddr, usFileNum, bstrPathFile);
}

HRESULT CModbusCore::ReadFile(USHORT usDevAddr, USHORT usFileNum, UINT *puiFileSizeBytes,
                              BYTE **ppFileData)
{
    std::lock_guard guard(m_lock);
    return m_xfer.ReadFile(usDevAddr, usFileNum, puiFileSizeBytes, ppFileData);
}

HRESULT CModbusCore::WriteFileFromDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile)
{
    std::lock_guard guard(m_lock);
    return m_xfer.WriteFileFromDisk(usDevAddr, usFileNum, bstrPathFile);
}

HRESULT CModbusCore::WriteFile(USHORT usDevAddr, USHORT usFileNum, UINT uiFileSizeBytes,
                               BYTE *pFileData)
{
    std::lock_guard guard(m_lock);
    return m_xfer.WriteFile(usDevAddr, usFileNum, uiFileSizeBytes, pFileData);
}

HRESULT CModbusCore::requireOpen()
{
    // Takes no lock of its own, so it can run from inside the locked whole-file operations above.
    return requireConnection();
}

ModbusMsgFormat CModbusCore::framing()
{
    // The framing is read from the engine settings on every call.
    return m_engine.Settings().framing;
}

void CModbusCore::setFileXferStatus(UINT uiFileSizeBytes, UINT uiBytesXfered)
{
    // Transfer progress goes straight to the engine; nothing is kept in this object.
    m_engine.SetFileXferStatus(uiFileSizeBytes, uiBytesXfered);
}
