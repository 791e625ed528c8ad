#include "CoSerialPort.h"

#include <new>

#include "SerialResultText.h"
#include "SerialTables.h"

namespace {

// Any exception below an interface call ends as E_UNEXPECTED.
template <class F> HRESULT guarded(F &&f) noexcept
{
    try {
        return f();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

template <class T> HRESULT readOut(T *out, T value)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

} // namespace

CoSerialPort::~CoSerialPort()
{
    // A caller that released an open port: close it as Close would.
    if (auto engine = Engine())
        engine->Close();
}

std::shared_ptr<CSerialPortImpl> CoSerialPort::Engine() const
{
    std::lock_guard lock(m_engineLock);
    return m_pEngine;
}

// Runs `f` on the engine of the open port (holding it for the call), or answers
// `without` when there is none.
template <class F> HRESULT CoSerialPort::OnEngine(HRESULT without, F &&f)
{
    return guarded([&]() -> HRESULT {
        std::shared_ptr<CSerialPortImpl> engine = Engine();
        return engine ? f(*engine) : without;
    });
}

HRESULT CoSerialPort::Open(USHORT usPortNum)
{
    return guarded([&]() -> HRESULT {
        std::lock_guard lock(m_engineLock);
        if (m_pEngine)
            return m_pEngine->GetPortNumber() == usPortNum ? S_OK : SERIAL_E_INVALID_PORT_NUMBER;
        std::shared_ptr<CSerialPortImpl> engine;
        try {
            engine = std::make_shared<CSerialPortImpl>(usPortNum);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        HRESULT hr = engine->Open();
        if (FAILED(hr))
            return hr;
        m_pEngine = std::move(engine);
        return S_OK;
    });
}

HRESULT CoSerialPort::WaitForDSR(UINT uiTOms)
{
    return OnEngine(SERIAL_E_PORT_CLOSED,
                    [&](CSerialPortImpl &engine) -> HRESULT { return engine.WaitForDSR(uiTOms); });
}

HRESULT CoSerialPort::WaitForDCD(UINT uiTOms)
{
    return OnEngine(SERIAL_E_PORT_CLOSED,
                    [&](CSerialPortImpl &engine) -> HRESULT { return engine.WaitForDCD(uiTOms); });
}

#define SERIAL_PROPERTY(Name, Type)                                                                \
    HRESULT CoSerialPort::Get##Name(Type *peVal)                                                   \
    {                                                                                              \
        return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {                          \
            return readOut(peVal, engine.Get##Name());                                             \
        });                                                                                        \
    }                                                                                              \
    HRESULT CoSerialPort::Set##Name(Type eVal)                                                     \
    {                                                                                              \
        return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {                          \
            engine.Set##Name(eVal);                                                                \
            return S_OK;                                                                           \
        });                                                                                        \
    }

SERIAL_PROPERTY(Baud, CSerialBaudRate)
SERIAL_PROPERTY(DataBits, CSerialDataBits)
SERIAL_PROPERTY(Flow, CSerialFlow)
SERIAL_PROPERTY(StopBits, CSerialStopBits)
SERIAL_PROPERTY(Parity, CSerialParityBits)
SERIAL_PROPERTY(RTS, CSerialRTSControl)
SERIAL_PROPERTY(DTR, CSerialDTRControl)
SERIAL_PROPERTY(DSRTimeOut, ULONG)
SERIAL_PROPERTY(DCDTimeOut, ULONG)
SERIAL_PROPERTY(ReadTimeOut, ULONG)
SERIAL_PROPERTY(WriteTimeOut, ULONG)

#undef SERIAL_PROPERTY

HRESULT CoSerialPort::GetPortName(BSTR *pVal)
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        if (!pVal)
            return E_POINTER;
        *pVal = telvane::com::bstrFromUtf8(engine.GetPortName());
        return *pVal ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT CoSerialPort::GetPortNumber(USHORT *pusVal)
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        return readOut(pusVal, engine.GetPortNumber());
    });
}

HRESULT CoSerialPort::IsPortOpen(ULONG *pulVal)
{
    return OnEngine(E_FAIL,
                    [&](CSerialPortImpl &engine) -> HRESULT { return readOut<ULONG>(pulVal, 1); });
}

HRESULT CoSerialPort::GetPortStats(CSerialStats *pPortStats)
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        if (!pPortStats)
            return E_POINTER;
        engine.GetStats(pPortStats);
        return S_OK;
    });
}

HRESULT CoSerialPort::ResetPortStats()
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        engine.ResetStats();
        return S_OK;
    });
}

HRESULT CoSerialPort::ConfigureSerialPort()
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        engine.ConfigureSerialPort();
        return S_OK;
    });
}

