/*
 * Declares the class, type library and application identifiers, the chart option enums, the two
 * interfaces and the component's result codes. ISheetPilot2 extends ISheetPilot with saving and
 * the full chart call, and each interface names its parent as Base and carries its own iid
 * constant. The enum values pass as LONG straight to the spreadsheet's chart call.
 */
#pragma once
// The spreadsheet component: puts measurement data into the spreadsheet and
// charts it. Neither interface is dual.

#include "com/Com.h"

constexpr CLSID CLSID_CoSheetPilot =
    telvane::com::makeGuid("{B038851F-BBD3-4C26-B8E7-14A0316E937C}");
constexpr GUID LIBID_SheetPilotLib =
    telvane::com::makeGuid("{75633E85-68C2-482C-AF7E-263D888B7613}");
// The application identifier reuses the type library's GUID value.
constexpr GUID APPID_SheetPilot = LIBID_SheetPilotLib;

// The values are not consecutive; CSheetPilot::Chart hands them on unchanged as the chart gallery
// argument.
enum XlChartType_e : LONG {
    e_Bar = 2,
    e_Column = 3,
    e_Line = 4,
    e_XYScatter = 84,
    e_Pie = 5,
    e_Radar = 92,
    e_3dBar = 100,
    e_3dLine = 108,
    e_3dPie = 116,
};

// Numbered 1 through 10, so e_Format07 is 7, the format ChartXY uses by default.
enum AutoFormat_e : LONG {
    e_Format01 = 1,
    e_Format02,
    e_Format03,
    e_Format04,
    e_Format05,
    e_Format06,
    e_Format07,
    e_Format08,
    e_Format09,
    e_Format10,
};

// ChartXY's default plot order 2 is e_ByCol.
enum PlotBy_e : LONG {
    e_ByRow = 1,
    e_ByCol = 2,
};

struct ISheetPilot : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{7B5D3EC7-F435-4D7A-BA76-86E38AC36B3D}");
    using Base = IUnknown;
    virtual HRESULT ConnectToDebugLog(ULONG ulLogId) = 0;
    virtual HRESULT DisconnectFromDebugLog() = 0;
    virtual HRESULT GetHResult(LONG lHResult, BSTR *pbstrHRComment) = 0;
    virtual HRESULT Create() = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT Show(LONG bEnable) = 0;
    virtual HRESULT OpenWorkbook(BSTR pbstrWorkbook) = 0;
    virtual HRESULT CloseWorkbook() = 0;
    virtual HRESULT ResetX() = 0;
    virtual HRESULT ResetY() = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT AddString(BSTR pbstrValue, BYTE ucCol) = 0;
    virtual HRESULT AddFloat(FLOAT fValue, BYTE ucCol) = 0;
    virtual HRESULT AddDouble(DOUBLE dValue, BYTE ucCol) = 0;
    virtual HRESULT AddUInt(UINT uiValue, BYTE ucCol) = 0;
    virtual HRESULT AddULong(ULONG ulValue, BYTE ucCol) = 0;
    virtual HRESULT AddLong(LONG lValue, BYTE ucCol) = 0;
    virtual HRESULT AddInt(INT iValue, BYTE ucCol) = 0;
    virtual HRESULT AddUShort(USHORT usValue, BYTE ucCol) = 0;
    virtual HRESULT AddShort(SHORT sValue, BYTE ucCol) = 0;
    virtual HRESULT AddXString(BSTR pbstrValue) = 0;
    virtual HRESULT AddXFloat(FLOAT fValue) = 0;
    virtual HRESULT AddXDouble(DOUBLE dValue) = 0;
    virtual HRESULT AddXUInt(UINT uiValue) = 0;
    virtual HRESULT AddXULong(ULONG ulValue) = 0;
    virtual HRESULT AddXLong(LONG lValue) = 0;
    virtual HRESULT AddXInt(INT iValue) = 0;
    virtual HRESULT AddXUShort(USHORT usValue) = 0;
    virtual HRESULT AddXShort(SHORT sValue) = 0;
    virtual HRESULT AddYString(BSTR pbstrValue) = 0;
    virtual HRESULT AddYFloat(FLOAT fValue) = 0;
    virtual HRESULT AddYDouble(DOUBLE dValue) = 0;
    virtual HRESULT AddYUInt(UINT uiValue) = 0;
    virtual HRESULT AddYULong(ULONG ulValue) = 0;
    virtual HRESULT AddYLong(LONG lValue) = 0;
    virtual HRESULT AddYInt(INT iValue) = 0;
    virtual HRESULT AddYUShort(USHORT usValue) = 0;
    virtual HRESULT AddYShort(SHORT sValue) = 0;
    virtual HRESULT Import(BSTR pbstrFilePathName) = 0;
    virtual HRESULT Chart(XlChartType_e e_ChartType) = 0;
    virtual HRESULT ChartXY(XlChartType_e e_ChartType, UINT uiColX, UINT uiColY) = 0;
    virtual HRESULT LabelXAxis(BSTR pbstrLabel) = 0;
    virtual HRESULT LabelYAxis(BSTR pbstrLabel) = 0;

