#include "ModbusEngine.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Every way out of a transaction gives the port back.
class PortTransaction {
public:
    explicit PortTransaction(IIOAbstract3 *port) : m_port(port) { m_hr = m_port->Lock(); }
    ~PortTransaction()
    {
        if (SUCCEEDED(m_hr))
            m_port->Unlock();
    }
    PortTransaction(const PortTransaction &) = delete;
    PortTransaction &operator=(const PortTransaction &) = delete;
    HRESULT result() const { return m_hr; }

private:
    IIOAbstract3 *m_port;
    HRESULT m_hr;
};

} // namespace

void CModbusEngine::ReplaceMessage(std::unique_ptr<CModbusMsg> msg)
{
    std::unique_ptr<CModbusMsg> old;
    std::lock_guard guard(m_statsLock);
    old = std::exchange(m_msg, std::move(msg));
    m_msgMs = 0;
    m_msgRetries = 0;
}

HRESULT CModbusEngine::load(CModbusMsg &msg, ULONG len, const BYTE *reply)
{
    std::lock_guard guard(m_statsLock);
    return msg.LoadResponse(len, reply);
}

HRESULT CModbusEngine::ProcessMessage(CIOConnection *conn)
{
    m_log.AppendText("ModbusComm - ProcessMessage").EndEntry(2);
    if (!conn || !conn->Port()) {
        m_log.AppendText("ModbusComm - IO Connection Closed").EndEntry(2);
        return MBCOMM_E_NO_CONNECTION;
    }
    CModbusMsg *msg = m_msg.get();
    if (!msg)
        return MBCOMM_E_INVALID_MESSAGE;

    std::array<BYTE, kModbusBufSize> frame{};
    USHORT frameLen = static_cast<USHORT>(frame.size());
    USHORT expected = 0;
    {
        std::lock_guard guard(m_statsLock);
        if (HRESULT hr =
                msg->GetRequestFrame(m_settings.framing, frame.data(), &frameLen, &expected);
            FAILED(hr))
            return hr;
    }
    if (expected > kModbusBufSize)
        return MBCOMM_E_INVALID_RESPONSE_LENGTH;

    IIOAbstract3 *port = conn->Port();
    PortTransaction transaction(port);
    if (FAILED(transaction.result()))
        return transaction.result();

    bool isRead = msg->IsReadFunction();
    ULONG timeOut = isRead ? m_settings.readTimeOutMs : m_settings.writeTimeOutMs;
    if (HRESULT hr = port->SetReadTimeOut(timeOut); FAILED(hr))
        return hr;
    if (HRESULT hr = conn->SetWriteTimeOut(timeOut); FAILED(hr))
        return hr;

    // Block replies carry no offset: a late reply to an earlier request would pass every
    // check of the next one. So after a failed attempt the line must go quiet before the
    // next request, and a reply left behind by a transaction that gave up is let pass too.
    const ULONG quietMs = m_settings.readTimeOutMs;
    auto settle = [&](ULONG firstWaitMs) {
        settleLine(*conn, firstWaitMs);
        return port->SetReadTimeOut(timeOut);
    };
    if (std::optional<ULONGLONG> since = conn->TakeUnsettled()) {
        const ULONGLONG idle = m_clock.TickMs() - *since;
        if (HRESULT hr = settle(idle >= quietMs ? 0 : static_cast<ULONG>(quietMs - idle));
            FAILED(hr))
            return hr;
    }

    const ULONGLONG start = m_clock.TickMs();
    const ULONG gap = m_settings.gapMs;
    bool ok = false;
    bool exception = false;
    bool retried = false;
    for (ULONG attempt = 0; attempt <= m_settings.retries; ++attempt) {
        if (attempt > 0) {
            retried = true;
            {
                std::lock_guard guard(m_statsLock);
                ++m_msgRetries;
            }
            if (FAILED(settle(quietMs)))
                break;
        }
        if (gap > 0)
            m_clock.SleepMs(gap);
        port->PurgeBuffers();
        if (FAILED(conn->Send(frameLen, frame.data())))
            break;
        if (expected == 0) {
            ok = true;
            break;
        }
        if (gap > 0)
            m_clock.SleepMs(gap);

        std::array<BYTE, kModbusBufSize> reply{};
        ULONG received = expected;
        HRESULT hrRecv = conn->Receive(&received, reply.data());
        received = std::min<ULONG>(received, expected); // never more than was asked for
        if (FAILED(hrRecv)) {
            // A short exception reply ends in a time-out; anything else short is retried.
            if (received == 0)
                continue;
            HRESULT hrLoad = load(*msg, received, reply.data());
            if (hrLoad == MBAPI_E_RESPONSE_EXCEPTION) {
                exception = true;
                break;
            }
            if (SUCCEEDED(hrLoad)) {
                // A reply that did not arrive whole is not trusted, and it must not block
                // the next attempt's load.
                std::lock_guard guard(m_statsLock);
                msg->DiscardResponse();
            }
            continue;
        }
        HRESULT hrLoad = load(*msg, received, reply.data());
        if (SUCCEEDED(hrLoad)) {
            ok = true;
            break;
        }
        if (hrLoad == MBAPI_E_RESPONSE_EXCEPTION) {
            exception = true;
            break;
        }
    }
    // An exception reply comes whole, but any other failure may leave a reply on its way,
    // and after a retry the reply taken may have been the late one, its twin still coming.
    if ((!ok && !exception) || retried)
        conn->MarkUnsettled(m_clock.TickMs());

    const ULONG elapsed = static_cast<ULONG>(m_clock.TickMs() - start);
    {
        std::lock_guard guard(m_statsLock);
        m_msgMs = elapsed;
        ++m_stats.totalMsgs;
        m_stats.retriesSum += m_msgRetries;
        if (ok && isRead) {
            ++m_stats.readMsgs;
            m_stats.readMsSum += elapsed;
        } else if (ok) {
            ++m_stats.writeMsgs;
            m_stats.writeMsSum += elapsed;
        }
    }
    return ok ? S_OK : E_FAIL;
}

