// The library's class, type library, Dll* entry points, and the start hook of the
// class: the sockets library lives as long as the library is loaded.

#include "CoIrDAPort.h"
#include "IrDASockets.h"

namespace {

const telvane::com::ClassInfo kCoIrDAPortClass = {
    .clsid = CLSID_CoIrDAPort,
    .name = "CoIrDAPort Object",
    .progId = "VarnIrDAComm.IrDAPort.1",
    .versionIndependentProgId = "VarnIrDAComm.IrDAPort",
    .threadingModel = "both",
    .typeLib = LIBID_VarnIrDAComm,
    .programmable = true,
    .createFactory = &telvane::com::createClassFactory<CoIrDAPort>};
const telvane::com::TypeLibInfo kVarnIrDACommTypeLib = {LIBID_VarnIrDAComm, "1.0",
                                                        "VarnIrDAComm 1.0 Type Library"};

struct SocketsForTheModule {
    SocketsForTheModule() { IrDASocketsStartup(); }
    ~SocketsForTheModule() { IrDASocketsCleanup(); }
} g_sockets;

} // namespace

TELVANE_COM_LIBRARY(&kVarnIrDACommTypeLib, &kCoIrDAPortClass)
