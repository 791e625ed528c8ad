/*
 * Implements the COM object's IModbusComm and ILargeModbusComm methods by passing each call to
 * m_core inside guarded, with the arguments as they came, and returning whatever guarded returns.
 * GetHResult is the one method with logic of its own: codes from the server's own block are
 * answered from a local text table, and only the rest are forwarded. Parameters arrive shaped by
 * the proxy/stub tables, so block and array sizes here follow the count parameters those tables
 * name.
 */
#include "CoModbusComm.h"

#include "ModbusErrorText.h"
#include "com/Guarded.h"

using telvane::com::guarded;

// Argument order matches the proxy/stub entry: a USHORT port, a UINT baud rate, three USHORT line
// settings, then the framing.
HRESULT CoModbusComm::OpenSerial(USHORT usPortNum, UINT uiBaud, USHORT usDataBits,
                                 USHORT usParityBits, USHORT usStopbits, ModbusMsgFormat eMsgFormat)
{
    return guarded([&] {
        return m_core.OpenSerial(usPortNum, uiBaud, usDataBits, usParityBits, usStopbits,
                                 eMsgFormat);
    });
}

// Answers an HRESULT with its text, taken from ModbusErrorText for the server's own codes and from
// the core for any other code.
HRESULT CoModbusComm::GetHResult(HRESULT hr, BSTR *pbstrMsg)
{
    return guarded([&] {
        // Checked before the split, so a null out pointer fails with E_POINTER for either kind of
        // code.
        if (!pbstrMsg)
            return E_POINTER;
        // The IrDA port answers every code, ours with a text of its own: ask it only for
        // codes outside our block.
        if (IsModbusServerCode(hr)) {
            *pbstrMsg = telvane::com::bstrFromUtf8(ModbusErrorText(hr));
            // A null result from the conversion is taken as an allocation failure and reported as
            // E_OUTOFMEMORY.
            return *pbstrMsg ? S_OK : E_OUTOFMEMORY;
        }
        // Every code IsModbusServerCode rejects lands here, and filling *pbstrMsg is then left to
        // the core.
        return m_core.GetHResult(hr, pbstrMsg);
    });
}

// No address or port number is given, only the framing.
HRESULT CoModbusComm::OpenIrDA(ModbusMsgFormat eMsgFormat)
{
    return guarded([&] { return m_core.OpenIrDA(eMsgFormat); });
}

// The address string stays the caller's; it is passed on here without a copy.
HRESULT CoModbusComm::OpenTCPIP(BSTR bstrIPAddr)
{
    return guarded([&] { return m_core.OpenTCPIP(bstrIPAddr); });
}

// Same string handling as OpenTCPIP, for the datagram transport.
HRESULT CoModbusComm::OpenUDPIP(BSTR bstrIPAddr)
{
    return guarded([&] { return m_core.OpenUDPIP(bstrIPAddr); });
}

// The phone details arrive as one string, passed on as given.
HRESULT CoModbusComm::OpenTAPI(BSTR bstrPhoneInfo)
{
    return guarded([&] { return m_core.OpenTAPI(bstrPhoneInfo); });
}

HRESULT CoModbusComm::Close()
{
    return guarded([&] { return m_core.Close(); });
}

// One UINT time-out, passed on as given.
HRESULT CoModbusComm::WaitForDSR(UINT uiTOms)
{
    return guarded([&] { return m_core.WaitForDSR(uiTOms); });
}

// The logger id crosses as a single ULONG.
HRESULT CoModbusComm::ConnectToDebugLog(ULONG ulLoggerId)
{
    return guarded([&] { return m_core.ConnectToDebugLog(ulLoggerId); });
}

HRESULT CoModbusComm::DisconnectFromDebugLog()
{
    return guarded([&] { return m_core.DisconnectFromDebugLog(); });
}

// The path BSTR and the UINT log size go to the core unchanged.
HRESULT CoModbusComm::OpenMsgLog(BSTR bstrPathFile, UINT uiLogSize_MB)
{
    return guarded([&] { return m_core.OpenMsgLog(bstrPathFile, uiLogSize_MB); });
}

HRESULT CoModbusComm::CloseMsgLog()
{
    return guarded([&] { return m_core.CloseMsgLog(); });
}

