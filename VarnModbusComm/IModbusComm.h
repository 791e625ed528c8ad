/*
 * Declares the COM identifiers, the line framing choices, the slave-id record and two pure
 * interfaces of a Modbus communications server, with its result codes. IModbusComm groups its
 * methods into opening one transport, debug and message logging, timeout, retry and statistics
 * settings, typed reads and writes addressed by device and data address, file transfer, response
 * accessors and error text. ILargeModbusComm adds file-block access with wider addresses. Every
 * method returns an HRESULT and passes results back through out pointers.
 */
#pragma once
// The Modbus communications server's interfaces, shared types and result codes.
// Not dual; marshalled by VarnModbusCommPS.

#include "com/Com.h"

// The class id used to create the server object. LIBID names its type library.
constexpr CLSID CLSID_CoModbusComm =
    telvane::com::makeGuid("{A8E30EA9-502B-4F75-9920-B3F913C65E2A}");
constexpr GUID LIBID_VarnModbusComm =
    telvane::com::makeGuid("{960E51E5-7FB0-4E8F-9429-A776DE58F867}");
// The app id reuses the library's GUID value.
constexpr GUID APPID_VarnModbusComm = LIBID_VarnModbusComm;

// Framing on the line. e_mbMsgFormatTypeCnt also means "none chosen yet".
enum ModbusMsgFormat : INT {
    // RTU, IP and ASCII take the values 0 to 2, so any value below e_mbMsgFormatTypeCnt can index
    // an array of three entries.
    e_mbMsg_RTU = 0,
    e_mbMsg_IP = 1,
    e_mbMsg_ASCII = 2,
    e_mbMsgFormatTypeCnt = 3,
};

// A device's report-slave-id block, as the server reads it.
struct SlaveIdInfo {
    // Filled by ReadVarnStdSlaveId and returned in arrays by DiscoverDevices. It holds seven
    // USHORT fields followed by one FLOAT.
    USHORT m_usDevAddr;
    USHORT m_usMfgId;
    USHORT m_usInstId;
    USHORT m_usTemplateVer;
    USHORT m_usDevInBufSize;
    USHORT m_usDevOutBufSize;
    USHORT m_usMaxRespTime;
    FLOAT m_fInstrumentSoftwareVer;
};

