#pragma once
// One Modbus request and, after the exchange, the device's reply, both held in RTU
// form whatever the framing on the line.

#include <array>

#include "ModbusFrame.h"
#include "ModbusFraming.h"

class CModbusMsg {
public:
    CModbusMsg() { Reset(); }

    void Reset();

    HRESULT InitReadCoils(USHORT dev, USHORT dataAddr, USHORT count);
    HRESULT InitReadDiscreteInputs(USHORT dev, USHORT dataAddr, USHORT count);
    HRESULT InitReadHoldingRegs(USHORT dev, USHORT dataAddr, USHORT count);
    HRESULT InitReadInputRegs(USHORT dev, USHORT dataAddr, USHORT count);
    // One byte per coil, nonzero = on; function 5 for one coil, else 15.
    HRESULT InitWriteCoils(USHORT dev, USHORT dataAddr, USHORT count, const BYTE *coils);
    // Function 6 for one register, else 16.
    HRESULT InitWriteRegs(USHORT dev, USHORT dataAddr, USHORT count, const USHORT *values);
    // count x 2 bytes, sent as given.
    HRESULT InitWriteRegBlock(USHORT dev, USHORT dataAddr, USHORT count, const BYTE *bytes);
    HRESULT InitReportSlaveId(USHORT dev);
    HRESULT InitReadFileRecord(USHORT dev, USHORT file, USHORT record, USHORT count);
    HRESULT InitWriteFileRecord(USHORT dev, USHORT file, USHORT record, USHORT count,
                                const BYTE *data);
    HRESULT InitReadLargeBlock(USHORT dev, USHORT file, ULONG offset, USHORT count);
    HRESULT InitWriteLargeBlock(USHORT dev, USHORT file, ULONG offset, USHORT count,
                                const BYTE *data);

    // *cap: in the capacity of buf, out the frame length (or the length needed).
    // *expected: reply bytes or characters to wait for, 0 when none comes.
    HRESULT GetRequestFrame(ModbusMsgFormat framing, BYTE *buf, USHORT *cap, USHORT *expected);
    HRESULT LoadResponse(std::size_t len, const BYTE *bytes);
    // Forgets a loaded reply, keeping the request, so the request can be tried again.
    void DiscardResponse();

    bool IsInitialized() const { return m_initialized; }
    bool IsReadFunction() const;
    bool HasResponse() const { return m_responseLoaded; }
    bool IsException() const { return m_exception; }
    HRESULT GetExceptionCode(BYTE *code) const;

    HRESULT ExtractBit(USHORT dataAddr, BYTE *val) const;
    HRESULT ExtractShort(USHORT dataAddr, SHORT *val) const;
    HRESULT ExtractUShort(USHORT dataAddr, USHORT *val) const;
    HRESULT ExtractInt(USHORT dataAddr, bool wordSwap, INT *val) const;
    HRESULT ExtractUInt(USHORT dataAddr, bool wordSwap, UINT *val) const;
    HRESULT ExtractFloat(USHORT dataAddr, bool wordSwap, FLOAT *val) const;
    // dst has count x 2 bytes; its last byte is always 0 afterwards.
    HRESULT ExtractBlock(USHORT dataAddr, USHORT count, BYTE *dst) const;
    HRESULT ExtractSlaveId(USHORT *mfgId, USHORT *instId, FLOAT *softwareVer, USHORT *templateVer,
                           USHORT *inBufSize, USHORT *outBufSize, USHORT *maxRespTime) const;
    HRESULT GetDataLength(USHORT *len) const;
    // *cap: in the capacity of buf, out the data length.
    HRESULT GetData(BYTE *buf, USHORT *cap) const;

    BYTE FunctionCode() const { return m_request[1]; }
    USHORT DeviceAddress() const { return m_devAddr; }
    USHORT DataAddress() const { return m_dataAddr; }
    USHORT Count() const { return m_count; }
    ModbusMsgFormat Framing() const { return m_wire ? m_wire->format : e_mbMsgFormatTypeCnt; }
    const BYTE *Request() const { return m_request.data(); }
    USHORT RequestLength() const { return m_requestLen; }
    const BYTE *Reply() const { return m_reply.data(); }
    USHORT ReplyLength() const { return m_replyLen; }

private:
    HRESULT begin(HRESULT built, USHORT dev, USHORT dataAddr, USHORT count);
    // The four reads of bits or registers differ only in their function code.
    HRESULT initRead(BYTE fc, USHORT dev, USHORT dataAddr, USHORT count);
    // Where the register at dataAddr + i... starts in the reply, when `bytes` of it lie
    // within the reply's data; -1 otherwise.
    int registerOffset(USHORT dataAddr, std::size_t bytes) const;
    // A loaded reply, of a read, that is no exception.
    HRESULT checkReadReply() const;
    HRESULT checkRegisterRead() const;
    HRESULT readPair(USHORT dataAddr, bool wordSwap, UINT *val) const;
    // The register pair as a T of the same bits.
    template <class T> HRESULT readPairAs(USHORT dataAddr, bool wordSwap, T *val) const;

    bool m_initialized = false;
    bool m_responseLoaded = false;
    bool m_exception = false;
    // The framing of the last wire frame, chosen by GetRequestFrame; null after a reset.
    const ModbusFraming *m_wire = nullptr;
    std::array<BYTE, kModbusBufSize> m_request{};
    std::array<BYTE, kModbusBufSize> m_reply{};
    USHORT m_devAddr = 0;
    USHORT m_dataAddr = 0;
    USHORT m_count = 0;
    USHORT m_requestLen = kModbusBufSize;
    USHORT m_replyLen = kModbusBufSize;
    ULONG m_largeOffset = 0;
};
