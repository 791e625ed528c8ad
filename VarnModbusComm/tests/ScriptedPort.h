#pragma once
// A transport that answers from a script, and a virtual clock, for driving the
// request engine without a line.

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "IIOAbstract.h"
#include "ISerialPort.h"
#include "ModbusClock.h"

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

// The device's answer to one send.
struct ScriptedReply {
    std::vector<BYTE> bytes; // handed out, at most as many as were asked for; none: no reply
    HRESULT hr = S_OK;       // the receive's result
    ULONG takesMs = 0;       // virtual time from the send until it has arrived
    ULONG repeats = 0;       // it arrives this many more times, everyMs apart (a noisy line)
    ULONG everyMs = 0;
};

// With a clock, replies arrive in virtual time, in the order of their arrival: a receive waits
// up to the read time-out for the next one, a purge drops those that have arrived. Without
// one, every reply is there at once.
class CScriptedPort final : public telvane::com::ComObject<CScriptedPort, IIOAbstract3> {
public:
    CVirtualClock *clock = nullptr;
    ULONG portType = IOPORT_TYPE_SERIAL;
    // Answers each send; else the next of replies answers it; else nothing does.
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
        ScriptedReply r;
        if (device) {
            r = device(sent.back());
        } else if (!replies.empty()) {
            r = replies.front();
            replies.pop_front();
        } else {
            return S_OK;
        }
        if (r.bytes.empty())
            return S_OK;
        const ULONGLONG at = now() + r.takesMs;
        for (ULONG i = 0; i <= r.repeats; ++i) {
            const Arrival a{r, at + ULONGLONG(i) * r.everyMs};
            m_onTheWay.insert(
                std::upper_bound(m_onTheWay.begin(), m_onTheWay.end(), a,
                                 [](const Arrival &x, const Arrival &y) { return x.at < y.at; }),
                a);
        }
        return S_OK;
    }
    HRESULT Receive(ULONG *pulRespLen, BYTE *pucRespBuf) override
    {
        wanted.push_back(*pulRespLen);
        const ULONG timeOut = readTimeOuts.empty() ? 0 : readTimeOuts.back();
        if (m_onTheWay.empty() || (clock && m_onTheWay.front().at > now() + timeOut)) {
            if (clock)
                clock->Advance(timeOut);
            *pulRespLen = 0;
            return SERIAL_E_READ_TIMEOUT;
        }
        Arrival a = m_onTheWay.front();
        m_onTheWay.pop_front();
        if (clock && a.at > now())
            clock->Advance(static_cast<ULONG>(a.at - now()));
        ULONG n = std::min<ULONG>(*pulRespLen, static_cast<ULONG>(a.reply.bytes.size()));
        std::copy(a.reply.bytes.begin(), a.reply.bytes.begin() + n, pucRespBuf);
        *pulRespLen = n;
        if (n < a.reply.bytes.size()) {
            // The rest stays on the line for the next receive, as on a serial line.
            Arrival rest = a;
            rest.reply.bytes.erase(rest.reply.bytes.begin(), rest.reply.bytes.begin() + n);
            m_onTheWay.push_front(rest);
        }
        if (FAILED(a.reply.hr))
            return a.reply.hr;
        return n < wanted.back() ? SERIAL_E_READ_TIMEOUT : S_OK;
    }
    HRESULT PurgeOutput() override { return S_OK; }
    HRESULT PurgeInput() override { return S_OK; }
    HRESULT PurgeBuffers() override
    {
        ++purges;
        std::erase_if(m_onTheWay, [&](const Arrival &a) { return !clock || a.at <= now(); });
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

private:
    struct Arrival {
        ScriptedReply reply;
        ULONGLONG at;
    };
    ULONGLONG now() const { return clock ? clock->TickMs() : 0; }

    std::deque<Arrival> m_onTheWay;
};

} // namespace modbus_test
