/*
 * Declares the COM class through which a client drives one Modbus master. Each instance owns a
 * CModbusCore, its only field, and each IModbusComm and ILargeModbusComm method hands its
 * arguments to that core and returns an HRESULT. The ComObject base supplies interface lookup and
 * the make and createInstance factories that the tests use. Settings such as the read time-out
 * therefore live in the core, and the tests expect them to survive Close and a later open. The
 * free function IsModbusServerCode sorts result codes by their block.
 */
#pragma once
// The CoModbusComm class of the server process: one Modbus master per client object.
// The work is the core's; this class is the interface boundary (nothing thrown crosses
// it) and checks what must be refused before the core opens anything.

#include "IModbusComm.h"
#include "ModbusCore.h"
#include "com/Object.h"

class CoModbusComm : public telvane::com::ComObject<CoModbusComm, IModbusComm, ILargeModbusComm> {
public:
    // Lets an instance be created inside an outer object. The tests expect that creation to
    // succeed only when IID_IUnknown is asked for, and to give CLASS_E_NOAGGREGATION otherwise.
    static constexpr bool aggregatable = true;

    CoModbusComm() = default;
    // With the clock the core waits on (tests).
    explicit CoModbusComm(IModbusClock &clock) : m_core(clock) {}
    ~CoModbusComm() override = default;

    // The working core, for tests that attach a transport of their own.
    CModbusCore &Core() { return m_core; }