HRESULT CoModbusComm::ClearMsgLog()
{
    return guarded([&] { return m_core.ClearMsgLog(); });
}

HRESULT CoModbusComm::GetMsgLogEntryCount(UINT *puiLogEntryCnt)
{
    return guarded([&] { return m_core.GetMsgLogEntryCount(puiLogEntryCnt); });
}

// The entry text comes back as an out BSTR, which the caller frees.
HRESULT CoModbusComm::GetMsgLogEntry(UINT uiEntry, BSTR *pbstrMsg)
{
    return guarded([&] { return m_core.GetMsgLogEntry(uiEntry, pbstrMsg); });
}

HRESULT CoModbusComm::SetReadTimeOut(UINT uiTOms)
{
    return guarded([&] { return m_core.SetReadTimeOut(uiTOms); });
}

HRESULT CoModbusComm::GetReadTimeOut(UINT *puiTOms)
{
    return guarded([&] { return m_core.GetReadTimeOut(puiTOms); });
}

// Same shape as SetReadTimeOut: one UINT in.
HRESULT CoModbusComm::SetWriteTimeOut(UINT uiTOms)
{
    return guarded([&] { return m_core.SetWriteTimeOut(uiTOms); });
}

HRESULT CoModbusComm::GetWriteTimeOut(UINT *puiTOms)
{
    return guarded([&] { return m_core.GetWriteTimeOut(puiTOms); });
}

// The retry count travels as an In USHORT, like the addresses.
HRESULT CoModbusComm::SetRetry(USHORT usRetry)
{
    return guarded([&] { return m_core.SetRetry(usRetry); });
}

HRESULT CoModbusComm::GetRetry(USHORT *pusRetry)
{
    return guarded([&] { return m_core.GetRetry(pusRetry); });
}

// The word-swap setting crosses as one BYTE, not as a bool.
HRESULT CoModbusComm::SetWordSwap(BYTE ucEnable)
{
    return guarded([&] { return m_core.SetWordSwap(ucEnable); });
}

HRESULT CoModbusComm::GetWordSwap(BYTE *pucEnabled)
{
    return guarded([&] { return m_core.GetWordSwap(pucEnabled); });
}

HRESULT CoModbusComm::GetCurMsgTime(UINT *puiTime_ms)
{
    return guarded([&] { return m_core.GetCurMsgTime(puiTime_ms); });
}

HRESULT CoModbusComm::GetCurMsgNumRetries(USHORT *pusNumRetries)
{
    return guarded([&] { return m_core.GetCurMsgNumRetries(pusNumRetries); });
}

// Three out values: two UINT byte counts and a FLOAT, each marshalled back on its own.
HRESULT CoModbusComm::GetFileXferStatus(UINT *puiFileSizeBytes, UINT *puiBytesXfered,
                                        FLOAT *pfPctComplete)
{
    return guarded(
        [&] { return m_core.GetFileXferStatus(puiFileSizeBytes, puiBytesXfered, pfPctComplete); });
}

// Averages come back as FLOAT, the message counts below as ULONG.
HRESULT CoModbusComm::GetAvgReadTime(FLOAT *pfAvg_ms)
{
    return guarded([&] { return m_core.GetAvgReadTime(pfAvg_ms); });
}

HRESULT CoModbusComm::GetAvgWriteTime(FLOAT *pfAvg_ms)
{
    return guarded([&] { return m_core.GetAvgWriteTime(pfAvg_ms); });
}

HRESULT CoModbusComm::GetAvgNumRetries(FLOAT *pfAvg)
{
    return guarded([&] { return m_core.GetAvgNumRetries(pfAvg); });
}

HRESULT CoModbusComm::GetTotalMsgCnt(ULONG *pulCnt)
{
    return guarded([&] { return m_core.GetTotalMsgCnt(pulCnt); });
}

HRESULT CoModbusComm::GetReadMsgCnt(ULONG *pulCnt)
{
    return guarded([&] { return m_core.GetReadMsgCnt(pulCnt); });
}

HRESULT CoModbusComm::GetWriteMsgCnt(ULONG *pulCnt)
{
    return guarded([&] { return m_core.GetWriteMsgCnt(pulCnt); });
}

