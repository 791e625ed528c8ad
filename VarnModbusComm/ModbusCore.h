#pragma once
// One Modbus master: the working core of a CoModbusComm object. Its methods are the
// methods of IModbusComm and ILargeModbusComm with their signatures, so the component
// forwards to them; inside, operations call each other as the interface would.
//
// Locks: the object lock (re-entrant) is held for a whole operation, a whole file
// transfer included; the progress, current-message and last-exception getters take
// only the engine's statistics lock and may run while a transfer does.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

#include "VarnModbusComm/IModbusComm.h"
#include "VarnModbusComm/IOConnection.h"
#include "VarnModbusComm/ModbusClock.h"
#include "VarnModbusComm/ModbusEngine.h"
#include "common/DebugLogClient.h"

class CModbusCore {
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

private:
    // The transfer-control register set of one method.
    struct XferRegisters {
        bool large = false;
        USHORT control = 0;
        USHORT fileNumber = 0;
        USHORT size = 0;
    };

    CDebugLogClient &log() { return m_log; }
    void logCode(const char *text, HRESULT hr);
    void logOpenSerialFailed(USHORT usPortNum, HRESULT hr);
    // text, the device and " DataAddr:" with the register; the caller ends the entry.
    CDebugLogClient &logAddresses(const char *text, USHORT usDevAddr, USHORT usDataAddr);
    // text, the device and " File#:" with the file; the caller ends the entry.
    CDebugLogClient &logFile(const char *text, USHORT usDevAddr, USHORT usFileNum);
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

    HRESULT GetFileXferMethod(USHORT usDevAddr, XferRegisters *regs);
    HRESULT ResetToIdle(USHORT usDevAddr, USHORT usControl);
    HRESULT ResetBothToIdle(USHORT usDevAddr, USHORT usControl);
    HRESULT IsLargeXferCapable(USHORT usDevAddr, bool *capable);
    HRESULT judgeLargeCapable(USHORT usDevAddr, bool *capable);
    HRESULT prepareTransfer(USHORT usDevAddr, USHORT usFileNum, const XferRegisters &regs,
                            USHORT packet, bool forRead);
    HRESULT waitReady(USHORT usDevAddr, const XferRegisters &regs, bool forRead);
    HRESULT readSmallFile(USHORT usDevAddr, USHORT usFileNum, USHORT packet, UINT *size,
                          BYTE **data);
    HRESULT readLargeFile(USHORT usDevAddr, USHORT usFileNum, USHORT packet, UINT *size,
                          BYTE **data);
    HRESULT readFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr, USHORT usCnt,
                          BYTE **ppDataBlk, bool large);
    HRESULT writeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr, USHORT usCnt,
                           BYTE *pDataBlk, bool large);
    bool timedOut(ULONGLONG startMs);

    std::recursive_mutex m_lock;
    IModbusClock &m_clock;
    CDebugLogClient m_log{LogClientVariant::Full};
    CModbusEngine m_engine;
    CIOConnection *m_conn = nullptr; // one reference of ours
    bool m_wordSwap = false;
};

// Files larger than this are refused by a large read before any buffer is taken.
constexpr UINT kModbusMaxLargeFileBytes = 64u * 1024 * 1024;
