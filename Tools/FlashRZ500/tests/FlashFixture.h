#pragma once
// A boot-loader simulator on a pty, firmware files made on the spot, and
// shortened pauses so a flash takes a fraction of a second.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "FlashTiming.h"
#include "BootLoaderSim.h"

namespace flashtest {

inline FlashTiming FastTiming()
{
    FlashTiming t;
    // Pauses shortened; the waits for replies that do come stay long enough for a busy machine.
    t.readTimeoutMs = 1500;
    t.pageStatusTimeoutMs = 1500;
    t.commandPauseMs = 2;
    t.fillerPauseMs = 0;
    t.settlePauseMs = 2;
    t.sleep = [](DWORD ms) {
        if (ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    return t;
}

// Bytes by address -> an S-record file (S2 records of up to 32 bytes).
inline std::string WriteSRecords(const std::string &name,
                                 const std::map<DWORD, std::vector<BYTE>> &blocks)
{
    std::string text = "S00600004844521B\n";
    for (const auto &[base, bytes] : blocks) {
        for (std::size_t off = 0; off < bytes.size(); off += 32) {
            std::size_t n = std::min<std::size_t>(32, bytes.size() - off);
            DWORD a = base + static_cast<DWORD>(off);
            char line[128];
            int len = std::snprintf(line, sizeof line, "S2%02X%06X", unsigned(n + 4), a);
            unsigned sum = unsigned(n + 4) + (a >> 16 & 0xFF) + (a >> 8 & 0xFF) + (a & 0xFF);
            for (std::size_t i = 0; i < n; ++i) {
                len += std::snprintf(line + len, sizeof line - std::size_t(len), "%02X",
                                     bytes[off + i]);
                sum += bytes[off + i];
            }
            std::snprintf(line + len, sizeof line - std::size_t(len), "%02X\n", ~sum & 0xFF);
            text += line;
        }
    }
    text += "S804000000FB\n";
    std::string path = telvane::test::testDir() + "/" + name;
    telvane::test::writeFile(path, text);
    return path;
}

inline std::vector<BYTE> Pattern(std::size_t n, unsigned seed)
{
    std::vector<BYTE> v(n);
    unsigned x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<BYTE>(x >> 16);
    }
    return v;
}

inline int CountContaining(const std::vector<std::string> &log, const std::string &what)
{
    int n = 0;
    for (const auto &l : log)
        n += l.find(what) != std::string::npos ? 1 : 0;
    return n;
}

} // namespace flashtest
