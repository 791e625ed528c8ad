#pragma once
// The IrDA port component's public interface, its outcome codes and result codes.
// Not dual.

#include "IIOAbstract.h"

constexpr CLSID CLSID_CoIrDAPort = telvane::com::makeGuid("{1CC62D0D-9637-423C-A0EC-252D9507450D}");
constexpr GUID LIBID_VarnIrDAComm =
    telvane::com::makeGuid("{58A20E66-8008-4C4D-A6A3-F307E69AD40B}");

// The outcome written through peRetCode; a failure c is also returned as
// IRDA_E_MAX_PACKET_SIZE + c.
enum IrDAPortErrorCode : INT {
    e_irPortEC_Success = 0,
    e_irPortEC_SocketsNotInit = 1,
    e_irPortEC_FailCreateSocket = 2,
    e_irPortEC_FailDiscover = 3,
    e_irPortEC_FailConnect = 4,
    e_irPortEC_FailEventInit = 5,
    e_irPortEC_SocketClosed = 6,
    e_irPortEC_FailSend = 7,
    e_irPortEC_ReadTimeOut = 8,
    e_irPortEC_ReadError = 9,
    e_irPortEC_EmptyRead = 10,
    e_irPortEC_ReadBufferTooSmall = 11,
};

struct IIrDAPort : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{B9A25569-FF12-4706-9D63-7FE4FD84DACB}");
    using Base = IUnknown;
    virtual HRESULT Open(UINT uiTOms, IrDAPortErrorCode *peRetCode) = 0;
    // Attaches the debug log ulLogId before opening.
    virtual HRESULT Open2(UINT uiTOms, ULONG ulLogId) = 0;
    virtual HRESULT Send(ULONG ulLen, const BYTE *pucMsgBuf, IrDAPortErrorCode *peRetCode) = 0;
    // *pulRespLen: in the wanted count, out the count received.
    virtual HRESULT Receive(ULONG *pulRespLen, BYTE *pucRespBuf, IrDAPortErrorCode *peRetCode) = 0;
    virtual HRESULT PurgePort() = 0;
    virtual HRESULT GetLastError(LONG *plECode) = 0;

protected:
    ~IIrDAPort() = default;
};

constexpr IID IID_IIrDAPort = IIrDAPort::iid;

// Result codes of the IrDA port (texts through IIOAbstract3::GetHResult).
constexpr HRESULT IRDA_E_INVALID_PORT_NUMBER = hr_(0x80500301);
constexpr HRESULT IRDA_E_OPEN_FAILED = hr_(0x80500302);
constexpr HRESULT IRDA_E_WRITE_FAILED = hr_(0x80500303);
constexpr HRESULT IRDA_E_READ_TIMEOUT = hr_(0x80500304);
constexpr HRESULT IRDA_E_READ_ERROR = hr_(0x80500305);
constexpr HRESULT IRDA_E_SOCKET_CLOSED = hr_(0x80500306);
constexpr HRESULT IRDA_E_MAX_PACKET_SIZE = hr_(0x80500307);

// The result code of an outcome code c (1 to 10).
constexpr HRESULT irdaResultOf(IrDAPortErrorCode c)
{
    return IRDA_E_MAX_PACKET_SIZE + c;
}
