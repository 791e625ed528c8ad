#include "ModbusEngine.h"

#include "ModbusFraming.h"
#include "ModbusLog.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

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
    m_log.AppendText("ModbusComm - ProcessMessage").EndEntry(kLogFlush);
    if (!conn || !conn->Port()) {
        m_log.AppendText("ModbusComm - IO Connection Closed").EndEntry(kLogFlush);
        return finish({ModbusStep::Connection, MBCOMM_E_NO_CONNECTION}, MBCOMM_E_NO_CONNECTION);
    }
    CModbusMsg *msg = m_msg.get();
    if (!msg)
        return finish({ModbusStep::Connection, MBCOMM_E_INVALID_MESSAGE}, MBCOMM_E_INVALID_MESSAGE);

    std::array<BYTE, kModbusBufSize> frame;
    USHORT frameLen = static_cast<USHORT>(frame.size());
    USHORT expected = 0;
    HRESULT framed = S_OK;
    {
        std::lock_guard guard(m_statsLock);
        framed = msg->GetRequestFrame(m_settings.framing, frame.data(), &frameLen, &expected);
    }
    if (FAILED(framed))
        return finish({ModbusStep::Frame, framed}, framed);
    if (expected > kModbusBufSize)
        return finish({ModbusStep::Frame, MBCOMM_E_INVALID_RESPONSE_LENGTH},
                      MBCOMM_E_INVALID_RESPONSE_LENGTH);

    IIOAbstract3 *port = conn->Port();
    PortTransaction transaction(port);
    if (FAILED(transaction.result()))
        return finish({ModbusStep::PortLock, transaction.result()}, transaction.result());

    const bool isRead = msg->IsReadFunction();
    const Transaction t{*conn,
                        *port,
                        *msg,
                        frame.data(),
                        frameLen,
                        expected,
                        replyHeadLen(*port, expected),
                        isRead ? m_settings.readTimeOutMs : m_settings.writeTimeOutMs,
                        {static_cast<BYTE>(msg->DeviceAddress()), msg->FunctionCode(), expected}};
    if (HRESULT hr = port->SetReadTimeOut(t.timeOutMs); FAILED(hr))
        return finish({ModbusStep::TimeOut, hr}, hr);
    if (HRESULT hr = conn->SetWriteTimeOut(t.timeOutMs); FAILED(hr))
        return finish({ModbusStep::TimeOut, hr}, hr);

    // A reply left on its way that would pass every check of this request must pass first.
    CModbusLateReplies &late = conn->LateReplies();
    const ULONG quietMs = m_settings.readTimeOutMs;
    if (std::optional<ULONGLONG> dueMs = expected > 0 ? late.DueMs(t.reply) : std::nullopt) {
        // Quiet for one read time-out after the reply was due.
        const ULONGLONG quietFrom = *dueMs + quietMs, now = m_clock.TickMs();
        const ULONG firstWaitMs = quietFrom > now ? static_cast<ULONG>(quietFrom - now) : 0;
        if (HRESULT hr =
                settle(t, firstWaitMs, quietMs, ULONGLONG(m_settings.retries + 1) * quietMs);
            FAILED(hr))
            return finish({ModbusStep::QuietLine, hr}, hr);
        late.Clear();
    }

    const ULONGLONG start = m_clock.TickMs();
    ModbusRetryState retry{m_settings.retries, false};
    Attempt last;
    ULONGLONG firstSentMs = 0; // of the first attempt whose reply may still be coming
    bool firstToCome = true;
    bool resent = false;
    for (;;) {
        last = attempt(t);
        // The attempt discarded the line's input just before it sent.
        late.DeleteExpired(last.sentMs);
        if (std::exchange(firstToCome, false))
            firstSentMs = last.sentMs;
        const ModbusRetryStep step = ModbusNextRetryStep(retry, outcomeOf(last), !late.Empty());
        retry = step.next;
        if (step.action == ModbusRetryAction::Stop)
            break;
        resent = true;
        if (step.countsAsRetry) {
            std::lock_guard guard(m_statsLock);
            ++m_msgRetries;
        }
        // Every attempt sends the same bytes, so a late reply to an earlier one answers
        // this one too. Only the rest of a frame that came short or damaged is let pass.
        HRESULT hr = S_OK;
        if (step.action == ModbusRetryAction::QuietThenResend) {
            hr = settle(t, quietMs, quietMs, ULONGLONG(m_settings.retries + 1) * quietMs);
            late.Clear();
            firstToCome = true; // no earlier attempt's reply is still coming
        } else if (step.action == ModbusRetryAction::DrainThenResend) {
            const ULONG gapMs = frameGapMs(t.conn);
            hr = settle(t, gapMs, gapMs, t.timeOutMs);
        }
        if (FAILED(hr)) {
            last = {true, false, false, {ModbusStep::QuietLine, hr}};
            break;
        }
    }
    // An exception reply comes whole, but any other failure may leave a reply on its way.
    // After a resend the reply taken may have answered the first attempt: the last attempt's
    // twin may then come as late after its send.
    const ULONGLONG endMs = m_clock.TickMs();
    if (expected > 0 && !last.ok && last.failure.step != ModbusStep::Exception)
        late.AddOnItsWay(t.reply, endMs, quietMs);
    else if (expected > 0 && last.ok && resent)
        late.AddOnItsWay(t.reply, std::max(endMs, last.sentMs + (endMs - firstSentMs)), quietMs);

    recordStatistics(last.ok, isRead, static_cast<ULONG>(m_clock.TickMs() - start));
    return last.ok ? finish({}, S_OK) : finish(last.failure, E_FAIL);
}

