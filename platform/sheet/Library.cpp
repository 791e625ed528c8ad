// The spreadsheet application's class, registered as "Excel.Application".

#include "com/Module.h"
#include "sheet/CalcApplication.h"

namespace {
// Registers CApplication under the spreadsheet's class id and both program ids, with a factory
// made from the createClassFactory template.
const telvane::com::ClassInfo kApplicationClass = {
    .clsid = telvane::sheet::CLSID_ExcelApplication,
    .name = "Spreadsheet Application (LibreOffice Calc)",
    .progId = "Excel.Application.1",
    .versionIndependentProgId = "Excel.Application",
    .threadingModel = "Both",
    .programmable = true,
    .createFactory = &telvane::com::createClassFactory<telvane::sheet::CApplication>};
} // namespace

// Exports this one class from the library.
TELVANE_COM_LIBRARY(nullptr, &kApplicationClass)
