#pragma once
// The transport chain every port component implements. No type library: the
// Modbus server asks for IIOAbstract3 and drives the port through it alone.
// A component answers all three ids with the same pointer.

#include "com/Com.h"

// What IIOAbstract3::GetPortType answers.
constexpr ULONG IOPORT_TYPE_SERIAL = 0;
constexpr ULONG IOPORT_TYPE_IRDA = 1;

struct IIOAbstract : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{8F655F9B-53CA-4562-9690-ED013B7956CF}");
    using Base = IUnknown;
    virtual HRESULT Close() = 0;
    // Writes all ulLen bytes, bounded as a whole by the write time-out.
    virtual HRESULT Send(ULONG ulLen, const BYTE *pucMsgBuf) = 0;
    // *pulRespLen: in the wanted count, out the count received (also on failure).
    virtual HRESULT Receive(ULONG *pulRespLen, BYTE *pucRespBuf) = 0;
    virtual HRESULT PurgeOutput() = 0;
    virtual HRESULT PurgeInput() = 0;
    virtual HRESULT PurgeBuffers() = 0;
    virtual HRESULT GetReadTimeOut(ULONG *pulTOms) = 0;
    virtual HRESULT SetReadTimeOut(ULONG ulTOms) = 0;
    virtual HRESULT GetWriteTimeOut(ULONG *pulTOms) = 0;
    virtual HRESULT SetWriteTimeOut(ULONG ulTOms) = 0;
    // Re-entrant for the holder; spans a whole transaction.
    virtual HRESULT Lock() = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetLastError(LONG *plECode) = 0;
    virtual HRESULT ConnectToDebugLog(ULONG ulLogId) = 0;
    virtual HRESULT DisconnectFromDebugLog() = 0;
    // *pbstrText is allocated by the component and freed by the caller.
    virtual HRESULT GetHResult(HRESULT hrCode, BSTR *pbstrText) = 0;

protected:
    ~IIOAbstract() = default;
};

struct IIOAbstract2 : IIOAbstract {
    static constexpr IID iid = telvane::com::makeGuid("{E91F51BB-F55F-49DE-8335-D5468452B51D}");
    using Base = IIOAbstract;
    virtual HRESULT GetPortType(ULONG *pulPortType) = 0;
    // *pulRespLen: in the buffer size, out the count received. ucTerm 0: no terminator.
    virtual HRESULT ReceiveUntil(ULONG *pulRespLen, BYTE *pucRespBuf, BYTE ucTerm) = 0;

protected:
    ~IIOAbstract2() = default;
};

struct IIOAbstract3 : IIOAbstract2 {
    static constexpr IID iid = telvane::com::makeGuid("{5291745A-0117-498E-AA08-87EA4B4D302F}");
    using Base = IIOAbstract2;
    virtual HRESULT GetMaxPacketDataSize(ULONG *pulMaxRcvSize, ULONG *pulMaxSendSize) = 0;

protected:
    ~IIOAbstract3() = default;
};

constexpr IID IID_IIOAbstract = IIOAbstract::iid;
constexpr IID IID_IIOAbstract2 = IIOAbstract2::iid;
constexpr IID IID_IIOAbstract3 = IIOAbstract3::iid;