HRESULT CoModbusComm::ResetStats()
{
    return guarded([&] { return m_core.ResetStats(); });
}

// Device address, then data address, both USHORT, lead every read and write that follows.
HRESULT CoModbusComm::ReadBit(USHORT usDevAddr, USHORT usDataAddr, BYTE *pbVal)
{
    return guarded([&] { return m_core.ReadBit(usDevAddr, usDataAddr, pbVal); });
}

HRESULT CoModbusComm::ReadShort(USHORT usDevAddr, USHORT usDataAddr, SHORT *psVal)
{
    return guarded([&] { return m_core.ReadShort(usDevAddr, usDataAddr, psVal); });
}

HRESULT CoModbusComm::ReadUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusVal)
{
    return guarded([&] { return m_core.ReadUShort(usDevAddr, usDataAddr, pusVal); });
}

HRESULT CoModbusComm::ReadInt(USHORT usDevAddr, USHORT usDataAddr, INT *piVal)
{
    return guarded([&] { return m_core.ReadInt(usDevAddr, usDataAddr, piVal); });
}

HRESULT CoModbusComm::ReadUInt(USHORT usDevAddr, USHORT usDataAddr, UINT *puiVal)
{
    return guarded([&] { return m_core.ReadUInt(usDevAddr, usDataAddr, puiVal); });
}

HRESULT CoModbusComm::ReadFloat(USHORT usDevAddr, USHORT usDataAddr, FLOAT *pfVal)
{
    return guarded([&] { return m_core.ReadFloat(usDevAddr, usDataAddr, pfVal); });
}

// usCnt is the third In USHORT; the text returns as a BSTR that the caller frees.
HRESULT CoModbusComm::ReadString(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BSTR *pbstrVal)
{
    return guarded([&] { return m_core.ReadString(usDevAddr, usDataAddr, usCnt, pbstrVal); });
}

// ppDataBlk receives a block marshalled as usCnt × 2 bytes, two bytes a register.
HRESULT CoModbusComm::ReadBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE **ppDataBlk)
{
    return guarded([&] { return m_core.ReadBlock(usDevAddr, usDataAddr, usCnt, ppDataBlk); });
}

// Only the device address is given; the returned BSTR is the caller's to free.
HRESULT CoModbusComm::ReadLocation(USHORT usDevAddr, BSTR *pbstrVal)
{
    return guarded([&] { return m_core.ReadLocation(usDevAddr, pbstrVal); });
}

HRESULT CoModbusComm::ReadSerialNumber(USHORT usDevAddr, BSTR *pbstrVal)
{
    return guarded([&] { return m_core.ReadSerialNumber(usDevAddr, pbstrVal); });
}

// Six USHORT outputs, year down to second, each marshalled back on its own; ReadTime below has the
// same shape.
HRESULT CoModbusComm::ReadTimeBCD(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusYear,
                                  USHORT *pusMonth, USHORT *pusDay, USHORT *pusHour, USHORT *pusMin,
                                  USHORT *pusSec)
{
    return guarded([&] {
        return m_core.ReadTimeBCD(usDevAddr, usDataAddr, pusYear, pusMonth, pusDay, pusHour, pusMin,
                                  pusSec);
    });
}

HRESULT CoModbusComm::ReadTime(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusYear,
                               USHORT *pusMonth, USHORT *pusDay, USHORT *pusHour, USHORT *pusMin,
                               USHORT *pusSec)
{
    return guarded([&] {
        return m_core.ReadTime(usDevAddr, usDataAddr, pusYear, pusMonth, pusDay, pusHour, pusMin,
                               pusSec);
    });
}

// Between processes, what comes back is pusLen and one byte at pucDataBlk.
HRESULT CoModbusComm::ReadGenericSlaveId(USHORT usDevAddr, USHORT *pusLen, BYTE *pucDataBlk)
{
    return guarded([&] { return m_core.ReadGenericSlaveId(usDevAddr, pusLen, pucDataBlk); });
}

// The whole SlaveIdInfo structure is marshalled back as one out value.
HRESULT CoModbusComm::ReadVarnStdSlaveId(USHORT usDevAddr, SlaveIdInfo *pSlaveId)
{
    return guarded([&] { return m_core.ReadVarnStdSlaveId(usDevAddr, pSlaveId); });
}