// The static iid lets code get the interface id from the type itself, and Base names the parent
// interface.
struct IModbusComm : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{85364725-10C2-4D2E-A10F-EACC780B6E15}");
    using Base = IUnknown;
    // OpenSerial takes the port settings along with the framing. OpenIrDA takes only a framing,
    // and the TCP, UDP and TAPI opens take a BSTR target instead.
    virtual HRESULT OpenSerial(USHORT usPortNum, UINT uiBaud, USHORT usDataBits,
                               USHORT usParityBits, USHORT usStopbits,
                               ModbusMsgFormat eMsgFormat) = 0;
    virtual HRESULT OpenIrDA(ModbusMsgFormat eMsgFormat) = 0;
    virtual HRESULT OpenTCPIP(BSTR bstrIPAddr) = 0;
    virtual HRESULT OpenUDPIP(BSTR bstrIPAddr) = 0;
    virtual HRESULT OpenTAPI(BSTR bstrPhoneInfo) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT WaitForDSR(UINT uiTOms) = 0;
    virtual HRESULT ConnectToDebugLog(ULONG ulLoggerId) = 0;
    virtual HRESULT DisconnectFromDebugLog() = 0;
    virtual HRESULT OpenMsgLog(BSTR bstrPathFile, UINT uiLogSize_MB) = 0;
    virtual HRESULT CloseMsgLog() = 0;
    virtual HRESULT ClearMsgLog() = 0;
    virtual HRESULT GetMsgLogEntryCount(UINT *puiLogEntryCnt) = 0;
    // By the COM rule for out BSTRs, the callee allocates the string and the caller frees it with
    // SysFreeString.
    virtual HRESULT GetMsgLogEntry(UINT uiEntry, BSTR *pbstrMsg) = 0;
    virtual HRESULT SetReadTimeOut(UINT uiTOms) = 0;
    virtual HRESULT GetReadTimeOut(UINT *puiTOms) = 0;
    virtual HRESULT SetWriteTimeOut(UINT uiTOms) = 0;
    virtual HRESULT GetWriteTimeOut(UINT *puiTOms) = 0;
    virtual HRESULT SetRetry(USHORT usRetry) = 0;
    virtual HRESULT GetRetry(USHORT *pusRetry) = 0;
    virtual HRESULT SetWordSwap(BYTE ucEnable) = 0;
    virtual HRESULT GetWordSwap(BYTE *pucEnabled) = 0;
    virtual HRESULT GetCurMsgTime(UINT *puiTime_ms) = 0;
    virtual HRESULT GetCurMsgNumRetries(USHORT *pusNumRetries) = 0;
    virtual HRESULT GetFileXferStatus(UINT *puiFileSizeBytes, UINT *puiBytesXfered,
                                      FLOAT *pfPctComplete) = 0;
    virtual HRESULT GetAvgReadTime(FLOAT *pfAvg_ms) = 0;
    virtual HRESULT GetAvgWriteTime(FLOAT *pfAvg_ms) = 0;
    virtual HRESULT GetAvgNumRetries(FLOAT *pfAvg) = 0;
    virtual HRESULT GetTotalMsgCnt(ULONG *pulCnt) = 0;
    virtual HRESULT GetReadMsgCnt(ULONG *pulCnt) = 0;
    virtual HRESULT GetWriteMsgCnt(ULONG *pulCnt) = 0;
    virtual HRESULT ResetStats() = 0;
    // Each typed read names a device address and a data address. ReadString and ReadBlock add a
    // count of items.
    virtual HRESULT ReadBit(USHORT usDevAddr, USHORT usDataAddr, BYTE *pbVal) = 0;
    virtual HRESULT ReadShort(USHORT usDevAddr, USHORT usDataAddr, SHORT *psVal) = 0;
    virtual HRESULT ReadUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusVal) = 0;
    virtual HRESULT ReadInt(USHORT usDevAddr, USHORT usDataAddr, INT *piVal) = 0;
    virtual HRESULT ReadUInt(USHORT usDevAddr, USHORT usDataAddr, UINT *puiVal) = 0;
    virtual HRESULT ReadFloat(USHORT usDevAddr, USHORT usDataAddr, FLOAT *pfVal) = 0;
    virtual HRESULT ReadString(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt,
                               BSTR *pbstrVal) = 0;
    virtual HRESULT ReadBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt,
                              BYTE **ppDataBlk) = 0;
    virtual HRESULT ReadLocation(USHORT usDevAddr, BSTR *pbstrVal) = 0;
    virtual HRESULT ReadSerialNumber(USHORT usDevAddr, BSTR *pbstrVal) = 0;
    virtual HRESULT ReadTimeBCD(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusYear,
                                USHORT *pusMonth, USHORT *pusDay, USHORT *pusHour, USHORT *pusMin,
                                USHORT *pusSec) = 0;
    virtual HRESULT ReadTime(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusYear, USHORT *pusMonth,
                             USHORT *pusDay, USHORT *pusHour, USHORT *pusMin, USHORT *pusSec) = 0;
    // pusLen comes with a caller-supplied byte buffer, unlike ReadVarnStdSlaveId, which fills a
    // fixed SlaveIdInfo.
    virtual HRESULT ReadGenericSlaveId(USHORT usDevAddr, USHORT *pusLen, BYTE *pucDataBlk) = 0;
    virtual HRESULT ReadVarnStdSlaveId(USHORT usDevAddr, SlaveIdInfo *pSlaveId) = 0;
    virtual HRESULT ReadFileToDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile) = 0;
    virtual HRESULT ReadFile(USHORT usDevAddr, USHORT usFileNum, UINT *puiFileSizeBytes,
                             BYTE **ppFileData) = 0;
    // The data address here is a USHORT. ILargeModbusComm offers the same call with a UINT
    // address.
    virtual HRESULT ReadFileBlock(USHORT usDevAddr, USHORT usFileNum, USHORT usDataAddr,
                                  USHORT usCnt, BYTE **ppDataBlk) = 0;
    virtual HRESULT WriteBit(USHORT usDevAddr, USHORT usDataAddr, BYTE ucVal) = 0;
    virtual HRESULT WriteShort(USHORT usDevAddr, USHORT usDataAddr, SHORT sVal) = 0;
    virtual HRESULT WriteUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT usVal) = 0;
    virtual HRESULT WriteInt(USHORT usDevAddr, USHORT usDataAddr, INT iVal) = 0;
    virtual HRESULT WriteUInt(USHORT usDevAddr, USHORT usDataAddr, UINT uiVal) = 0;
    virtual HRESULT WriteFloat(USHORT usDevAddr, USHORT usDataAddr, FLOAT fVal) = 0;
    virtual HRESULT WriteString(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt,
                                BSTR bstrVal) = 0;
    virtual HRESULT WriteBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt,
                               BYTE *pDataBlk) = 0;
    virtual HRESULT WriteTimeBCD(USHORT usDevAddr, USHORT usDataAddr, USHORT usYear, USHORT usMonth,
                                 USHORT usDay, USHORT usHour, USHORT usMin, USHORT usSec) = 0;
    virtual HRESULT WriteTime(USHORT usDevAddr, USHORT usDataAddr, USHORT usYear, USHORT usMonth,
                              USHORT usDay, USHORT usHour, USHORT usMin, USHORT usSec) = 0;
    virtual HRESULT WriteFileFromDisk(USHORT usDevAddr, USHORT usFileNum, BSTR bstrPathFile) = 0;
    virtual HRESULT WriteFile(USHORT usDevAddr, USHORT usFileNum, UINT uiFileSizeBytes,
                              BYTE *pFileData) = 0;
    virtual HRESULT WriteFileBlock(USHORT usDevAddr, USHORT usFileNum, USHORT usDataAddr,
                                   USHORT usCnt, BYTE *pDataBlk) = 0;
    // Returns the number of devices found and an array of that many SlaveIdInfo records through
    // the two out pointers.
    virtual HRESULT DiscoverDevices(UINT *puiCnt, SlaveIdInfo **ppArray) = 0;
    // Unlike the Read methods, the GetResp methods take no device address, only a data address.
    virtual HRESULT GetRespBit(USHORT usDataAddr, BYTE *pbVal) = 0;
    virtual HRESULT GetRespShort(USHORT usDataAddr, SHORT *psVal) = 0;
    virtual HRESULT GetRespUShort(USHORT usDataAddr, USHORT *pusVal) = 0;
    virtual HRESULT GetRespInt(USHORT usDataAddr, INT *piVal) = 0;
    virtual HRESULT GetRespUInt(USHORT usDataAddr, UINT *puiVal) = 0;
    virtual HRESULT GetRespFloat(USHORT usDataAddr, FLOAT *pfVal) = 0;
    virtual HRESULT GetRespString(USHORT usDataAddr, SHORT usCnt, BSTR *pbstrVal) = 0;
    // Turns a result code into message text returned as a BSTR.
    virtual HRESULT GetHResult(HRESULT hr, BSTR *pbstrMsg) = 0;
    virtual HRESULT GetLastExceptionCode(BYTE *ucVal, BSTR *pbstrMsg) = 0;

