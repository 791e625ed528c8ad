#pragma once
// The boot loader's pauses and read time-outs, and the sleeper that makes the
// pauses, in one place: the real values by default; tests shorten them.

#include <chrono>
#include <functional>
#include <thread>

#include "com/Types.h"

struct FlashTiming {
    DWORD readTimeoutMs = 10000;     // synchronisation, ID check, rate change, erase, last page
    DWORD pageStatusTimeoutMs = 150; // status after each programmed page
    DWORD commandPauseMs = 50;       // after 0x50, 0x75, the erase, the ID check; around the burst
    DWORD fillerPauseMs = 20;        // after each filler byte of the burst
    DWORD settlePauseMs = 1000;      // after synchronising and after each confirmed rate code
    std::function<void(DWORD)> sleep = [](DWORD ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
};
