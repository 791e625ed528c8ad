/*
 * Runs a local server process from its command line: registering or unregistering its classes, or
 * serving. Serving registers every local-server class object suspended, resumes them together,
 * blocks in IdleExit until no object, lock or activation has been seen for the idle time, then
 * revokes them and pauses before returning the exit code. The file-scope running pointer, guarded
 * by runningMutex, lets the static onActivity reach the live module's IdleExit from any thread;
 * onActivity is installed both as the module's idle callback and as the RPC activation callback.
 */
#include "com/ExeModule.h"

#include <strings.h>

#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "com/rpc/Server.h"
#include "registry/Registry.h"

namespace telvane::com {
namespace {

// The module being served; onActivity may run on any thread, up to the destructor.
std::mutex runningMutex;
// Only the most recently constructed module is reachable here; its destructor sets this back to
// null.
ExeModule *running = nullptr;

} // namespace

// The whole text must be decimal digits: "250" gives 250, while "250ms", " 250", "-5", "0",
// "3600001" and a value too large for DWORD all give fallback.
DWORD serverIdleMsSetting(const char *text, DWORD fallback)
{
    if (!text || !*text)
        return fallback;
    const char *end = text + std::strlen(text);
    DWORD ms = 0;
    auto [stop, ec] = std::from_chars(text, end, ms);
    if (ec != std::errc() || stop != end || ms < 1 || ms > 3'600'000)
        return fallback;
    return ms;
}

IdleExit::IdleExit(DWORD idleMs, IdleExitOps ops) : idle_(idleMs), ops_(std::move(ops)) {}

void IdleExit::signal()
{
    // Because the flag is set under the mutex, runUntilIdle cannot miss it between its check and
    // its wait: the wait releases the mutex atomically.
    std::lock_guard lock(mutex_);
    activity_ = true;
    cv_.notify_all();
}

// Also from the start: a server that no client ever reaches does not stay for good.
void IdleExit::runUntilIdle()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    auto idleSince = Clock::now();
    for (;;) {
        // With 5000 ms, suppose the last object goes at t=10 s and signals. This branch clears the
        // flag, sets idleSince to 10 s and waits. If no signal comes by 15 s, the next pass finds
        // the time spent and suspends.
        if (activity_ || ops_.liveCount() != 0) {
            activity_ = false;
            idleSince = Clock::now();
            // The count reaching 0 wakes us; the timeout only guards a missed wake.
            cv_.wait_for(lock, idle_);
            continue;
        }
        if (Clock::now() < idleSince + idle_) {
            cv_.wait_until(lock, idleSince + idle_);
            continue;
        }
        // The ops run without the mutex, so signal() from other threads does not block on it
        // meanwhile.
        lock.unlock();
        // Suspending first means no activation is handed a class object while beginShutdown
        // decides.
        ops_.suspend();
        if (ops_.beginShutdown())
            return;
        // An object came meanwhile: serve on, and take activations again, so that
        // clients keep to this one server and its state.
        ops_.resume();
        lock.lock();
        idleSince = Clock::now();
    }
}

// argv[0] is skipped and the first recognised switch wins: "-Embedding /regserver" gives
// RegServer, and "-RegServerX" matches nothing.
ServerCommand parseServerCommand(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!a || (a[0] != '-' && a[0] != '/'))
            continue;
        if (strcasecmp(a + 1, "UnregServer") == 0)
            return ServerCommand::UnregServer;
        if (strcasecmp(a + 1, "RegServer") == 0)
            return ServerCommand::RegServer;
    }
    return ServerCommand::Run;
}

// idleMs_ is declared before idleExit_, so it already holds the environment's value when idleExit_
// is built from it.
ExeModule::ExeModule(std::span<const ClassInfo *const> classes, const TypeLibInfo *typeLib,
                     DWORD idleMs, DWORD exitPauseMs, LONG (*lockCount)(),
                     void (*setIdleCallback)(void (*)()))
    : classes_(classes), typeLib_(typeLib),
      idleMs_(serverIdleMsSetting(std::getenv("TELVANE_SERVER_IDLE_MS"), idleMs)),
      exitPauseMs_(exitPauseMs), setIdleCallback_(setIdleCallback),
      idleExit_(idleMs_, {.liveCount = lockCount,
                          .suspend = [] { CoSuspendClassObjects(); },
                          .beginShutdown = [lockCount] { return rpc::beginShutdown(lockCount); },
                          .resume = [] { CoResumeClassObjects(); }})
{
    {
        // running is published before the callbacks are installed, so a callback that fires at
        // once finds this module.
        std::lock_guard lock(runningMutex);
        running = this;
    }
    setIdleCallback_(&ExeModule::onActivity);
    rpc::setActivationCallback(&ExeModule::onActivity);
}

ExeModule::~ExeModule()
{
    rpc::setActivationCallback(nullptr);
    setIdleCallback_(nullptr);
    // onActivity signals while holding runningMutex, so clearing running under it waits out a
    // signal in progress before idleExit_ is destroyed.
    std::lock_guard lock(runningMutex);
    running = nullptr;
}

void ExeModule::onActivity()
{
    std::lock_guard lock(runningMutex);
    if (running)
        running->idleExit_.signal();
}

HRESULT ExeModule::registerServer()
{
    return registerClasses(classes_, typeLib_, modulePathOf(nullptr));
}

HRESULT ExeModule::unregisterServer()
{
    return unregisterClasses(classes_, typeLib_, modulePathOf(nullptr));
}

HRESULT ExeModule::registerClassObjects()
{
    for (const ClassInfo *c : classes_) {
        // A failure returns at once; the cookies already registered stay in cookies_ for
        // revokeClassObjects.
        if (!c || !c->localServer || !c->createFactory)
            continue;
        IUnknown *factory = nullptr;
        HRESULT hr = c->createFactory(IID_IClassFactory, reinterpret_cast<void **>(&factory));
        if (FAILED(hr))
            return hr;
        DWORD cookie = 0;
        hr = CoRegisterClassObject(c->clsid, factory, CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
        factory->Release();
        if (FAILED(hr))
            return hr;
        cookies_.push_back(cookie);
    }
    return S_OK;
}

void ExeModule::runUntilIdle()
{
    idleExit_.runUntilIdle();
}

void ExeModule::revokeClassObjects()
{
    for (DWORD cookie : cookies_)
        CoRevokeClassObject(cookie);
    cookies_.clear();
}

int ExeModule::serve()
{
    // Either failure revokes whatever was registered and gives exit code 1.
    if (FAILED(registerClassObjects()) || FAILED(CoResumeClassObjects())) {
        revokeClassObjects();
        return 1;
    }
    runUntilIdle();
    revokeClassObjects();
    std::this_thread::sleep_for(std::chrono::milliseconds(exitPauseMs_));
    return 0;
}

void logStoreProblem()
{
    if (const std::string problem = telvane::registry::storeProblemMet(); !problem.empty())
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, problem.c_str());
}

int ExeModule::main(int argc, char **argv)
{
    // Without COM the exit code is -1; the store problem is not logged and CoUninitialize is not
    // called.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return -1;
    int code = 0;
    switch (parseServerCommand(argc, argv)) {
    case ServerCommand::RegServer:
        code = SUCCEEDED(registerServer()) ? 0 : 1;
        break;
    case ServerCommand::UnregServer:
        code = SUCCEEDED(unregisterServer()) ? 0 : 1;
        break;
    case ServerCommand::Run:
        code = serve();
        break;
    }
    logStoreProblem();
    CoUninitialize();
    return code;
}

} // namespace telvane::com
