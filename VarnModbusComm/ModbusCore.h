#pragma once
// One Modbus master: the working core of a CoModbusComm object. Its methods are the
// methods of IModbusComm and ILargeModbusComm with their signatures, so the component
// forwards to them. The file transfer lives in CModbusFileTransfer and reaches the
// device through this object's IModbusRegisterAccess.
//
// Locks: each public method takes the object lock for the whole operation, a whole file
// transfer included; inside, operations call the private unlocked ones (lower-case
// names), never a public method. The progress, current-message and last-exception
// getters take only the engine's statistics lock and may run while a transfer does.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

#include "IModbusComm.h"
#include "IOConnection.h"
#include "ModbusClock.h"
#include "ModbusEngine.h"
#include "ModbusFileTransfer.h"
#include "ModbusRegisterAccess.h"
#include "DebugLogClient.h"

class CModbusCore final : private IModbusRegisterAccess {
public:
    // Reads the registry settings; clock is where every wait and time-out takes its time.
    explicit CModbusCore(IModbusClock &clock = ModbusSystemClock());
    ~CModbusCore();
    CModbusCore(const CModbusCore &) = delete;
    CModbusCore &operator=(const CModbusCore &) = delete;

    // Connection and settings.
    HRESULT OpenSerial(USHORT usPortNum, UINT uiBaud, USHORT usDataBits, USHORT usParityBits,
                       USHORT usStopbits, ModbusMsgFormat eMsgFormat);
    HRESULT OpenIrDA(ModbusMsgFormat eMsgFormat);
    // Uses a transport that is already open, shared like a connection of its own.
    HRESULT OpenTransport(IIOAbstract3 *pPort, ModbusMsgFormat eMsgFormat, UINT uiBaud);
    HRESULT OpenTCPIP(BSTR bstrIPAddr);
    HRESULT OpenUDPIP(BSTR bstrIPAddr);
    HRESULT OpenTAPI(BSTR bstrPhoneInfo);
    HRESULT Close();
    HRESULT WaitForDSR(UINT uiTOms);
    HRESULT ConnectToDebugLog(ULONG ulLoggerId);
    HRESULT DisconnectFromDebugLog();
    HRESULT OpenMsgLog(BSTR bstrPathFile, UINT uiLogSize_MB);
    HRESULT CloseMsgLog();
    HRESULT ClearMsgLog();
    HRESULT GetMsgLogEntryCount(UINT *puiLogEntryCnt);
    HRESULT GetMsgLogEntry(UINT uiEntry, BSTR *pbstrMsg);
    HRESULT SetReadTimeOut(UINT uiTOms);
    HRESULT GetReadTimeOut(UINT *puiTOms);
    HRESULT SetWriteTimeOut(UINT uiTOms);
    HRESULT GetWriteTimeOut(UINT *puiTOms);
    HRESULT SetRetry(USHORT usRetry);
    HRESULT GetRetry(USHORT *pusRetry);
    HRESULT SetWordSwap(BYTE ucEnable);
    HRESULT GetWordSwap(BYTE *pucEnabled);
    HRESULT GetCurMsgTime(UINT *puiTime_ms);
    HRESULT GetCurMsgNumRetries(USHORT *pusNumRetries);
    HRESULT GetFileXferStatus(UINT *puiFileSizeBytes, UINT *puiBytesXfered, FLOAT *pfPctComplete);
    HRESULT GetAvgReadTime(FLOAT *pfAvg_ms);
    HRESULT GetAvgWriteTime(FLOAT *pfAvg_ms);
    HRESULT GetAvgNumRetries(FLOAT *pfAvg);
    HRESULT GetTotalMsgCnt(ULONG *pulCnt);
    HRESULT GetReadMsgCnt(ULONG *pulCnt);
    HRESULT GetWriteMsgCnt(ULONG *pulCnt);
    HRESULT ResetStats();
    HRESULT GetHResult(HRESULT hr, BSTR *pbstrMsg);
    HRESULT GetLastExceptionCode(BYTE *ucVal, BSTR *pbstrMsg);