// Only the path in bstrPathFile crosses the process boundary, not the file's bytes.
HRESULT CoModbusComm::ReadFileToDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile)
{
    return guarded([&] { return m_core.ReadFileToDisk(usDevAddr, usFileNum, bstrPathFile); });
}

// The returned block is marshalled with a length taken from the size out-parameter, which sits at
// position 2 in the table entry.
HRESULT CoModbusComm::ReadFile(USHORT usDevAddr, USHORT usFileNum, UINT *puiFileSizeBytes,
                               BYTE **ppFileData)
{
    return guarded(
        [&] { return m_core.ReadFile(usDevAddr, usFileNum, puiFileSizeBytes, ppFileData); });
}

// usCnt counts registers here, so the block holds usCnt × 2 bytes, whereas ReadLargeFileBlock
// counts bytes.
HRESULT CoModbusComm::ReadFileBlock(USHORT usDevAddr, USHORT usFileNum, USHORT usDataAddr,
                                    USHORT usCnt, BYTE **ppDataBlk)
{
    return guarded(
        [&] { return m_core.ReadFileBlock(usDevAddr, usFileNum, usDataAddr, usCnt, ppDataBlk); });
}

// The bit value crosses as one BYTE.
HRESULT CoModbusComm::WriteBit(USHORT usDevAddr, USHORT usDataAddr, BYTE ucVal)
{
    return guarded([&] { return m_core.WriteBit(usDevAddr, usDataAddr, ucVal); });
}

HRESULT CoModbusComm::WriteShort(USHORT usDevAddr, USHORT usDataAddr, SHORT sVal)
{
    return guarded([&] { return m_core.WriteShort(usDevAddr, usDataAddr, sVal); });
}

HRESULT CoModbusComm::WriteUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT usVal)
{
    return guarded([&] { return m_core.WriteUShort(usDevAddr, usDataAddr, usVal); });
}

HRESULT CoModbusComm::WriteInt(USHORT usDevAddr, USHORT usDataAddr, INT iVal)
{
    return guarded([&] { return m_core.WriteInt(usDevAddr, usDataAddr, iVal); });
}

HRESULT CoModbusComm::WriteUInt(USHORT usDevAddr, USHORT usDataAddr, UINT uiVal)
{
    return guarded([&] { return m_core.WriteUInt(usDevAddr, usDataAddr, uiVal); });
}

HRESULT CoModbusComm::WriteFloat(USHORT usDevAddr, USHORT usDataAddr, FLOAT fVal)
{
    return guarded([&] { return m_core.WriteFloat(usDevAddr, usDataAddr, fVal); });
}

// usCnt travels ahead of the BSTR, and both arrive as In values.
HRESULT CoModbusComm::WriteString(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BSTR bstrVal)
{
    return guarded([&] { return m_core.WriteString(usDevAddr, usDataAddr, usCnt, bstrVal); });
}

// pDataBlk is marshalled in as usCnt × 2 bytes.
HRESULT CoModbusComm::WriteBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE *pDataBlk)
{
    return guarded([&] { return m_core.WriteBlock(usDevAddr, usDataAddr, usCnt, pDataBlk); });
}

// Year to second arrive as six In USHORTs after the two addresses.
HRESULT CoModbusComm::WriteTimeBCD(USHORT usDevAddr, USHORT usDataAddr, USHORT usYear,
                                   USHORT usMonth, USHORT usDay, USHORT usHour, USHORT usMin,
                                   USHORT usSec)
{
    return guarded([&] {
        return m_core.WriteTimeBCD(usDevAddr, usDataAddr, usYear, usMonth, usDay, usHour, usMin,
                                   usSec);
    });
}

HRESULT CoModbusComm::WriteTime(USHORT usDevAddr, USHORT usDataAddr, USHORT usYear, USHORT usMonth,
                                USHORT usDay, USHORT usHour, USHORT usMin, USHORT usSec)
{
    return guarded([&] {
        return m_core.WriteTime(usDevAddr, usDataAddr, usYear, usMonth, usDay, usHour, usMin,
                                usSec);
    });
}

