#pragma once
// The module of a local server executable: its command-line switches, its class
// objects and its idle exit. See com/rpc/ProxyStub.h for the whole guide.
//
//   int main(int argc, char** argv)
//   {
//       telvane::com::ExeModule module(kClasses, &kTypeLib);
//       return module.main(argc, argv);
//   }
//
// A server with steps of its own (module start and stop, a message box when COM
// cannot start) uses the parts:
//
//   switch (telvane::com::parseServerCommand(argc, argv)) {
//   case ServerCommand::RegServer:   return module.registerServer() == S_OK ? 0 : 1;
//   case ServerCommand::UnregServer: return module.unregisterServer() == S_OK ? 0 : 1;
//   case ServerCommand::Run:         break;
//   }
//   return module.serve();   // or its steps:
//   module.registerClassObjects();   // suspended
//   CoResumeClassObjects();
//   module.runUntilIdle();
//   module.revokeClassObjects();

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "com/Activation.h"
#include "com/Module.h"
#include "com/Object.h"

namespace telvane::com {

// After the last object and lock are gone the server waits this long for a new
// activation before it ends; then it pauses before leaving.
constexpr DWORD kServerIdleMs = 5000;
constexpr DWORD kServerExitPauseMs = 1000;

enum class ServerCommand { Run, RegServer, UnregServer };

// The servers' idle time from the setting TELVANE_SERVER_IDLE_MS (text: its value, or null):
// a whole number of milliseconds from 1 to 3600000; anything else gives fallback.
DWORD serverIdleMsSetting(const char *text, DWORD fallback);

// The class-object steps of the idle exit, passed in so that its rule can be shown
// without a process.
struct IdleExitOps {
    std::function<LONG()> liveCount;     // objects and LockServer locks
    std::function<void()> suspend;       // CoSuspendClassObjects
    std::function<bool()> beginShutdown; // true: stop serving for good
    std::function<void()> resume;        // CoResumeClassObjects
};

// The idle exit of a server: it ends after idleMs with no live object, no lock and no
// activation.
class IdleExit {
public:
    IdleExit(DWORD idleMs, IdleExitOps ops);

    // An activation came, or the count fell to 0: start the wait again.
    void signal();
    // Returns once the server has stopped serving. An activation that comes while the
    // class objects are suspended resumes them, so no client goes off to start a second
    // server with ids of its own.
    void runUntilIdle();

private:
    const std::chrono::milliseconds idle_;
    const IdleExitOps ops_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool activity_ = false;
};

// "RegServer" or "UnregServer" after "-" or "/", in any case; anything else
// (such as "-Embedding") runs the server.
ServerCommand parseServerCommand(int argc, char **argv);

// A server has no window: a registry store it could not use is named on its standard error,
// its log. Each server's main calls this once its command is done.
void logStoreProblem();

class ExeModule {
public:
    // The count of live objects and locks of the calling binary (Object.h) drives the idle exit.
    ExeModule(std::span<const ClassInfo *const> classes, const TypeLibInfo *typeLib,
              DWORD idleMs = kServerIdleMs, DWORD exitPauseMs = kServerExitPauseMs)
        : ExeModule(classes, typeLib, idleMs, exitPauseMs, &moduleLockCount, &setModuleIdleCallback)
    {
    }
    ExeModule(std::span<const ClassInfo *const> classes, const TypeLibInfo *typeLib, DWORD idleMs,
              DWORD exitPauseMs, LONG (*lockCount)(), void (*setIdleCallback)(void (*)()));
    ~ExeModule();
    ExeModule(const ExeModule &) = delete;
    ExeModule &operator=(const ExeModule &) = delete;

    // The whole life of a server; the process's exit code.
    int main(int argc, char **argv);

    // The class keys, with this executable as LocalServer32, and the type library.
    HRESULT registerServer();
    HRESULT unregisterServer();

    // Every local-server class object, for multiple use and suspended.
    HRESULT registerClassObjects();
    // Returns once the idle time has passed with no object and no lock left and no
    // activation meanwhile (IdleExit); the class objects are suspended then, and later
    // activations are told to start a fresh server.
    void runUntilIdle();
    void revokeClassObjects();
    // Run: the class objects registered and resumed, the idle wait, their revocation and the
    // exit pause; the process's exit code.
    int serve();

    // The idle time in effect: the setting TELVANE_SERVER_IDLE_MS, else the one given.
    DWORD idleMs() const { return idleMs_; }

private:
    static void onActivity();

    std::span<const ClassInfo *const> classes_;
    const TypeLibInfo *typeLib_;
    DWORD idleMs_;
    DWORD exitPauseMs_;
    void (*setIdleCallback_)(void (*)());
    std::vector<DWORD> cookies_;
    IdleExit idleExit_;
};

} // namespace telvane::com
