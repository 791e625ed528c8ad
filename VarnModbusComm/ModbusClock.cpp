#include "ModbusClock.h"

#include <sys/prctl.h>

#include <chrono>
#include <thread>

namespace {

class CSystemClock final : public IModbusClock {
public:
    ULONGLONG TickMs() override
    {
        using namespace std::chrono;
        return static_cast<ULONGLONG>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(ULONG ms) override
    {
        if (ms == 0)
            return;
        // The RTU gap is a millisecond or two: the kernel's default slack of 50 us per
        // wake-up would be a tenth of a whole transaction at 115200 baud.
        thread_local bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
        (void)precise;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

} // namespace

IModbusClock &ModbusSystemClock()
{
    static CSystemClock clock;
    return clock;
}
