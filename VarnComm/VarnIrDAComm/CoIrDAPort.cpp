/*
 * Implements the IrDA port component's IIrDAPort and IIOAbstract3 calls by forwarding each to the
 * CIrDAPort engine in m_engine. OpenEngine makes, configures and opens an engine under the slot's
 * lock and stores it only after its open succeeds. Calls that need a port go through m_engine.on,
 * which keeps the engine alive for the call and returns IRDA_E_SOCKET_CLOSED when none is held;
 * Close and the destructor close the engine.
 */
#include "CoIrDAPort.h"

#include <new>

#include "PortCalls.h"
#include "IrDAResultText.h"
#include "IrDASockets.h"

using port_calls::guarded;
using port_calls::readOut;

CoIrDAPort::~CoIrDAPort()
{
    // A caller that released an open port: close it as Close would.
    if (auto engine = Engine())
        engine->Close();
}

std::shared_ptr<CIrDAPort> CoIrDAPort::Engine() const
{
    return m_engine.get();
}

void CoIrDAPort::SetLogTap(std::function<void(const std::string &)> tap)
{
    // OpenEngine copies m_tap under this lock; an engine already made keeps the tap it was given.
    std::lock_guard lock(m_tapLock);
    m_tap = std::move(tap);
}

HRESULT CoIrDAPort::OpenEngine(UINT uiTOms, const ULONG *pulLogId, IrDAPortErrorCode *peRetCode)
{
    return m_engine.open([&](std::shared_ptr<CIrDAPort> &held) -> HRESULT {
        // An open port is left as it is: no reopen, no new timeout, and *peRetCode is not written.
        if (held)
            return S_OK;
        std::shared_ptr<CIrDAPort> engine;
        HRESULT made = guarded(
            [&] {
                engine = std::make_shared<CIrDAPort>(IrDASocketsStarted());
                return S_OK;
            },
            E_UNEXPECTED, E_OUTOFMEMORY);
        if (FAILED(made))
            return made;
        {
            std::lock_guard lock(m_tapLock);
            if (m_tap)
                engine->SetLogTap(m_tap);
        }
        // The debug log is connected before Open so that the open's own log lines reach it.
        if (pulLogId)
            engine->ConnectToDebugLog(*pulLogId);
        HRESULT hr = engine->Open(uiTOms, peRetCode);
        // On failure the local shared_ptr is the engine's only owner, so the engine is destroyed
        // and the slot stays empty.
        if (FAILED(hr))
            return hr;
        // Input that arrived before the first transaction is drained; the result is not checked,
        // so leftovers never fail an open.
        engine->PurgePort();
        held = std::move(engine);
        return S_OK;
    });
}

HRESULT CoIrDAPort::Open(UINT uiTOms, IrDAPortErrorCode *peRetCode)
{
    return guarded([&]() -> HRESULT {
        // A null peRetCode is allowed only when a port is already open, because OpenEngine then
        // returns before writing it.
        if (!peRetCode && !Engine())
            return E_POINTER;
        return OpenEngine(uiTOms, nullptr, peRetCode);
    });
}

HRESULT CoIrDAPort::Open2(UINT uiTOms, ULONG ulLogId)
{
    return guarded([&]() -> HRESULT {
        IrDAPortErrorCode code = e_irPortEC_Success;
        return OpenEngine(uiTOms, &ulLogId, &code);
    });
}

HRESULT CoIrDAPort::Send(ULONG ulLen, const BYTE *pucMsgBuf, IrDAPortErrorCode *peRetCode)
{
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        if (!pucMsgBuf)
            return E_POINTER;
        // The buffer is checked before the length, so a null buffer fails even for zero bytes,
        // while zero bytes from a valid buffer succeed without reaching the engine or writing
        // *peRetCode.
        if (ulLen == 0)
            return S_OK;
        if (!peRetCode)
            return E_POINTER;
        return engine.Send(ulLen, pucMsgBuf, peRetCode);
    });
}

HRESULT CoIrDAPort::Receive(ULONG *pulRespLen, BYTE *pucRespBuf, IrDAPortErrorCode *peRetCode)
{
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        // A null count is refused like every other null pointer (it used to pass
        // as a success that received nothing).
        if (!pucRespBuf || !pulRespLen || !peRetCode)
            return E_POINTER;
        return engine.Receive(pulRespLen, pucRespBuf, peRetCode);
    });
}

