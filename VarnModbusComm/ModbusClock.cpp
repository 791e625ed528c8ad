#include "VarnModbusComm/ModbusClock.h"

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
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

} // namespace

IModbusClock &ModbusSystemClock()
{
    static CSystemClock clock;
    return clock;
}
