// The library's class table and its Dll* entry points.

#include "com/Module.h"
#include "CoMeasNameReader.h"

namespace {
// Registers the single class under the ProgIDs Varn.MeasNameReader and Varn.MeasNameReader.1, with
// the "Both" threading model and a factory that creates CoMeasNameReader objects.
const telvane::com::ClassInfo kCoMeasNameReaderClass = {
    .clsid = CLSID_CoMeasNameReader,
    .name = "CoMeasNameReader Object",
    .progId = "Varn.MeasNameReader.1",
    .versionIndependentProgId = "Varn.MeasNameReader",
    .threadingModel = "Both",
    .typeLib = LIBID_MeasNameLib,
    .appId = APPID_MeasNameReader,
    .appIdName = "MeasNameReader",
    .programmable = true,
    .createFactory = &telvane::com::createClassFactory<CoMeasNameReader>};
const telvane::com::TypeLibInfo kMeasNameLib = {LIBID_MeasNameLib, "1.0", "MeasNameLib"};
} // namespace

// Exports the Dll* entry points for this type library and class.
TELVANE_COM_LIBRARY(&kMeasNameLib, &kCoMeasNameReaderClass)