HRESULT CoIrDAPort::PurgePort()
{
    return m_engine.on(IRDA_E_SOCKET_CLOSED,
                       [&](CIrDAPort &engine) -> HRESULT { return engine.PurgePort(); });
}

HRESULT CoIrDAPort::GetLastError(LONG *plECode)
{
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        // With no open port *plECode is left untouched and the call returns IRDA_E_SOCKET_CLOSED.
        return readOut(plECode, engine.GetLastError());
    });
}

HRESULT CoIrDAPort::Close()
{
    return m_engine.close();
}

HRESULT CoIrDAPort::Send(ULONG ulLen, const BYTE *pucMsgBuf)
{
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        if (!pucMsgBuf)
            return E_POINTER;
        IrDAPortErrorCode code;
        // This form has no code out parameter, so the engine's code goes to a local; unlike the
        // IIrDAPort form, zero lengths reach the engine.
        return engine.Send(ulLen, pucMsgBuf, &code);
    });
}

HRESULT CoIrDAPort::Receive(ULONG *pulRespLen, BYTE *pucRespBuf)
{
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        if (!pucRespBuf || !pulRespLen)
            return E_POINTER;
        IrDAPortErrorCode code;
        return engine.Receive(pulRespLen, pucRespBuf, &code);
    });
}

HRESULT CoIrDAPort::PurgeOutput()
{
    // The engine has one drain for the whole connection, so output, input and both buffers all
    // purge the same way.
    return PurgePort();
}

HRESULT CoIrDAPort::PurgeInput()
{
    return PurgePort();
}

HRESULT CoIrDAPort::PurgeBuffers()
{
    return PurgePort();
}

HRESULT CoIrDAPort::GetReadTimeOut(ULONG *pulTOms)
{
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        return readOut(pulTOms, engine.GetTimeOut());
    });
}

HRESULT CoIrDAPort::SetReadTimeOut(ULONG ulTOms)
{
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        engine.SetTimeOut(ulTOms);
        return S_OK;
    });
}

HRESULT CoIrDAPort::GetWriteTimeOut(ULONG *pulTOms)
{
    // The engine keeps a single timeout, used by Receive to wait for data, so read and write
    // timeouts are one value.
    return GetReadTimeOut(pulTOms);
}

HRESULT CoIrDAPort::SetWriteTimeOut(ULONG ulTOms)
{
    return SetReadTimeOut(ulTOms);
}

HRESULT CoIrDAPort::Lock()
{
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        engine.Lock();
        return S_OK;
    });
}

HRESULT CoIrDAPort::Unlock()
{
    // A thread that does not hold the lock cannot leave it.
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        return engine.Unlock() ? S_OK : E_FAIL;
    });
}

HRESULT CoIrDAPort::ConnectToDebugLog(ULONG ulLogId)
{
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        return engine.ConnectToDebugLog(ulLogId);
    });
}

HRESULT CoIrDAPort::DisconnectFromDebugLog()
{
    return m_engine.on(
        S_OK, [&](CIrDAPort &engine) -> HRESULT { return engine.DisconnectFromDebugLog(); });
}

HRESULT CoIrDAPort::GetHResult(HRESULT hrCode, BSTR *pbstrText)
{
    // Needs no engine, so it works on a closed port too.
    return guarded([&]() -> HRESULT {
        if (!pbstrText)
            return E_POINTER;
        *pbstrText = telvane::com::bstrFromUtf8(IrDAResultText(hrCode));
        return *pbstrText ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT CoIrDAPort::GetPortType(ULONG *pulPortType)
{
    return guarded([&] { return readOut(pulPortType, IOPORT_TYPE_IRDA); });
}

HRESULT CoIrDAPort::ReceiveUntil(ULONG *, BYTE *, BYTE)
{
    return E_NOTIMPL;
}

HRESULT CoIrDAPort::GetMaxPacketDataSize(ULONG *pulMaxRcvSize, ULONG *pulMaxSendSize)
{
    // The port check comes before the pointer check, so a closed port reports IRDA_E_SOCKET_CLOSED
    // even for null pointers.
    return m_engine.on(IRDA_E_SOCKET_CLOSED, [&](CIrDAPort &engine) -> HRESULT {
        if (!pulMaxRcvSize || !pulMaxSendSize)
            return E_POINTER;
        return engine.GetMaxPacketDataSize(pulMaxRcvSize, pulMaxSendSize);
    });
}
