// The logger server process: started by COM on the first activation, it serves
// every client process and ends a few seconds after its last object is gone.
#include <atomic>
#include <chrono>
#include <thread>

#include "VarnMsgLogger/CoMsgLogger.h"
#include "VarnMsgLogger/ServerLifetime.h"
#include "com/ExeModule.h"
#include "com/rpc/Server.h"

namespace {

const telvane::com::ClassInfo kCoMsgLoggerClass = {
    .clsid = CLSID_CoMsgLogger,
    .name = "CoMsgLogger Object",
    .progId = "VarnMsgLogger.CoMsgLogger.2",
    .versionIndependentProgId = "VarnMsgLogger.CoMsgLogger",
    .typeLib = LIBID_VarnMsgLogger,
    .appId = APPID_VarnMsgLogger,
    .appIdName = "VarnMsgLogger",
    .programmable = true,
    .localServer = true,
    .createFactory = &telvane::com::createClassFactory<CoMsgLogger>,
};
const telvane::com::ClassInfo *const kClasses[] = {&kCoMsgLoggerClass};
const telvane::com::TypeLibInfo kTypeLib = {LIBID_VarnMsgLogger, "1.0",
                                            "VarnMsgLogger 1.0 Type Library"};

std::atomic<CServerLifetime *> g_lifetime{nullptr};

void signalActivity()
{
    if (CServerLifetime *lifetime = g_lifetime.load())
        lifetime->Signal();
}

} // namespace

int main(int argc, char **argv)
{
    using telvane::com::ServerCommand;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return -1;
    CMsgLogTable &table = CMsgLogTable::Process();
    table.Start();
    int code = 0;
    {
        telvane::com::ExeModule module(kClasses, &kTypeLib);
        switch (telvane::com::parseServerCommand(argc, argv)) {
        case ServerCommand::RegServer:
            code = SUCCEEDED(module.registerServer()) ? 0 : 1;
            break;
        case ServerCommand::UnregServer:
            code = SUCCEEDED(module.unregisterServer()) ? 0 : 1;
            break;
        case ServerCommand::Run: {
            CServerLifetime lifetime(module.idleMs(),
                                     {.liveCount = &telvane::com::moduleLockCount,
                                      .suspend = [] { CoSuspendClassObjects(); },
                                      .beginShutdown =
                                          [] {
                                              return telvane::com::rpc::beginShutdown(
                                                  &telvane::com::moduleLockCount);
                                          },
                                      .resume = [] { CoResumeClassObjects(); }});
            g_lifetime = &lifetime;
            // In place of the module's own idle wait, which leaves the objects suspended.
            telvane::com::setModuleIdleCallback(&signalActivity);
            telvane::com::rpc::setActivationCallback(&signalActivity);
            if (FAILED(module.registerClassObjects()) || FAILED(CoResumeClassObjects())) {
                module.revokeClassObjects();
                code = 1;
            } else {
                lifetime.RunUntilIdle();
                module.revokeClassObjects();
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(telvane::com::kServerExitPauseMs));
            }
            telvane::com::setModuleIdleCallback(nullptr);
            telvane::com::rpc::setActivationCallback(nullptr);
            g_lifetime = nullptr;
            break;
        }
        }
    }
    table.Stop();
    CoUninitialize();
    return code;
}