protected:
    // The destructor is protected and non-virtual, so an interface pointer cannot be deleted
    // directly. Lifetime is handled through AddRef and Release.
    ~IModbusComm() = default;
};

// A separate interface, reached through QueryInterface, for file blocks whose data address is a
// UINT rather than the USHORT of ReadFileBlock and WriteFileBlock. This lets offsets above 65535
// be expressed.
struct ILargeModbusComm : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{8CE4A6CC-83AA-48EC-BC1F-CFB22A0FF507}");
    using Base = IUnknown;
    virtual HRESULT ReadLargeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr,
                                       USHORT usCnt, BYTE **ppDataBlk) = 0;
    virtual HRESULT WriteLargeFileBlock(USHORT usDevAddr, USHORT usFileNum, UINT uiDataAddr,
                                        USHORT usCnt, BYTE *pDataBlk) = 0;

protected:
    ~ILargeModbusComm() = default;
};

// These match each interface's iid, so code using the IID_ names and code using Type::iid get the
// same value.
constexpr IID IID_IModbusComm = IModbusComm::iid;
constexpr IID IID_ILargeModbusComm = ILargeModbusComm::iid;

// Frame layer ("Modbus API Error").
constexpr HRESULT MBAPI_E_INVALID_DEVICE_ADDRESS = hr_(0x80500609);
constexpr HRESULT MBAPI_E_INVALID_FUNCTION = hr_(0x8050060A);
constexpr HRESULT MBAPI_E_INVALID_DATA_ADDRESS = hr_(0x8050060B);
constexpr HRESULT MBAPI_E_INVALID_DATA_COUNT = hr_(0x8050060C);
constexpr HRESULT MBAPI_E_INVALID_BUFFER_SIZE = hr_(0x8050060D);
constexpr HRESULT MBAPI_E_FORMATTING = hr_(0x8050060E);
constexpr HRESULT MBAPI_E_UNKNOWN = hr_(0x8050060F);
constexpr HRESULT MBAPI_E_NOT_INITIALIZED = hr_(0x80500610);
constexpr HRESULT MBAPI_E_NOT_LOADED = hr_(0x80500611);
constexpr HRESULT MBAPI_E_RESPONSE_ALREADY_LOADED = hr_(0x80500613);
constexpr HRESULT MBAPI_E_RESPONSE_NOT_LOADED = hr_(0x80500614);
constexpr HRESULT MBAPI_E_RESPONSE_EXCEPTION = hr_(0x80500615);
constexpr HRESULT MBAPI_E_RESPONSE_INCOMPLETE = hr_(0x80500616);
constexpr HRESULT MBAPI_E_RESPONSE_TOO_LARGE = hr_(0x80500617);
constexpr HRESULT MBAPI_E_RESPONSE_CRC = hr_(0x80500618);
constexpr HRESULT MBAPI_E_RESPONSE_FORMATTING = hr_(0x80500619);
constexpr HRESULT MBAPI_E_RESPONSE_ADDRESS = hr_(0x8050061A);
constexpr HRESULT MBAPI_E_RESPONSE_FUNCTION = hr_(0x8050061B);
constexpr HRESULT MBAPI_E_RESPONSE_GET_REQUEST = hr_(0x8050061C);
constexpr HRESULT MBAPI_E_RESPONSE_BUFFER_SMALL = hr_(0x8050061D);
constexpr HRESULT MBAPI_E_RESPONSE_ID_BLOCK = hr_(0x8050061E);
constexpr HRESULT MBAPI_E_RESPONSE_UNKNOWN = hr_(0x8050061F);

