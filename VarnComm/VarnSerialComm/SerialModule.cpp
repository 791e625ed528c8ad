// The library's class, type library and Dll* entry points.

#include "CoSerialPort.h"

namespace {
// Registration data of the library's single class. createFactory is what builds CoSerialPort
// instances on creation requests.
const telvane::com::ClassInfo kCoSerialPortClass = {
    .clsid = CLSID_CoSerialPort,
    .name = "CoSerialPort Object",
    .progId = "Varn.SerialPort.3",
    .versionIndependentProgId = "Varn.SerialPort",
    .threadingModel = "both",
    .typeLib = LIBID_VarnSerial,
    .appId = APPID_VarnSerial,
    .appIdName = "VarnSerial",
    .programmable = true,
    .createFactory = &telvane::com::createClassFactory<CoSerialPort>};
const telvane::com::TypeLibInfo kVarnSerialTypeLib = {LIBID_VarnSerial, "1.0",
                                                      "VarnSerial 1.0 Type Library"};
} // namespace

// Exports the library's entry points over this type library and this one class.
TELVANE_COM_LIBRARY(&kVarnSerialTypeLib, &kCoSerialPortClass)