    // Registers, strings, times, identification.
    HRESULT ReadBit(USHORT usDevAddr, USHORT usDataAddr, BYTE *pbVal);
    HRESULT ReadShort(USHORT usDevAddr, USHORT usDataAddr, SHORT *psVal);
    HRESULT ReadUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusVal);
    HRESULT ReadInt(USHORT usDevAddr, USHORT usDataAddr, INT *piVal);
    HRESULT ReadUInt(USHORT usDevAddr, USHORT usDataAddr, UINT *puiVal);
    HRESULT ReadFloat(USHORT usDevAddr, USHORT usDataAddr, FLOAT *pfVal);
    HRESULT ReadString(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BSTR *pbstrVal);
    HRESULT ReadBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE **ppDataBlk);
    HRESULT ReadLocation(USHORT usDevAddr, BSTR *pbstrVal);
    HRESULT ReadSerialNumber(USHORT usDevAddr, BSTR *pbstrVal);
    HRESULT ReadTimeBCD(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusYear, USHORT *pusMonth,
                        USHORT *pusDay, USHORT *pusHour, USHORT *pusMin, USHORT *pusSec);
    HRESULT ReadTime(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusYear, USHORT *pusMonth,
                     USHORT *pusDay, USHORT *pusHour, USHORT *pusMin, USHORT *pusSec);
    HRESULT ReadGenericSlaveId(USHORT usDevAddr, USHORT *pusLen, BYTE *pucDataBlk);
    HRESULT ReadVarnStdSlaveId(USHORT usDevAddr, SlaveIdInfo *pSlaveId);
    HRESULT WriteBit(USHORT usDevAddr, USHORT usDataAddr, BYTE ucVal);
    HRESULT WriteShort(USHORT usDevAddr, USHORT usDataAddr, SHORT sVal);
    HRESULT WriteUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT usVal);
    HRESULT WriteInt(USHORT usDevAddr, USHORT usDataAddr, INT iVal);
    HRESULT WriteUInt(USHORT usDevAddr, USHORT usDataAddr, UINT uiVal);
    HRESULT WriteFloat(USHORT usDevAddr, USHORT usDataAddr, FLOAT fVal);
    HRESULT WriteString(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BSTR bstrVal);
    HRESULT WriteBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE *pDataBlk);
    HRESULT WriteTimeBCD(USHORT usDevAddr, USHORT usDataAddr, USHORT usYear, USHORT usMonth,
                         USHORT usDay, USHORT usHour, USHORT usMin, USHORT usSec);
    HRESULT WriteTime(USHORT usDevAddr, USHORT usDataAddr, USHORT usYear, USHORT usMonth,
                      USHORT usDay, USHORT usHour, USHORT usMin, USHORT usSec);
    HRESULT DiscoverDevices(UINT *puiCnt, SlaveIdInfo **ppArray);
    HRESULT GetRespBit(USHORT usDataAddr, BYTE *pbVal);
    HRESULT GetRespShort(USHORT usDataAddr, SHORT *psVal);
    HRESULT GetRespUShort(USHORT usDataAddr, USHORT *pusVal);
    HRESULT GetRespInt(USHORT usDataAddr, INT *piVal);
    HRESULT GetRespUInt(USHORT usDataAddr, UINT *puiVal);
    HRESULT GetRespFloat(USHORT usDataAddr, FLOAT *pfVal);
    HRESULT GetRespString(USHORT usDataAddr, SHORT usCnt, BSTR *pbstrVal);

    // Files.
    HRESULT ReadFileToDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile);
    HRESULT ReadFile(USHORT usDevAddr, USHORT usFileNum, UINT *puiFileSizeBytes, BYTE **ppFileData);
    HRESULT ReadFileBlock(USHORT usDevAddr, USHORT usFileNum, USHORT usDataAddr, USHORT usCnt,
                          BYTE **ppDataBlk);
    HRESULT WriteFileFromDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile);
    HRESULT WriteFile(USHORT usDevAddr, USHORT usFileNum, UINT uiFileSizeBytes, BYTE *pFileData);
    HRESULT WriteFileBlock(USHORT usDevAddr, USHORT usFileNum, USHORT usDataAddr, USHORT usCnt,
                           BYTE *pDataBlk);
    HRESULT ReadLargeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr, USHORT usCnt,
                               BYTE **ppDataBlk);
    HRESULT WriteLargeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr, USHORT usCnt,
                                BYTE *pDataBlk);

    // The RTU inter-frame gap this object waits, in ms.
    ULONG InterFrameGapMs();
    // Where the last transaction failed (statistics lock only).
    ModbusFailure LastFailure() { return m_engine.LastFailure(); }

