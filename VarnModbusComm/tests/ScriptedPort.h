#pragma once
// A transport that answers from a script, and a virtual clock, for driving the
// request engine without a line.

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "VarnComm/IIOAbstract.h"
#include "VarnComm/ISerialPort.h"
#include "VarnModbusComm/ModbusClock.h"

namespace modbus_test {

class CVirtualClock final : public IModbusClock {
public:
    ULONGLONG TickMs() override
    {
        std::lock_guard g(m_lock);
        return m_now;
    }
    void SleepMs(ULONG ms) override
    {
        std::lock_guard g(m_lock);
        m_sleeps.push_back(ms);
        m_now += ms;
    }
    void Advance(ULONG ms)
    {
        std::lock_guard g(m_lock);
        m_now += ms;
    }
    std::vector<ULONG> Sleeps()
    {
        std::lock_guard g(m_lock);
        return m_sleeps;
    }
    void ClearSleeps()
    {
        std::lock_guard g(m_lock);
        m_sleeps.clear();
    }

private:
    std::mutex m_lock;
    ULONGLONG m_now = 1'000'000;
    std::vector<ULONG> m_sleeps;
};

// What the port does with one receive.
struct ScriptedReply {
    std::vector<BYTE> bytes; // handed out, at most as many as were asked for
    HRESULT hr = S_OK;       // the receive's result
    ULONG takesMs = 0;       // virtual time the receive takes
};

class CScriptedPort final : public telvane::com::ComObject<CScriptedPort, IIOAbstract3> {
public:
    CVirtualClock *clock = nullptr;
    ULONG portType = IOPORT_TYPE_SERIAL;
    // Answers each send; when empty, every receive times out with nothing.
    std::function<ScriptedReply(const std::vector<BYTE> &request)> device;
    std::deque<ScriptedReply> replies;
    HRESULT sendResult = S_OK;
    HRESULT readTimeOutResult = S_OK;
    HRESULT writeTimeOutResult = S_OK;

    std::vector<std::vector<BYTE>> sent;
    std::vector<ULONG> wanted;
    std::vector<ULONG> readTimeOuts;
    std::vector<ULONG> writeTimeOuts;
    int locks = 0;
    int unlocks = 0;
    int depthAtSend = -1;
    int purges = 0;
    int closes = 0;
    int logDisconnects = 0;
    ULONG maxRcv = 0;
    ULONG maxSend = 0;
    HRESULT maxSizeResult = S_OK;

    HRESULT Close() override
    {
        ++closes;
        return S_OK;
    }
    HRESULT Send(ULONG ulLen, const BYTE *pucMsgBuf) override
    {
        depthAtSend = locks - unlocks;
        sent.emplace_back(pucMsgBuf, pucMsgBuf + ulLen);
        if (FAILED(sendResult))
            return sendResult;
        if (device)
            replies.push_back(device(sent.back()));
        return S_OK;
    }
    HRESULT Receive(ULONG *pulRespLen, BYTE *pucRespBuf) override
    {
        wanted.push_back(*pulRespLen);
        if (replies.empty()) {
            *pulRespLen = 0;
            return SERIAL_E_READ_TIMEOUT;
        }
        ScriptedReply r = replies.front();
        replies.pop_front();
        if (clock)
            clock->Advance(r.takesMs);
        ULONG n = std::min<ULONG>(*pulRespLen, static_cast<ULONG>(r.bytes.size()));
        std::copy(r.bytes.begin(), r.bytes.begin() + n, pucRespBuf);
        *pulRespLen = n;
        if (FAILED(r.hr))
            return r.hr;
        return n < wanted.back() ? SERIAL_E_READ_TIMEOUT : S_OK;
    }
    HRESULT PurgeOutput() override { return S_OK; }
    HRESULT PurgeInput() override { return S_OK; }
    HRESULT PurgeBuffers() override
    {
        ++purges;
        return S_OK;
    }
    HRESULT GetReadTimeOut(ULONG *p) override
    {
        *p = readTimeOuts.empty() ? 0 : readTimeOuts.back();
        return S_OK;
    }
    HRESULT SetReadTimeOut(ULONG v) override
    {
        readTimeOuts.push_back(v);
        return readTimeOutResult;
    }
    HRESULT GetWriteTimeOut(ULONG *p) override
    {
        *p = writeTimeOuts.empty() ? 0 : writeTimeOuts.back();
        return S_OK;
    }
    HRESULT SetWriteTimeOut(ULONG v) override
    {
        writeTimeOuts.push_back(v);
        return writeTimeOutResult;
    }
    HRESULT Lock() override
    {
        ++locks;
        return S_OK;
    }
    HRESULT Unlock() override
    {
        ++unlocks;
        return S_OK;
    }
    HRESULT GetLastError(LONG *p) override
    {
        *p = 0;
        return S_OK;
    }
    HRESULT ConnectToDebugLog(ULONG) override { return S_OK; }
    HRESULT DisconnectFromDebugLog() override
    {
        ++logDisconnects;
        return S_OK;
    }
    HRESULT GetHResult(HRESULT, BSTR *p) override
    {
        *p = nullptr;
        return E_FAIL;
    }
    HRESULT GetPortType(ULONG *p) override
    {
        *p = portType;
        return S_OK;
    }
    HRESULT ReceiveUntil(ULONG *pulRespLen, BYTE *, BYTE) override
    {
        *pulRespLen = 0;
        return E_NOTIMPL;
    }
    HRESULT GetMaxPacketDataSize(ULONG *pulMaxRcvSize, ULONG *pulMaxSendSize) override
    {
        *pulMaxRcvSize = maxRcv;
        *pulMaxSendSize = maxSend;
        return maxSizeResult;
    }
};

} // namespace modbus_test
