#pragma once
// Real time for the short waits (inter-frame gaps), virtual time for the transfer polls, so a
// handshake's 200 and 500 ms pauses and its time-outs cost nothing.

#include <chrono>
#include <mutex>
#include <thread>

#include "ModbusClock.h"

namespace modbus_test {

class CFastPollClock final : public IModbusClock {
public:
    ULONGLONG TickMs() override
    {
        using namespace std::chrono;
        std::lock_guard g(m_lock);
        return static_cast<ULONGLONG>(
                   duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) +
               m_skipped;
    }
    void SleepMs(ULONG ms) override
    {
        if (ms <= 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard g(m_lock);
        m_skipped += ms;
    }

private:
    std::mutex m_lock;
    ULONGLONG m_skipped = 0;
};

} // namespace modbus_test