// Only the path is marshalled, not the file's bytes.
HRESULT CoModbusComm::WriteFileFromDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile)
{
    return guarded([&] { return m_core.WriteFileFromDisk(usDevAddr, usFileNum, bstrPathFile); });
}

// pFileData arrives as uiFileSizeBytes bytes, the size at position 2 of the table entry.
HRESULT CoModbusComm::WriteFile(USHORT usDevAddr, USHORT usFileNum, UINT uiFileSizeBytes,
                                BYTE *pFileData)
{
    return guarded(
        [&] { return m_core.WriteFile(usDevAddr, usFileNum, uiFileSizeBytes, pFileData); });
}

// usCnt registers, and so usCnt × 2 bytes of pDataBlk, as for ReadFileBlock.
HRESULT CoModbusComm::WriteFileBlock(USHORT usDevAddr, USHORT usFileNum, USHORT usDataAddr,
                                     USHORT usCnt, BYTE *pDataBlk)
{
    return guarded(
        [&] { return m_core.WriteFileBlock(usDevAddr, usFileNum, usDataAddr, usCnt, pDataBlk); });
}

// The array's element count is puiCnt, the parameter the table names at position 0.
HRESULT CoModbusComm::DiscoverDevices(UINT *puiCnt, SlaveIdInfo **ppArray)
{
    return guarded([&] { return m_core.DiscoverDevices(puiCnt, ppArray); });
}

// Only a data address is given, with no device address.
HRESULT CoModbusComm::GetRespBit(USHORT usDataAddr, BYTE *pbVal)
{
    return guarded([&] { return m_core.GetRespBit(usDataAddr, pbVal); });
}

HRESULT CoModbusComm::GetRespShort(USHORT usDataAddr, SHORT *psVal)
{
    return guarded([&] { return m_core.GetRespShort(usDataAddr, psVal); });
}

HRESULT CoModbusComm::GetRespUShort(USHORT usDataAddr, USHORT *pusVal)
{
    return guarded([&] { return m_core.GetRespUShort(usDataAddr, pusVal); });
}

HRESULT CoModbusComm::GetRespInt(USHORT usDataAddr, INT *piVal)
{
    return guarded([&] { return m_core.GetRespInt(usDataAddr, piVal); });
}

HRESULT CoModbusComm::GetRespUInt(USHORT usDataAddr, UINT *puiVal)
{
    return guarded([&] { return m_core.GetRespUInt(usDataAddr, puiVal); });
}

HRESULT CoModbusComm::GetRespFloat(USHORT usDataAddr, FLOAT *pfVal)
{
    return guarded([&] { return m_core.GetRespFloat(usDataAddr, pfVal); });
}

// The count here is a SHORT, marshalled as In<SHORT>, unlike the USHORT counts of ReadString and
// WriteString.
HRESULT CoModbusComm::GetRespString(USHORT usDataAddr, SHORT usCnt, BSTR *pbstrVal)
{
    return guarded([&] { return m_core.GetRespString(usDataAddr, usCnt, pbstrVal); });
}

// Two outputs: the exception code as a BYTE and its text as a BSTR.
HRESULT CoModbusComm::GetLastExceptionCode(BYTE *ucVal, BSTR *pbstrMsg)
{
    return guarded([&] { return m_core.GetLastExceptionCode(ucVal, pbstrMsg); });
}

// uiDataAddr is a UINT, wider than ReadFileBlock's USHORT address, and usCnt counts bytes.
HRESULT CoModbusComm::ReadLargeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr,
                                         USHORT usCnt, BYTE **ppDataBlk)
{
    return guarded([&] {
        return m_core.ReadLargeFileBlock(usDevAddr, usFileNum, uiDataAddr, usCnt, ppDataBlk);
    });
}

// pDataBlk arrives as usCnt bytes, without the × 2 of WriteFileBlock.
HRESULT CoModbusComm::WriteLargeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr,
                                          USHORT usCnt, BYTE *pDataBlk)
{
    return guarded([&] {
        return m_core.WriteLargeFileBlock(usDevAddr, usFileNum, uiDataAddr, usCnt, pDataBlk);
    });
}