// Server and port layer ("Modbus Comm Error").
constexpr HRESULT MBCOMM_E_ALREADY_OPEN = hr_(0x805006C9);
constexpr HRESULT MBCOMM_E_INVALID_PORT = hr_(0x805006CA);
constexpr HRESULT MBCOMM_E_OPEN_SERIAL = hr_(0x805006CB);
constexpr HRESULT MBCOMM_E_CONFIGURE_SERIAL = hr_(0x805006CC);
constexpr HRESULT MBCOMM_E_IRDA_NOT_SUPPORTED = hr_(0x805006CD);
constexpr HRESULT MBCOMM_E_OPEN_IRDA = hr_(0x805006CE);
constexpr HRESULT MBCOMM_E_NO_CONNECTION = hr_(0x805006CF);
constexpr HRESULT MBCOMM_E_INVALID_MESSAGE = hr_(0x805006D0);
constexpr HRESULT MBCOMM_E_RESPONSE_NOT_LOADED = hr_(0x805006D1);
constexpr HRESULT MBCOMM_E_INVALID_DATA_ADDR = hr_(0x805006D2);
constexpr HRESULT MBCOMM_E_MESSAGE_TOO_LARGE = hr_(0x805006D3);
constexpr HRESULT MBCOMM_E_INVALID_RESPONSE_LENGTH = hr_(0x805006D4);
constexpr HRESULT MBCOMM_E_FILE_OPEN = hr_(0x805006D5);
constexpr HRESULT MBCOMM_E_FILE_WRITE = hr_(0x805006D6);
constexpr HRESULT MBCOMM_E_FILE_READ = hr_(0x805006D7);
constexpr HRESULT MBCOMM_E_FILE_SIZE = hr_(0x805006D8);
constexpr HRESULT MBCOMM_E_FILE_TOO_LARGE = hr_(0x805006D9);
constexpr HRESULT MBCOMM_E_NULL_REGISTER_COUNT = hr_(0x805006DA);
constexpr HRESULT MBCOMM_E_DEVICE_NOT_IDLE = hr_(0x805006DB);
constexpr HRESULT MBCOMM_E_FILE_NUMBER = hr_(0x805006DC);
constexpr HRESULT MBCOMM_E_UNABLE_TO_TRANSFER = hr_(0x805006DD);
constexpr HRESULT MBCOMM_E_XFER_TIMEOUT = hr_(0x805006DE);
constexpr HRESULT MBCOMM_E_TRANSFER_DENIED = hr_(0x805006DF);
constexpr HRESULT MBCOMM_E_BUFFER_INIT = hr_(0x805006E0);
constexpr HRESULT MBCOMM_E_INVALID_MSG_FORMAT = hr_(0x805006E1);
constexpr HRESULT MBCOMM_E_DCB_PARAMETERS = hr_(0x805006E2);
// No text of its own: the port is not a serial port.
constexpr HRESULT MBCOMM_E_NOT_SERIAL = hr_(0x805006E3);