protected:
    // The protected destructor stops callers deleting through an interface pointer, leaving
    // lifetime to reference counting.
    ~ISheetPilot() = default;
};

// The added methods come after every ISheetPilot method, so an ISheetPilot2 pointer can also be
// used as an ISheetPilot.
struct ISheetPilot2 : ISheetPilot {
    static constexpr IID iid = telvane::com::makeGuid("{5FEB5027-7065-40BE-926E-DE1C14FB0351}");
    using Base = ISheetPilot;
    virtual HRESULT SaveWorkbook() = 0;
    virtual HRESULT ChartXYPlus(XlChartType_e e_ChartType, UINT uiColX, UINT uiColY,
                                AutoFormat_e e_Format, PlotBy_e e_PlotBy, ULONG ulNumCategoryLabels,
                                ULONG ulNumSeriesLabels, ULONG ulHasLegend) = 0;

protected:
    ~ISheetPilot2() = default;
};

constexpr IID IID_ISheetPilot = ISheetPilot::iid;
constexpr IID IID_ISheetPilot2 = ISheetPilot2::iid;

// Result codes of the component.
constexpr HRESULT SP_E_CSV_NOT_FOUND = hr_(0x80500D03);
// This and SP_E_CSV_NOT_FOUND have no entry in the result text table, so GetHResult gives them the
// fallback text; CSheetPilot::Import returns both.
constexpr HRESULT SP_E_CSV_OPEN = hr_(0x80500D04);
// Returned by every worker-bound method when the worker could not be allocated.
constexpr HRESULT SP_E_UNINITIALIZED = hr_(0x80500E01);
constexpr HRESULT SP_E_CLOSURE = hr_(0x80500E02);
constexpr HRESULT SP_E_WORKBOOK_OPEN = hr_(0x80500E03);
constexpr HRESULT SP_E_IMPORT = hr_(0x80500E04);
constexpr HRESULT SP_E_PAIRS_MISMATCH = hr_(0x80500E05);
constexpr HRESULT SP_E_SAME_AXIS = hr_(0x80500E06);
constexpr HRESULT SP_E_CHART_WIZARD = hr_(0x80500E07);
constexpr HRESULT SP_E_NO_X_DATA = hr_(0x80500E08);
constexpr HRESULT SP_E_NO_Y_DATA = hr_(0x80500E09);
// Returned by the component's column Add methods for a column above 25.
constexpr HRESULT SP_E_MAX_TERMS = hr_(0x80500E0A);
constexpr HRESULT SP_E_OPEN_EXCEPTION = hr_(0x80500E0B);
constexpr HRESULT SP_E_CLOSE_EXCEPTION = hr_(0x80500E0C);
