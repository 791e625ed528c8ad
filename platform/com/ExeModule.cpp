#include "com/ExeModule.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "com/rpc/Server.h"

namespace telvane::com {
namespace {

ExeModule *running = nullptr;

} // namespace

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

ExeModule::ExeModule(std::span<const ClassInfo *const> classes, const TypeLibInfo *typeLib,
                     DWORD idleMs, DWORD exitPauseMs, LONG (*lockCount)(),
                     void (*setIdleCallback)(void (*)()))
    : classes_(classes), typeLib_(typeLib), idleMs_(idleMs), exitPauseMs_(exitPauseMs),
      lockCount_(lockCount), setIdleCallback_(setIdleCallback)
{
    if (const char *v = std::getenv("TELVANE_SERVER_IDLE_MS"); v && *v)
        if (int ms = std::atoi(v); ms > 0)
            idleMs_ = static_cast<DWORD>(ms);
    running = this;
    setIdleCallback_(&ExeModule::onActivity);
    rpc::setActivationCallback(&ExeModule::onActivity);
}

ExeModule::~ExeModule()
{
    rpc::setActivationCallback(nullptr);
    setIdleCallback_(nullptr);
    running = nullptr;
}

void ExeModule::onActivity()
{
    if (ExeModule *m = running)
        m->activity();
}

void ExeModule::activity()
{
    std::lock_guard lock(mutex_);
    activity_ = true;
    cv_.notify_all();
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

// Also from the start: a server that no client ever reaches does not stay for good.
void ExeModule::runUntilIdle()
{
    using Clock = std::chrono::steady_clock;
    const auto idle = std::chrono::milliseconds(idleMs_);
    std::unique_lock lock(mutex_);
    auto idleSince = Clock::now();
    for (;;) {
        if (activity_ || lockCount_() != 0) {
            activity_ = false;
            idleSince = Clock::now();
            // The count reaching 0 wakes us; the timeout only guards a missed wake.
            cv_.wait_for(lock, idle);
            continue;
        }
        if (Clock::now() < idleSince + idle) {
            cv_.wait_until(lock, idleSince + idle);
            continue;
        }
        lock.unlock();
        CoSuspendClassObjects();
        if (rpc::beginShutdown(lockCount_))
            return;
        // An object came meanwhile: serve on, and take activations again, so that
        // clients keep to this one server and its state.
        CoResumeClassObjects();
        lock.lock();
        idleSince = Clock::now();
    }
}

void ExeModule::revokeClassObjects()
{
    for (DWORD cookie : cookies_)
        CoRevokeClassObject(cookie);
    cookies_.clear();
}

int ExeModule::main(int argc, char **argv)
{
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
        if (FAILED(registerClassObjects()) || FAILED(CoResumeClassObjects())) {
            revokeClassObjects();
            code = 1;
            break;
        }
        runUntilIdle();
        revokeClassObjects();
        std::this_thread::sleep_for(std::chrono::milliseconds(exitPauseMs_));
        break;
    }
    CoUninitialize();
    return code;
}

} // namespace telvane::com
