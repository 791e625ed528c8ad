// The logger server process: started by COM on the first activation, it serves
// every client process and ends a few seconds after its last object is gone.
#include "CoMsgLogger.h"
#include "com/ExeModule.h"
#include "com/OneWayCalls.h"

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

} // namespace

int main(int argc, char **argv)
{
    using telvane::com::ServerCommand;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return -1;
    CMsgLogTable &table = CMsgLogTable::Process();
    table.Start();
    // Entries that come one way, many at once, are written together.
    telvane::com::SetOneWayRunEnd([] { CMsgLogTable::Process().WriteBatches(); });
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
        case ServerCommand::Run:
            code = module.serve();
            break;
        }
        telvane::com::logStoreProblem();
    }
    table.Stop();
    CoUninitialize();
    return code;
}
