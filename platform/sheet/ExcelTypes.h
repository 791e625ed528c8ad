#pragma once
// The spreadsheet application's automation object model: the class registered
// under "Excel.Application", its dispatch interfaces and the member ids that
// clients call. Every interface is dispatch-only; members are reached through
// IDispatch::Invoke by id (or by name through GetIDsOfNames).

#include "com/Com.h"

namespace telvane::sheet {

constexpr CLSID CLSID_ExcelApplication = com::makeGuid("{00024500-0000-0000-C000-000000000046}");

// Member ids, as automation clients of the spreadsheet use them.
enum : DISPID {
    DISPID_XL_ACTIVESHEET = 0x133,
    DISPID_XL_ADD = 0xB5,
    DISPID_XL_CHARTS = 0x79,
    DISPID_XL_CHARTWIZARD = 0xC4,
    DISPID_XL_CLOSE = 0x115,
    DISPID_XL_COUNT = 0x76,
    DISPID_XL_NAME = 0x6E,
    DISPID_XL_QUIT = 0x12E,
    DISPID_XL_RANGE = 0xC5,
    DISPID_XL_SAVED = 0x12A,
    DISPID_XL_VALUE2 = 0x56C,
    DISPID_XL_VISIBLE = 0x22E,
    DISPID_XL_WORKBOOKS = 0x23C,
};

// Workbooks.Add template: a workbook of one worksheet.
constexpr LONG xlWBATWorksheet = -4167;

// Where the errors of the object model say they come from.
inline constexpr const char *kSheetErrorSource = "LibreOffice Calc";

} // namespace telvane::sheet

#define TELVANE_SHEET_INTERFACE(Name, Iid)                                                         \
    struct Name : IDispatch {                                                                      \
        static constexpr IID iid = telvane::com::makeGuid(Iid);                                    \
        using Base = IDispatch;                                                                    \
                                                                                                   \
    protected:                                                                                     \
        ~Name() = default;                                                                         \
    };

TELVANE_SHEET_INTERFACE(_Application, "{4A7C0D11-5E2B-4F60-9B1D-7C3E2A915F01}")
TELVANE_SHEET_INTERFACE(Workbooks, "{4A7C0D11-5E2B-4F60-9B1D-7C3E2A915F02}")
TELVANE_SHEET_INTERFACE(_Workbook, "{4A7C0D11-5E2B-4F60-9B1D-7C3E2A915F03}")
TELVANE_SHEET_INTERFACE(_Worksheet, "{4A7C0D11-5E2B-4F60-9B1D-7C3E2A915F04}")
TELVANE_SHEET_INTERFACE(Range, "{4A7C0D11-5E2B-4F60-9B1D-7C3E2A915F05}")
TELVANE_SHEET_INTERFACE(Sheets, "{4A7C0D11-5E2B-4F60-9B1D-7C3E2A915F06}")
TELVANE_SHEET_INTERFACE(_Chart, "{4A7C0D11-5E2B-4F60-9B1D-7C3E2A915F07}")

#undef TELVANE_SHEET_INTERFACE
