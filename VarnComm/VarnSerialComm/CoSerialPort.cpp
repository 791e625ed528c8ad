/*
 * Puts a COM face on one CSerialPortImpl engine kept in m_engine. Open builds and opens the engine
 * through m_engine.open and stores it only on success. Every other port call hands m_engine.on a
 * result code and a lambda that works on the engine. The code is SERIAL_E_PORT_CLOSED for Send and
 * the waits, S_OK for GetLastError and DisconnectFromDebugLog, and E_FAIL elsewhere. Close ends
 * the engine through m_engine.close. GetHResult and GetPortType go through guarded alone and never
 * touch the engine.
 */
#include "CoSerialPort.h"

#include <new>

#include "PortCalls.h"
#include "SerialResultText.h"
#include "SerialTables.h"

using port_calls::guarded;
using port_calls::readOut;

// Engine() hands back a shared copy, so the engine stays alive for this Close even if another
// holder lets go meanwhile.
CoSerialPort::~CoSerialPort()
{
    // A caller that released an open port: close it as Close would.
    if (auto engine = Engine())
        engine->Close();
}

std::shared_ptr<CSerialPortImpl> CoSerialPort::Engine() const
{
    return m_engine.get();
}

HRESULT CoSerialPort::Open(USHORT usPortNum)
{
    return m_engine.open([&](std::shared_ptr<CSerialPortImpl> &held) -> HRESULT {
        // A second Open on the port already held is accepted as is: Open(3) then Open(3) gives
        // S_OK. Open(4) gives SERIAL_E_INVALID_PORT_NUMBER and leaves port 3 open.
        if (held)
            return held->GetPortNumber() == usPortNum ? S_OK : SERIAL_E_INVALID_PORT_NUMBER;
        std::shared_ptr<CSerialPortImpl> engine;
        // Construction runs inside guarded; made is checked before the new engine is used.
        HRESULT made = guarded(
            [&] {
                engine = std::make_shared<CSerialPortImpl>(usPortNum);
                return S_OK;
            },
            E_UNEXPECTED, E_OUTOFMEMORY);
        if (FAILED(made))
            return made;
        HRESULT hr = engine->Open();
        if (FAILED(hr))
            return hr;
        // The engine is stored only after its own Open succeeded. On failure no engine is held,
        // and the local one is dropped when the lambda returns.
        held = std::move(engine);
        return S_OK;
    });
}

HRESULT CoSerialPort::WaitForDSR(UINT uiTOms)
{
    return m_engine.on(SERIAL_E_PORT_CLOSED, [&](CSerialPortImpl &engine) -> HRESULT {
        return engine.WaitForDSR(uiTOms);
    });
}

HRESULT CoSerialPort::WaitForDCD(UINT uiTOms)
{
    return m_engine.on(SERIAL_E_PORT_CLOSED, [&](CSerialPortImpl &engine) -> HRESULT {
        return engine.WaitForDCD(uiTOms);
    });
}

// NOLINTBEGIN(bugprone-macro-parentheses): Type names a type, which takes no brackets
#define SERIAL_PROPERTY(Name, Type)                                                                \
    HRESULT CoSerialPort::Get##Name(Type *peVal)                                                   \
    {                                                                                              \
        return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {                       \
            return readOut(peVal, engine.Get##Name());                                             \
        });                                                                                        \
    }                                                                                              \
    HRESULT CoSerialPort::Set##Name(Type eVal)                                                     \
    {                                                                                              \
        return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {                       \
            engine.Set##Name(eVal);                                                                \
            return S_OK;                                                                           \
        });                                                                                        \
    }
// NOLINTEND(bugprone-macro-parentheses)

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
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        if (!pVal)
            return E_POINTER;
        *pVal = telvane::com::bstrFromUtf8(engine.GetPortName());
        // A failed string allocation leaves *pVal null, and that is reported as E_OUTOFMEMORY.
        return *pVal ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT CoSerialPort::GetPortNumber(USHORT *pusVal)
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        return readOut(pusVal, engine.GetPortNumber());
    });
}

HRESULT CoSerialPort::IsPortOpen(ULONG *pulVal)
{
    // Always writes 1 when the lambda runs, since an engine is held only between a successful Open
    // and Close.
    return m_engine.on(
        E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT { return readOut<ULONG>(pulVal, 1); });
}

