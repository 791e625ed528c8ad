#pragma once
// What the interface calls of the port components share: an exception below a
// call ends as E_UNEXPECTED, and out values go through checked pointers.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "com/Guarded.h"
#include "com/HResult.h"

// The transport chain as each port component's class declares it.
#define PORT_CALLS_IIOABSTRACT3_METHODS                                                            \
    HRESULT Close() override;                                                                      \
    HRESULT Send(ULONG ulLen, const BYTE *pucMsgBuf) override;                                     \
    HRESULT Receive(ULONG *pulRespLen, BYTE *pucRespBuf) override;                                 \
    HRESULT PurgeOutput() override;                                                                \
    HRESULT PurgeInput() override;                                                                 \
    HRESULT PurgeBuffers() override;                                                               \
    HRESULT GetReadTimeOut(ULONG *pulTOms) override;                                               \
    HRESULT SetReadTimeOut(ULONG ulTOms) override;                                                 \
    HRESULT GetWriteTimeOut(ULONG *pulTOms) override;                                              \
    HRESULT SetWriteTimeOut(ULONG ulTOms) override;                                                \
    HRESULT Lock() override;                                                                       \
    HRESULT Unlock() override;                                                                     \
    HRESULT GetLastError(LONG *plECode) override;                                                  \
    HRESULT ConnectToDebugLog(ULONG ulLogId) override;                                             \
    HRESULT DisconnectFromDebugLog() override;                                                     \
    HRESULT GetHResult(HRESULT hrCode, BSTR *pbstrText) override;                                  \
    HRESULT GetPortType(ULONG *pulPortType) override;                                              \
    HRESULT ReceiveUntil(ULONG *pulRespLen, BYTE *pucRespBuf, BYTE ucTerm) override;               \
    HRESULT GetMaxPacketDataSize(ULONG *pulMaxRcvSize, ULONG *pulMaxSendSize) override

namespace port_calls {

using telvane::com::guarded;

template <class T> HRESULT readOut(T *out, T value)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Where an engine's debug-log texts also go (tests watch an engine through it).
class CLogTap {
public:
    void set(std::function<void(const std::string &)> tap)
    {
        std::lock_guard lock(m_lock);
        m_tap = std::move(tap);
        m_active = static_cast<bool>(m_tap);
    }
    // Whether a tap is set; without one a text need not be built.
    bool active() const { return m_active.load(std::memory_order_relaxed); }
    void operator()(const std::string &text)
    {
        if (!active())
            return;
        std::function<void(const std::string &)> tap;
        {
            std::lock_guard lock(m_lock);
            tap = m_tap;
        }
        if (tap)
            tap(text);
    }

private:
    std::mutex m_lock;
    std::function<void(const std::string &)> m_tap;
    std::atomic<bool> m_active{false};
};

// The engine of an open port. Each call holds its own reference for its run, so a
// Close on another thread never frees an engine that a running call uses.
template <class E> class CEngineSlot {
public:
    std::shared_ptr<E> get() const
    {
        std::lock_guard lock(m_lock);
        return m_pEngine;
    }

    // f(engine) on the engine of the open port, or `without` when there is none.
    template <class F> HRESULT on(HRESULT without, F &&f) const
    {
        return guarded([&]() -> HRESULT {
            std::shared_ptr<E> engine = get();
            return engine ? f(*engine) : without;
        });
    }

    // f(slot) under the slot's lock: an open looks at the engine there and may put one in.
    template <class F> HRESULT open(F &&f)
    {
        return guarded([&]() -> HRESULT {
            std::lock_guard lock(m_lock);
            return f(m_pEngine);
        });
    }

    // Closes the engine and forgets it. Closing waits for the engine's own lock, so a
    // thread between Lock and Unlock still finds the engine for its Unlock.
    HRESULT close()
    {
        return guarded([&]() -> HRESULT {
            std::shared_ptr<E> engine = get();
            if (!engine)
                return S_OK;
            engine->Close();
            std::lock_guard lock(m_lock);
            if (m_pEngine == engine)
                m_pEngine.reset();
            return S_OK;
        });
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<E> m_pEngine;
};

} // namespace port_calls
