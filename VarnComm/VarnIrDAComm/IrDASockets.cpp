/*
 * Starts and stops the sockets library once per process and keeps the reason start-up failed.
 * g_started gates both ways: Startup returns at once when it is set, and Cleanup calls WSACleanup
 * only when its own exchange cleared the flag, so a second cleanup does nothing. The failure text
 * sits behind its own lock for later readers.
 */
#include "IrDASockets.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "irda/IrDASock.h"

namespace {

std::atomic<bool> g_started{false};

// Start-up runs while the library's statics are still being built: build these on use.
std::mutex &failureLock()
{
    static std::mutex lock;
    return lock;
}
std::string &failure()
{
    static std::string text;
    return text;
}

void report(const std::string &caption, const std::string &text)
{
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::lock_guard lock(failureLock());
    failure() = caption + ": " + text;
}

} // namespace

void IrDASocketsStartup()
{
    if (g_started)
        return;
    telvane::irda::WSADATA data;
    int err = telvane::irda::WSAStartup(telvane::irda::MAKEWORD(2, 2), &data);
    if (err != 0) {
        report("WinSock Init Error", "WSAStartup failed. Error: " + std::to_string(err));
        return;
    }
    // When the library starts but offers a version below 2, it is shut down again before the
    // failure is reported, so the flag stays off and nothing is left started.
    if (LOBYTE(data.wHighVersion) < 2) {
        telvane::irda::WSACleanup();
        report("Invalid version of WinSock", "Invalid WinSock version");
        return;
    }
    {
        std::lock_guard lock(failureLock());
        // A successful start erases any earlier failure text, so an empty text means the last
        // attempt worked.
        failure().clear();
    }
    g_started = true;
}

void IrDASocketsCleanup()
{
    if (g_started.exchange(false))
        telvane::irda::WSACleanup();
}

bool IrDASocketsStarted()
{
    return g_started;
}

std::string IrDASocketsStartupFailure()
{
    std::lock_guard lock(failureLock());
    return failure();
}