HRESULT CoSerialPort::GetPortStats(CSerialStats *pPortStats)
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        if (!pPortStats)
            return E_POINTER;
        engine.GetStats(pPortStats);
        return S_OK;
    });
}

HRESULT CoSerialPort::ResetPortStats()
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        engine.ResetStats();
        return S_OK;
    });
}

HRESULT CoSerialPort::ConfigureSerialPort()
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        engine.ConfigureSerialPort();
        return S_OK;
    });
}

HRESULT CoSerialPort::ShowStats()
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        engine.ShowStats();
        return S_OK;
    });
}

HRESULT CoSerialPort::GetBaudRate(ULONG *pulVal)
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        // The engine keeps the rate as an index into the serial tables; baudRateOf turns it back
        // into bits per second.
        return readOut(pulVal, serial_tables::baudRateOf(engine.GetBaud()));
    });
}

HRESULT CoSerialPort::SetBaudRate(ULONG ulVal)
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        // Only a rate listed exactly in kBaudRates is taken, and its position becomes the enum
        // value. A rate absent from the table returns E_INVALIDARG and leaves the engine
        // unchanged.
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
    return m_engine.close();
}

HRESULT CoSerialPort::Send(ULONG ulLen, const BYTE *pucMsgBuf)
{
    return m_engine.on(SERIAL_E_PORT_CLOSED, [&](CSerialPortImpl &engine) -> HRESULT {
        // A zero length succeeds before the buffer is looked at, so (0, nullptr) is accepted and
        // never reaches the engine's empty-message error.
        if (ulLen == 0)
            return S_OK;
        if (!pucMsgBuf)
            return E_POINTER;
        return engine.Send(ulLen, pucMsgBuf);
    });
}

HRESULT CoSerialPort::Receive(ULONG *pulRespLen, BYTE *pucRespBuf)
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        if (!pulRespLen)
            return E_POINTER;
        // Nothing is read for a zero request, and the buffer pointer is checked only when bytes
        // are wanted. The engine clears and fills *pulRespLen bytes, so the buffer must hold that
        // many.
        if (*pulRespLen == 0)
            return S_OK;
        if (!pucRespBuf)
            return E_POINTER;
        return engine.Receive(pulRespLen, pucRespBuf);
    });
}

HRESULT CoSerialPort::ReceiveUntil(ULONG *pulRespLen, BYTE *pucRespBuf, BYTE ucTerm)
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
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
    // Purge takes (output, input), so this clears only the transmit side.
    return m_engine.on(
        E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT { return engine.Purge(true, false); });
}

HRESULT CoSerialPort::PurgeInput()
{
    return m_engine.on(
        E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT { return engine.Purge(false, true); });
}

HRESULT CoSerialPort::PurgeBuffers()
{
    return m_engine.on(
        E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT { return engine.Purge(true, true); });
}

HRESULT CoSerialPort::Lock()
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        engine.Lock();
        return S_OK;
    });
}

HRESULT CoSerialPort::Unlock()
{
    // A thread that does not hold the lock cannot leave it.
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        return engine.Unlock() ? S_OK : E_FAIL;
    });
}

HRESULT CoSerialPort::GetLastError(LONG *plECode)
{
    return m_engine.on(S_OK, [&](CSerialPortImpl &engine) -> HRESULT {
        // Gives the engine's last stored system error code, cast to LONG.
        return readOut(plECode, static_cast<LONG>(engine.GetLastError()));
    });
}

HRESULT CoSerialPort::ConnectToDebugLog(ULONG ulLogId)
{
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        return engine.ConnectToDebugLog(ulLogId);
    });
}

HRESULT CoSerialPort::DisconnectFromDebugLog()
{
    return m_engine.on(
        S_OK, [&](CSerialPortImpl &engine) -> HRESULT { return engine.DisconnectFromDebugLog(); });
}

HRESULT CoSerialPort::GetHResult(HRESULT hrCode, BSTR *pbstrText)
{
    // Needs no open port: the text comes from SerialResultText, and a code it does not know yields
    // E_FAIL.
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
    return m_engine.on(E_FAIL, [&](CSerialPortImpl &engine) -> HRESULT {
        // Both out-pointers are checked before the engine writes them. The engine writes both even
        // when it returns SERIAL_E_NO_MAX_SIZE.
        if (!pulMaxRcvSize || !pulMaxSendSize)
            return E_POINTER;
        return engine.GetMaxPacketDataSize(pulMaxRcvSize, pulMaxSendSize);
    });
}