HRESULT CoSerialPort::ShowStats()
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        engine.ShowStats();
        return S_OK;
    });
}

HRESULT CoSerialPort::GetBaudRate(ULONG *pulVal)
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        return readOut(pulVal, serial_tables::baudRateOf(engine.GetBaud()));
    });
}

HRESULT CoSerialPort::SetBaudRate(ULONG ulVal)
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        for (int i = 0; i < serial_tables::kBaudCount; ++i)
            if (serial_tables::kBaudRates[i] == ulVal) {
                engine.SetBaud(static_cast<CSerialBaudRate>(i));
                return S_OK;
            }
        return E_INVALIDARG;
    });
}

HRESULT CoSerialPort::Close()
{
    return guarded([&]() -> HRESULT {
        auto engine = Engine();
        if (!engine)
            return S_OK;
        // Closing waits for the port lock, so a thread between Lock and Unlock
        // still finds the engine for its Unlock.
        engine->Close();
        std::lock_guard lock(m_engineLock);
        if (m_pEngine == engine)
            m_pEngine.reset();
        return S_OK;
    });
}

HRESULT CoSerialPort::Send(ULONG ulLen, const BYTE *pucMsgBuf)
{
    return OnEngine(SERIAL_E_PORT_CLOSED, [&](CSerialPortImpl &engine) -> HRESULT {
        if (ulLen == 0)
            return S_OK;
        if (!pucMsgBuf)
            return E_POINTER;
        return engine.Send(ulLen, pucMsgBuf);
    });
}

HRESULT CoSerialPort::Receive(ULONG *pulRespLen, BYTE *pucRespBuf)
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        if (!pulRespLen)
            return E_POINTER;
        if (*pulRespLen == 0)
            return S_OK;
        if (!pucRespBuf)
            return E_POINTER;
        return engine.Receive(pulRespLen, pucRespBuf);
    });
}

HRESULT CoSerialPort::ReceiveUntil(ULONG *pulRespLen, BYTE *pucRespBuf, BYTE ucTerm)
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        if (!pulRespLen)
            return E_POINTER;
        if (*pulRespLen == 0)
            return S_OK;
        if (!pucRespBuf)
            return E_POINTER;
        return engine.ReceiveUntil(pulRespLen, pucRespBuf, ucTerm);
    });
}

HRESULT CoSerialPort::PurgeOutput()
{
    return OnEngine(E_FAIL,
                    [&](CSerialPortImpl &engine) -> HRESULT { return engine.Purge(true, false); });
}

HRESULT CoSerialPort::PurgeInput()
{
    return OnEngine(E_FAIL,
                    [&](CSerialPortImpl &engine) -> HRESULT { return engine.Purge(false, true); });
}

HRESULT CoSerialPort::PurgeBuffers()
{
    return OnEngine(E_FAIL,
                    [&](CSerialPortImpl &engine) -> HRESULT { return engine.Purge(true, true); });
}

HRESULT CoSerialPort::Lock()
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        engine.Lock();
        return S_OK;
    });
}

HRESULT CoSerialPort::Unlock()
{
    // A thread that does not hold the lock cannot leave it.
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        return engine.Unlock() ? S_OK : E_FAIL;
    });
}

HRESULT CoSerialPort::GetLastError(LONG *plECode)
{
    return OnEngine(S_OK, [&](CSerialPortImpl &engine) -> HRESULT {
        return readOut(plECode, static_cast<LONG>(engine.GetLastError()));
    });
}

HRESULT CoSerialPort::ConnectToDebugLog(ULONG ulLogId)
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        return engine.ConnectToDebugLog(ulLogId);
    });
}

HRESULT CoSerialPort::DisconnectFromDebugLog()
{
    return OnEngine(
        S_OK, [&](CSerialPortImpl &engine) -> HRESULT { return engine.DisconnectFromDebugLog(); });
}

HRESULT CoSerialPort::GetHResult(HRESULT hrCode, BSTR *pbstrText)
{
    return guarded([&]() -> HRESULT {
        if (!pbstrText)
            return E_POINTER;
        const char *text = SerialResultText(hrCode);
        if (!text)
            return E_FAIL;
        *pbstrText = telvane::com::bstrFromUtf8(text);
        return *pbstrText ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT CoSerialPort::GetPortType(ULONG *pulPortType)
{
    return guarded([&] { return readOut(pulPortType, IOPORT_TYPE_SERIAL); });
}

HRESULT CoSerialPort::GetMaxPacketDataSize(ULONG *pulMaxRcvSize, ULONG *pulMaxSendSize)
{
    return OnEngine(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        if (!pulMaxRcvSize || !pulMaxSendSize)
            return E_POINTER;
        return engine.GetMaxPacketDataSize(pulMaxRcvSize, pulMaxSendSize);
    });
}