private:
    CDebugLogClient &log() { return m_log; }
    void logCode(const char *text, HRESULT hr);
    void logOpenSerialFailed(USHORT usPortNum, HRESULT hr);
    // text, the device and " DataAddr:" with the register; the caller ends the entry.
    CDebugLogClient &logAddresses(const char *text, USHORT usDevAddr, USHORT usDataAddr);
    void logFileBlock(const char *text, USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr,
                      USHORT usCnt);
    void logTime(const char *text, USHORT usDevAddr, USHORT usDataAddr, USHORT usYear,
                 USHORT usMonth, USHORT usDay, USHORT usHour, USHORT usMin, USHORT usSec);
    HRESULT invalidDataAddr();

    static std::unique_ptr<CModbusMsg> newMessage()
    {
        return std::unique_ptr<CModbusMsg>(new (std::nothrow) CModbusMsg());
    }
    // A new message, built by build(msg), in place of the current one, and run.
    template <class Build> HRESULT transact(Build build)
    {
        std::unique_ptr<CModbusMsg> msg = newMessage();
        if (!msg)
            return E_OUTOFMEMORY;
        HRESULT built = build(*msg);
        return runMessage(std::move(msg), built);
    }
    // Replaces the current message with msg (built with result `built`) and runs it.
    HRESULT runMessage(std::unique_ptr<CModbusMsg> msg, HRESULT built);
    // The current reply's data as a new task-memory block of `bytes` (zero-filled past it).
    HRESULT replyBlock(std::size_t bytes, BYTE **ppDataBlk);
    // extract(reply) once out is known to be writable and a reply is loaded.
    template <class T, class Extract> HRESULT fromReply(T *out, Extract extract);
    HRESULT readRegisters(USHORT usDevAddr, USHORT usNumber, USHORT usCnt);
    HRESULT writeRegisters(USHORT usDevAddr, USHORT usNumber, USHORT usCnt, const USHORT *values);
    // The current message when it holds a reply.
    HRESULT lastReply(const CModbusMsg **msg);
    HRESULT requireConnection(const char *closedText = "ModbusComm - IO Connection Closed");

    // (this->*impl)(args...) under the object lock.
    template <class... Params, class... Args>
    HRESULT locked(HRESULT (CModbusCore::*impl)(Params...), Args... args)
    {
        std::lock_guard guard(m_lock);
        return (this->*impl)(args...);
    }

    // The unlocked operations behind the public methods of the same name.
    HRESULT readShort(USHORT usDevAddr, USHORT usDataAddr, SHORT *psVal);
    HRESULT readInt(USHORT usDevAddr, USHORT usDataAddr, INT *piVal);
    HRESULT readBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE **ppDataBlk);
    HRESULT writeShort(USHORT usDevAddr, USHORT usDataAddr, SHORT sVal);
    HRESULT writeInt(USHORT usDevAddr, USHORT usDataAddr, INT iVal);
    HRESULT writeBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE *pDataBlk);

    // IModbusRegisterAccess, also used by the operations here.
    HRESULT requireOpen() override;
    ModbusMsgFormat framing() override;
    HRESULT readUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusVal) override;
    HRESULT readUInt(USHORT usDevAddr, USHORT usDataAddr, UINT *puiVal) override;
    HRESULT writeUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT usVal) override;
    HRESULT writeUInt(USHORT usDevAddr, USHORT usDataAddr, UINT uiVal) override;
    HRESULT readVarnStdSlaveId(USHORT usDevAddr, SlaveIdInfo *pSlaveId) override;
    HRESULT discoverDevices(UINT *puiCnt, SlaveIdInfo **ppArray) override;
    HRESULT readFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr, USHORT usCnt,
                          BYTE **ppDataBlk, bool large) override;
    HRESULT writeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr, USHORT usCnt,
                           BYTE *pDataBlk, bool large) override;
    void setFileXferStatus(UINT uiFileSizeBytes, UINT uiBytesXfered) override;

    std::mutex m_lock;
    IModbusClock &m_clock;
    CDebugLogClient m_log{LogClientVariant::Full};
    CModbusEngine m_engine;
    IOConnectionRef m_conn;
    bool m_wordSwap = false;
    CModbusFileTransfer m_xfer{*this, m_clock, m_log};
};
