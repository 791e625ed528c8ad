// The library's class table and its Dll* entry points.

#include "CoSheetPilot.h"
#include "com/Module.h"

namespace {

const telvane::com::TypeLibInfo kSheetPilotLib = {
    .libid = LIBID_SheetPilotLib, .version = "1.0", .name = "Varn SheetPilot 1.0 Type Library"};

// Registers CoSheetPilot under a versioned and a version-independent ProgID, for either threading
// model, with createClassFactory building its instances.
const telvane::com::ClassInfo kCoSheetPilotClass = {
    .clsid = CLSID_CoSheetPilot,
    .name = "CoSheetPilot Object",
    .progId = "Varn.SheetPilot.2",
    .versionIndependentProgId = "Varn.SheetPilot",
    .threadingModel = "both",
    .typeLib = LIBID_SheetPilotLib,
    .appId = APPID_SheetPilot,
    .appIdName = "SheetPilot",
    .programmable = true,
    .createFactory = &telvane::com::createClassFactory<CoSheetPilot>,
};

} // namespace

// Exposes the type library and this one class through the module's entry points.
TELVANE_COM_LIBRARY(&kSheetPilotLib, &kCoSheetPilotClass)
