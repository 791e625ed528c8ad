// The library's class table and its Dll* entry points.

#include "com/Module.h"
#include "CoVarnFileParser.h"

namespace {
// The single creatable class of the library. Its factory comes from the class factory template for
// CoVarnFileParser, and the "Both" threading model lets it be created in either kind of COM
// apartment.
const telvane::com::ClassInfo kCoVarnFileParserClass = {
    .clsid = CLSID_CoVarnFileParser,
    .name = "CoVarnFileParser Object",
    .progId = "VarnFileParser.CoVarnFileParser.1",
    .versionIndependentProgId = "VarnFileParser.CoVarnFileParser",
    .threadingModel = "Both",
    .typeLib = LIBID_VarnFileParser,
    .appId = APPID_VarnFileParser,
    .appIdName = "VarnFileParser",
    .programmable = false,
    .createFactory = &telvane::com::createClassFactory<CoVarnFileParser>};
// The type library that the class table names through LIBID_VarnFileParser, registered as version
// 1.0.
const telvane::com::TypeLibInfo kVarnFileParserLib = {LIBID_VarnFileParser, "1.0",
                                                      "VarnFileParser 1.0 Type Library"};
} // namespace

// Hands both tables to the library macro.
TELVANE_COM_LIBRARY(&kVarnFileParserLib, &kCoVarnFileParserClass)
