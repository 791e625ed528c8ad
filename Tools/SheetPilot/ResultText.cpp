#include "ResultText.h"

#include <cstdio>

std::string SheetPilotResultText(HRESULT hr)
{
    switch (static_cast<DWORD>(hr)) {
    case 0x00000000:
        return "No Error";
    case 0x8000FFFF:
        return "Method threw an exception";
    case 0x80500E01:
        return "Cannot proceed, the system is uninitialized";
    case 0x80500E02:
        return "System failed on closure";
    case 0x80500E03:
        return "Excel workbook failed to open";
    case 0x80500E04:
        return "Import operation failed.";
    case 0x80500E05:
        return "The number of X and Y coordinate pairs don't match";
    case 0x80500E06:
        return "The same axis is twice specified. Must specify two independent axis";
    case 0x80500E07:
        return "Chart Wizard Failure";
    case 0x80500E08:
        return "No X Axis data available";
    case 0x80500E09:
        return "No Y Axis data available";
    case 0x80500E0A:
        return "Exceeds max number of Terms";
    case 0x80500E0B:
        return "Exception thrown on call to open workbook";
    case 0x80500E0C:
        return "Exception thrown on call to close workbook";
    default:
        break;
    }
    char text[48];
    std::snprintf(text, sizeof text, "Undefined Failure: 0x%08x", static_cast<unsigned>(hr));
    return text;
}
