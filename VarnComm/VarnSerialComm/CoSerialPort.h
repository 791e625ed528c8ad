/*
 * Declares the component that COM creates. The component is also exposed through IIOAbstract3 and
 * class information, and its only state is the engine slot. Its IIOAbstract3 methods come from the
 * PORT_CALLS_IIOABSTRACT3_METHODS macro, so their signatures are shared with the other port
 * components that use it.
 */
#pragma once
// The serial port component: ISerialPort2 and the transport chain over one
// engine, which lives from a successful open to IIOAbstract3::Close.

#include <memory>
#include <mutex>

#include "SerialPortImpl.h"
#include "ISerialPort.h"
#include "PortCalls.h"
#include "com/Dispatch.h"

// ComObject takes the class and the interfaces it answers for. Settings methods reach the same
// engine as the transport methods, so a baud change made through ISerialPort2 applies to the next
// IIOAbstract3 Send.
class CoSerialPort
    : public telvane::com::ComObject<CoSerialPort, ISerialPort2, IIOAbstract3,
                                     telvane::com::ProvideClassInfoImpl<CoSerialPort>> {
public:
    // Lets an outer object aggregate this one.
    static constexpr bool aggregatable = true;

    CoSerialPort() = default;
    ~CoSerialPort() override;

    // ISerialPort
    HRESULT Open(USHORT usPortNum) override;
    HRESULT WaitForDSR(UINT uiTOms) override;
    HRESULT GetBaud(CSerialBaudRate *peVal) override;
    HRESULT SetBaud(CSerialBaudRate eVal) override;
    HRESULT GetDataBits(CSerialDataBits *peVal) override;
    HRESULT SetDataBits(CSerialDataBits eVal) override;
    HRESULT GetFlow(CSerialFlow *peVal) override;
    HRESULT SetFlow(CSerialFlow eVal) override;
    HRESULT GetStopBits(CSerialStopBits *peVal) override;
    HRESULT SetStopBits(CSerialStopBits eVal) override;
    HRESULT GetParity(CSerialParityBits *peVal) override;
    HRESULT SetParity(CSerialParityBits eVal) override;
    HRESULT GetRTS(CSerialRTSControl *peVal) override;
    HRESULT SetRTS(CSerialRTSControl eVal) override;
    HRESULT GetDTR(CSerialDTRControl *peVal) override;
    HRESULT SetDTR(CSerialDTRControl eVal) override;
    HRESULT GetPortName(BSTR *pVal) override;
    HRESULT GetPortNumber(USHORT *pusVal) override;
    HRESULT IsPortOpen(ULONG *pulVal) override;
    HRESULT GetPortStats(CSerialStats *pPortStats) override;
    HRESULT ResetPortStats() override;
    HRESULT ConfigureSerialPort() override;
    HRESULT ShowStats() override;
    // ISerialPort2
    HRESULT GetBaudRate(ULONG *pulVal) override;
    HRESULT SetBaudRate(ULONG ulVal) override;
    HRESULT GetDSRTimeOut(ULONG *pulVal) override;
    HRESULT SetDSRTimeOut(ULONG ulVal) override;
    HRESULT WaitForDCD(UINT uiTOms) override;
    HRESULT GetDCDTimeOut(ULONG *pulVal) override;
    HRESULT SetDCDTimeOut(ULONG ulVal) override;

    // IIOAbstract3
    PORT_CALLS_IIOABSTRACT3_METHODS;

    // The engine of the open port, or null (tests).
    std::shared_ptr<CSerialPortImpl> Engine() const;

private:
    // Holds the engine while the port is open. Every method reaches the engine only through this
    // slot, and Engine() hands out a shared copy of it.
    port_calls::CEngineSlot<CSerialPortImpl> m_engine;
};