void CModbusEngine::settleLine(CIOConnection &conn, ULONG firstWaitMs)
{
    const ULONG quietMs = m_settings.readTimeOutMs;
    const ULONGLONG budgetMs = ULONGLONG(m_settings.retries + 1) * quietMs;
    const ULONGLONG deadline = m_clock.TickMs() + budgetMs;
    ULONG waitMs = firstWaitMs;
    for (;;) {
        if (FAILED(conn.Port()->SetReadTimeOut(waitMs)))
            return;
        std::array<BYTE, kModbusBufSize> junk{};
        ULONG received = static_cast<ULONG>(junk.size());
        // The port waits up to the time-out for each byte, so a failure with nothing
        // received means the line was quiet that long.
        if (FAILED(conn.Receive(&received, junk.data())) && received == 0)
            return;
        if (m_clock.TickMs() >= deadline)
            return;
        waitMs = quietMs;
    }
}

HRESULT CModbusEngine::GetCurMsgTime(UINT *puiMs)
{
    if (!puiMs)
        return E_POINTER;
    std::lock_guard guard(m_statsLock);
    if (!m_msg)
        return MBCOMM_E_INVALID_MESSAGE;
    if (!m_msg->HasResponse())
        return MBCOMM_E_RESPONSE_NOT_LOADED;
    *puiMs = m_msgMs;
    return S_OK;
}

HRESULT CModbusEngine::GetCurMsgNumRetries(USHORT *pusRetries)
{
    if (!pusRetries)
        return E_POINTER;
    std::lock_guard guard(m_statsLock);
    if (!m_msg)
        return MBCOMM_E_INVALID_MESSAGE;
    if (!m_msg->HasResponse())
        return MBCOMM_E_RESPONSE_NOT_LOADED;
    *pusRetries = m_msgRetries;
    return S_OK;
}

HRESULT CModbusEngine::GetLastExceptionCode(BYTE *code, const char **name)
{
    if (!code || !name)
        return E_POINTER;
    *code = 0;
    *name = nullptr;
    std::lock_guard guard(m_statsLock);
    if (!m_msg)
        return MBCOMM_E_INVALID_MESSAGE;
    if (!m_msg->HasResponse())
        return MBCOMM_E_RESPONSE_NOT_LOADED;
    if (HRESULT hr = m_msg->GetExceptionCode(code); FAILED(hr))
        return hr;
    *name = ModbusExceptionName(*code);
    return S_OK;
}

void CModbusEngine::GetFileXferStatus(UINT *size, UINT *done)
{
    std::lock_guard guard(m_statsLock);
    *size = m_xferSize;
    *done = m_xferDone;
}

void CModbusEngine::SetFileXferStatus(UINT size, UINT done)
{
    std::lock_guard guard(m_statsLock);
    m_xferSize = size;
    m_xferDone = done;
}

ModbusStatistics CModbusEngine::Statistics()
{
    std::lock_guard guard(m_statsLock);
    return m_stats;
}

void CModbusEngine::ResetStatistics()
{
    std::lock_guard guard(m_statsLock);
    m_stats = {};
}
