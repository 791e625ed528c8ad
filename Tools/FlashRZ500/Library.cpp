// The library's class table and its Dll* entry points.
#include "CoFlashRZ500.h"

namespace {

// The type library's identity. The class below names the same LIBID.
const telvane::com::TypeLibInfo kFlashTypeLib = {
    .libid = LIBID_FlashRZ500, .version = "1.0", .name = "VarnFlashRZ500 1.0 Type Library"};

// Registration writes these strings, and ComponentTest reads them back from HKEY_CLASSES_ROOT.
// createFactory builds the objects that CoCreateInstance returns.
const telvane::com::ClassInfo kCoFlashRZ500Class = {
    .clsid = CLSID_CoFlashRZ500,
    .name = "CoFlashRZ500 Object",
    .progId = "Varn.FlashRZ500.1",
    .versionIndependentProgId = "Varn.FlashRZ500",
    .threadingModel = "both",
    .typeLib = LIBID_FlashRZ500,
    .appId = APPID_FlashRZ500,
    .appIdName = "FlashRZ500",
    .programmable = true,
    .createFactory = &telvane::com::createClassFactory<CoFlashRZ500>,
};

} // namespace

TELVANE_COM_LIBRARY(&kFlashTypeLib, &kCoFlashRZ500Class)
