// The Modbus server process: started by COM on the first activation, it serves every
// client process (sharing open ports between their objects) and ends a few seconds after
// its last object is gone.
#include <cstdio>

#include "CoModbusComm.h"
#include "com/ExeModule.h"
#include "registry/Registry.h"

namespace {

const telvane::com::ClassInfo kCoModbusCommClass = {
    .clsid = CLSID_CoModbusComm,
    .name = "CoModbusComm Object",
    .progId = "VarnModbusComm.ModbusComm.1",
    .versionIndependentProgId = "VarnModbusComm.ModbusComm",
    .typeLib = LIBID_VarnModbusComm,
    .appId = APPID_VarnModbusComm,
    .appIdName = "VarnModbusComm",
    .programmable = true,
    .localServer = true,
    .createFactory = &telvane::com::createClassFactory<CoModbusComm>,
};
const telvane::com::ClassInfo *const kClasses[] = {&kCoModbusCommClass};
const telvane::com::TypeLibInfo kTypeLib = {LIBID_VarnModbusComm, "1.0",
                                            "VarnModbusComm 1.0 Type Library"};

// The registrar writes a threading model only for in-process classes; this class
// declares its own beside its LocalServer32 entry.
HRESULT registerThreadingModel()
{
    std::string key = "CLSID\\" + telvane::com::formatGuid(CLSID_CoModbusComm) + "\\LocalServer32";
    CRegKey server;
    if (server.Open(HKEY_CLASSES_ROOT, key.c_str()) != ERROR_SUCCESS ||
        server.SetStringValue("ThreadingModel", "both") != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    return S_OK;
}

} // namespace

int main(int argc, char **argv)
{
    using telvane::com::ServerCommand;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        // No desktop to show a box on: the message goes to the standard error.
        std::fprintf(stderr, "Modbus Serial IO Error: Failed to initialize COM\n");
        return hr;
    }
    int code = 0;
    {
        telvane::com::ExeModule module(kClasses, &kTypeLib);
        switch (telvane::com::parseServerCommand(argc, argv)) {
        case ServerCommand::RegServer:
            code =
                SUCCEEDED(module.registerServer()) && SUCCEEDED(registerThreadingModel()) ? 0 : 1;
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
    CoUninitialize();
    return code;
}