    // The tests expect the checks in this order. A framing of e_mbMsg_IP gives
    // MBCOMM_E_INVALID_MSG_FORMAT. An object that is already connected gives MBCOMM_E_ALREADY_OPEN
    // whatever the rate. A baud rate of 0 gives E_FAIL before any connection exists, so the object
    // can still be opened afterwards.
    HRESULT OpenSerial(USHORT usPortNum, UINT uiBaud, USHORT usDataBits, USHORT usParityBits,
                       USHORT usStopbits, ModbusMsgFormat eMsgFormat) override;
    HRESULT OpenIrDA(ModbusMsgFormat eMsgFormat) override;
    // The tests expect E_NOTIMPL from this open and the next two, and from the five message-log
    // methods.
    HRESULT OpenTCPIP(BSTR bstrIPAddr) override;
    HRESULT OpenUDPIP(BSTR bstrIPAddr) override;
    HRESULT OpenTAPI(BSTR bstrPhoneInfo) override;
    // Expected to return S_OK even when nothing is open. After it, transactions give
    // MBCOMM_E_NO_CONNECTION.
    HRESULT Close() override;
    HRESULT WaitForDSR(UINT uiTOms) override;
    HRESULT ConnectToDebugLog(ULONG ulLoggerId) override;
    HRESULT DisconnectFromDebugLog() override;
    HRESULT OpenMsgLog(BSTR bstrPathFile, UINT uiLogSize_MB) override;
    HRESULT CloseMsgLog() override;
    HRESULT ClearMsgLog() override;
    HRESULT GetMsgLogEntryCount(UINT *puiLogEntryCnt) override;
    HRESULT GetMsgLogEntry(UINT uiEntry, BSTR *pbstrMsg) override;
    HRESULT SetReadTimeOut(UINT uiTOms) override;
    HRESULT GetReadTimeOut(UINT *puiTOms) override;
    HRESULT SetWriteTimeOut(UINT uiTOms) override;
    HRESULT GetWriteTimeOut(UINT *puiTOms) override;
    HRESULT SetRetry(USHORT usRetry) override;
    HRESULT GetRetry(USHORT *pusRetry) override;
    // Any nonzero value turns swapping on, and GetWordSwap then reports 0xFF; an input of 7, for
    // example, reads back as 0xFF.
    HRESULT SetWordSwap(BYTE ucEnable) override;
    HRESULT GetWordSwap(BYTE *pucEnabled) override;
    HRESULT GetCurMsgTime(UINT *puiTime_ms) override;
    HRESULT GetCurMsgNumRetries(USHORT *pusNumRetries) override;
    // Can be polled from a second thread while a download runs on this object. The percentage only
    // rises and ends at 100.
    HRESULT GetFileXferStatus(UINT *puiFileSizeBytes, UINT *puiBytesXfered,
                              FLOAT *pfPctComplete) override;
    HRESULT GetAvgReadTime(FLOAT *pfAvg_ms) override;
    HRESULT GetAvgWriteTime(FLOAT *pfAvg_ms) override;
    HRESULT GetAvgNumRetries(FLOAT *pfAvg) override;
    HRESULT GetTotalMsgCnt(ULONG *pulCnt) override;
    HRESULT GetReadMsgCnt(ULONG *pulCnt) override;
    HRESULT GetWriteMsgCnt(ULONG *pulCnt) override;
    HRESULT ResetStats() override;
    HRESULT ReadBit(USHORT usDevAddr, USHORT usDataAddr, BYTE *pbVal) override;
    HRESULT ReadShort(USHORT usDevAddr, USHORT usDataAddr, SHORT *psVal) override;
    HRESULT ReadUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusVal) override;
    HRESULT ReadInt(USHORT usDevAddr, USHORT usDataAddr, INT *piVal) override;
    HRESULT ReadUInt(USHORT usDevAddr, USHORT usDataAddr, UINT *puiVal) override;
    HRESULT ReadFloat(USHORT usDevAddr, USHORT usDataAddr, FLOAT *pfVal) override;
    HRESULT ReadString(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BSTR *pbstrVal) override;
    HRESULT ReadBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE **ppDataBlk) override;
    HRESULT ReadLocation(USHORT usDevAddr, BSTR *pbstrVal) override;
    HRESULT ReadSerialNumber(USHORT usDevAddr, BSTR *pbstrVal) override;
    HRESULT ReadTimeBCD(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusYear, USHORT *pusMonth,
                        USHORT *pusDay, USHORT *pusHour, USHORT *pusMin, USHORT *pusSec) override;
    HRESULT ReadTime(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusYear, USHORT *pusMonth,
                     USHORT *pusDay, USHORT *pusHour, USHORT *pusMin, USHORT *pusSec) override;
    HRESULT ReadGenericSlaveId(USHORT usDevAddr, USHORT *pusLen, BYTE *pucDataBlk) override;
    HRESULT ReadVarnStdSlaveId(USHORT usDevAddr, SlaveIdInfo *pSlaveId) override;
    HRESULT ReadFileToDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile) override;
    HRESULT ReadFile(USHORT usDevAddr, USHORT usFileNum, UINT *puiFileSizeBytes,
                     BYTE **ppFileData) override;
    HRESULT ReadFileBlock(USHORT usDevAddr, USHORT usFileNum, USHORT usDataAddr, USHORT usCnt,
                          BYTE **ppDataBlk) override;
    HRESULT WriteBit(USHORT usDevAddr, USHORT usDataAddr, BYTE ucVal) override;
    HRESULT WriteShort(USHORT usDevAddr, USHORT usDataAddr, SHORT sVal) override;
    HRESULT WriteUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT usVal) override;
    HRESULT WriteInt(USHORT usDevAddr, USHORT usDataAddr, INT iVal) override;
    HRESULT WriteUInt(USHORT usDevAddr, USHORT usDataAddr, UINT uiVal) override;
    HRESULT WriteFloat(USHORT usDevAddr, USHORT usDataAddr, FLOAT fVal) override;
    HRESULT WriteString(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BSTR bstrVal) override;
    HRESULT WriteBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE *pDataBlk) override;
    HRESULT WriteTimeBCD(USHORT usDevAddr, USHORT usDataAddr, USHORT usYear, USHORT usMonth,
                         USHORT usDay, USHORT usHour, USHORT usMin, USHORT usSec) override;
    HRESULT WriteTime(USHORT usDevAddr, USHORT usDataAddr, USHORT usYear, USHORT usMonth,
                      USHORT usDay, USHORT usHour, USHORT usMin, USHORT usSec) override;
    HRESULT WriteFileFromDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile) override;
    HRESULT WriteFile(USHORT usDevAddr, USHORT usFileNum, UINT uiFileSizeBytes,
                      BYTE *pFileData) override;
    HRESULT WriteFileBlock(USHORT usDevAddr, USHORT usFileNum, USHORT usDataAddr, USHORT usCnt,
                           BYTE *pDataBlk) override;
    HRESULT DiscoverDevices(UINT *puiCnt, SlaveIdInfo **ppArray) override;
    // This method and the other GetResp methods decode the last reply again without a new
    // transaction. After a 4-register read at 40020 of the bytes 01 02 00 04, GetRespShort(40020)
    // gives 0x0102 and GetRespUShort(40021) gives 0x0004.
    HRESULT GetRespBit(USHORT usDataAddr, BYTE *pbVal) override;
    HRESULT GetRespShort(USHORT usDataAddr, SHORT *psVal) override;
    HRESULT GetRespUShort(USHORT usDataAddr, USHORT *pusVal) override;
    HRESULT GetRespInt(USHORT usDataAddr, INT *piVal) override;
    HRESULT GetRespUInt(USHORT usDataAddr, UINT *puiVal) override;
    HRESULT GetRespFloat(USHORT usDataAddr, FLOAT *pfVal) override;
    HRESULT GetRespString(USHORT usDataAddr, SHORT usCnt, BSTR *pbstrVal) override;
    // Codes in this server's block are answered from its own table, even while a port is open.
    // Other codes go to the open port. With no port open, the text is "Operation Failed - Error
    // Code = " followed by eight lower-case hex digits.
    HRESULT GetHResult(HRESULT hr, BSTR *pbstrMsg) override;
    // Gives E_FAIL once a later transaction has succeeded without a device exception.
    HRESULT GetLastExceptionCode(BYTE *ucVal, BSTR *pbstrMsg) override;

    HRESULT ReadLargeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr, USHORT usCnt,
                               BYTE **ppDataBlk) override;
    HRESULT WriteLargeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr, USHORT usCnt,
                                BYTE *pDataBlk) override;

private:
    CModbusCore m_core;
};

// True for the codes of this server's block (0x805006xx), whose texts only it knows.
constexpr bool IsModbusServerCode(HRESULT hr)
{
    // Clears the low byte and compares the rest. For example, 0x805006CF becomes 0x80500600 and is
    // the server's, while 0x80500301 becomes 0x80500300 and is not.
    return (static_cast<UINT>(hr) & 0xFFFFFF00u) == 0x80500600u;
}
