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
    // GetLastError: one method for both interfaces, declared with the transport chain.

    // IIOAbstract3
    PORT_CALLS_IIOABSTRACT3_METHODS;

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