CModbusEngine::Attempt CModbusEngine::attempt(const Transaction &t)
{
    const ULONG gap = m_settings.gapMs;
    if (gap > 0)
        m_clock.SleepMs(gap);
    t.port.PurgeBuffers();
    const ULONGLONG sentMs = m_clock.TickMs();
    if (HRESULT hr = t.conn.Send(t.frameLen, t.frame); FAILED(hr))
        return {true, false, false, {ModbusStep::Send, hr}, sentMs};
    if (t.expected == 0)
        return {true, true, false, {}, sentMs};
    if (gap > 0)
        m_clock.SleepMs(gap);

    std::array<BYTE, kModbusBufSize> reply{};
    ULONG received = t.headLen;
    HRESULT hrRecv = t.conn.Receive(&received, reply.data());
    received = std::min<ULONG>(received, t.headLen); // never more than was asked for
    if (SUCCEEDED(hrRecv) && received < t.expected) {
        // An exception reply is whole with its head; any other reply has more to come.
        const HRESULT hrHead = load(t.msg, received, reply.data());
        if (hrHead == MBAPI_E_RESPONSE_EXCEPTION)
            return {true, false, false, {ModbusStep::Exception, hrHead}, sentMs};
        if (SUCCEEDED(hrHead)) {
            std::lock_guard guard(m_statsLock);
            t.msg.DiscardResponse();
        }
        ULONG rest = t.expected - received;
        hrRecv = t.conn.Receive(&rest, reply.data() + received);
        received += std::min<ULONG>(rest, t.expected - received);
    }
    if (FAILED(hrRecv)) {
        // An exception reply that came short of its head ends in a time-out; anything
        // else short is retried.
        if (received == 0)
            return {false, false, false, {ModbusStep::Reply, hrRecv}, sentMs};
        HRESULT hrLoad = load(t.msg, received, reply.data());
        if (hrLoad == MBAPI_E_RESPONSE_EXCEPTION)
            return {true, false, false, {ModbusStep::Exception, hrLoad}, sentMs};
        if (SUCCEEDED(hrLoad)) {
            // A reply that did not arrive whole is not trusted, and it must not block
            // the next attempt's load.
            std::lock_guard guard(m_statsLock);
            t.msg.DiscardResponse();
        }
        return {false, false, true, {ModbusStep::Reply, hrRecv}, sentMs};
    }
    HRESULT hrLoad = load(t.msg, received, reply.data());
    if (SUCCEEDED(hrLoad))
        return {true, true, false, {}, sentMs};
    // A frame that fails its checks may be longer than the one expected, or out of step
    // with the line: its rest may still be coming.
    const ModbusStep step = ModbusReplyStep(hrLoad);
    return {step == ModbusStep::Exception,
            false,
            step != ModbusStep::Exception,
            {step, hrLoad},
            sentMs};
}

USHORT CModbusEngine::replyHeadLen(IIOAbstract3 &port, USHORT expected) const
{
    // A packet port (IrDA) drops what a read leaves of a packet: the reply is read whole.
    ULONG type = 0;
    const ModbusFraming *wire = ModbusFramingOf(m_settings.framing);
    if (!wire || FAILED(port.GetPortType(&type)) || type == IOPORT_TYPE_IRDA)
        return expected;
    return static_cast<USHORT>(std::min<std::size_t>(expected, wire->minReplyLen));
}

ModbusAttemptOutcome CModbusEngine::outcomeOf(const Attempt &a)
{
    if (a.done)
        return ModbusAttemptOutcome::Done;
    return a.damaged ? ModbusAttemptOutcome::Damaged : ModbusAttemptOutcome::Silent;
}

HRESULT CModbusEngine::settle(const Transaction &t, ULONG firstWaitMs, ULONG quietMs,
                              ULONGLONG budgetMs)
{
    drainLine(t.conn, firstWaitMs, quietMs, budgetMs);
    return t.port.SetReadTimeOut(t.timeOutMs);
}

ULONG CModbusEngine::frameGapMs(CIOConnection &conn) const
{
    // The RTU inter-frame gap of the line's rate: over 3.5 characters at any rate, in
    // either framing.
    if (UINT baud = conn.Baud(); baud > 0)
        return (40000u + baud - 1) / baud;
    return std::max<ULONG>(m_settings.gapMs, 1);
}

void CModbusEngine::recordStatistics(bool ok, bool isRead, ULONG elapsedMs)
{
    std::lock_guard guard(m_statsLock);
    m_msgMs = elapsedMs;
    ++m_stats.totalMsgs;
    m_stats.retriesSum += m_msgRetries;
    if (!ok)
        return;
    if (isRead) {
        ++m_stats.readMsgs;
        m_stats.readMsSum += elapsedMs;
    } else {
        ++m_stats.writeMsgs;
        m_stats.writeMsSum += elapsedMs;
    }
}

HRESULT CModbusEngine::finish(ModbusFailure failure, HRESULT result)
{
    {
        std::lock_guard guard(m_statsLock);
        m_failure = failure;
    }
    if (failure.step != ModbusStep::None)
        m_log
            .AppendString(std::string("ModbusComm - ProcessMessage - Failed at: ") +
                          ModbusStepName(failure.step) + ", code: " + ModbusCodeText(failure.cause))
            .EndEntry(kLogFlush);
    return result;
}

ModbusFailure CModbusEngine::LastFailure()
{
    std::lock_guard guard(m_statsLock);
    return m_failure;
}

void CModbusEngine::drainLine(CIOConnection &conn, ULONG firstWaitMs, ULONG quietMs,
                              ULONGLONG budgetMs)
{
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
