#pragma once
// The IrDA port component: IIrDAPort and the transport chain over one engine,
// which lives from a successful open to IIOAbstract3::Close.

#include <memory>
#include <mutex>

#include "IrDAPort.h"
#include "IIrDAPort.h"
#include "PortCalls.h"
#include "com/Dispatch.h"

class CoIrDAPort : public telvane::com::ComObject<CoIrDAPort, IIrDAPort, IIOAbstract3,
                                                  telvane::com::ProvideClassInfoImpl<CoIrDAPort>> {
public:
    static constexpr bool aggregatable = true;

    CoIrDAPort() = default;
    ~CoIrDAPort() override;

    // IIrDAPort
    HRESULT Open(UINT uiTOms, IrDAPortErrorCode *peRetCode) override;
    HRESULT Open2(UINT uiTOms, ULONG ulLogId) override;
    HRESULT Send(ULONG ulLen, const BYTE *pucMsgBuf, IrDAPortErrorCode *peRetCode) override;
    HRESULT Receive(ULONG *pulRespLen, BYTE *pucRespBuf, IrDAPortErrorCode *peRetCode) override;
    HRESULT PurgePort() override;
    HRESULT GetLastError(LONG *plECode) override;

    // IIOAbstract3
    HRESULT Close() override;
    HRESULT Send(ULONG ulLen, const BYTE *pucMsgBuf) override;
    HRESULT Receive(ULONG *pulRespLen, BYTE *pucRespBuf) override;
    HRESULT PurgeOutput() override;
    HRESULT PurgeInput() override;
    HRESULT PurgeBuffers() override;
    HRESULT GetReadTimeOut(ULONG *pulTOms) override;
    HRESULT SetReadTimeOut(ULONG ulTOms) override;
    HRESULT GetWriteTimeOut(ULONG *pulTOms) override;
    HRESULT SetWriteTimeOut(ULONG ulTOms) override;
    HRESULT Lock() override;
    HRESULT Unlock() override;
    HRESULT ConnectToDebugLog(ULONG ulLogId) override;
    HRESULT DisconnectFromDebugLog() override;
    HRESULT GetHResult(HRESULT hrCode, BSTR *pbstrText) override;
    HRESULT GetPortType(ULONG *pulPortType) override;
    HRESULT ReceiveUntil(ULONG *pulRespLen, BYTE *pucRespBuf, BYTE ucTerm) override;
    HRESULT GetMaxPacketDataSize(ULONG *pulMaxRcvSize, ULONG *pulMaxSendSize) override;

    // The engine of the open port, or null (tests).
    std::shared_ptr<CIrDAPort> Engine() const;
    // Engines made from now on report their log lines here as well (tests).
    void SetLogTap(std::function<void(const std::string &)> tap);

private:
    HRESULT OpenEngine(UINT uiTOms, const ULONG *pulLogId, IrDAPortErrorCode *peRetCode);

    port_calls::CEngineSlot<CIrDAPort> m_engine;
    std::mutex m_tapLock;
    std::function<void(const std::string &)> m_tap;
};
