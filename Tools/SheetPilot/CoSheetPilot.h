/*
 * Declares the class that implements ISheetPilot2, and with it ISheetPilot, on top of the
 * ComObject template. Each instance owns one worker through m_worker; the public overrides forward
 * to it, and the private helpers route the typed Add values to a column and a row counter.
 */
#pragma once
// The spreadsheet component: forwards each method to its CSheetPilot worker.

#include <memory>

#include "ISheetPilot.h"
#include "SheetPilot.h"

class CoSheetPilot : public telvane::com::ComObject<CoSheetPilot, ISheetPilot2> {
public:
    // Allocates the worker without throwing; on failure every worker-bound method reports
    // SP_E_UNINITIALIZED.
    CoSheetPilot();

    HRESULT ConnectToDebugLog(ULONG ulLogId) override;
    HRESULT DisconnectFromDebugLog() override;
    HRESULT GetHResult(LONG lHResult, BSTR *pbstrHRComment) override;
    HRESULT Create() override;
    HRESULT Close() override;
    HRESULT Show(LONG bEnable) override;
    HRESULT OpenWorkbook(BSTR pbstrWorkbook) override;
    HRESULT CloseWorkbook() override;
    HRESULT ResetX() override;
    HRESULT ResetY() override;
    HRESULT Reset() override;
    HRESULT AddString(BSTR pbstrValue, BYTE ucCol) override;
    HRESULT AddFloat(FLOAT fValue, BYTE ucCol) override;
    HRESULT AddDouble(DOUBLE dValue, BYTE ucCol) override;
    HRESULT AddUInt(UINT uiValue, BYTE ucCol) override;
    HRESULT AddULong(ULONG ulValue, BYTE ucCol) override;
    HRESULT AddLong(LONG lValue, BYTE ucCol) override;
    HRESULT AddInt(INT iValue, BYTE ucCol) override;
    HRESULT AddUShort(USHORT usValue, BYTE ucCol) override;
    HRESULT AddShort(SHORT sValue, BYTE ucCol) override;
    HRESULT AddXString(BSTR pbstrValue) override;
    HRESULT AddXFloat(FLOAT fValue) override;
    HRESULT AddXDouble(DOUBLE dValue) override;
    HRESULT AddXUInt(UINT uiValue) override;
    HRESULT AddXULong(ULONG ulValue) override;
    HRESULT AddXLong(LONG lValue) override;
    HRESULT AddXInt(INT iValue) override;
    HRESULT AddXUShort(USHORT usValue) override;
    HRESULT AddXShort(SHORT sValue) override;
    HRESULT AddYString(BSTR pbstrValue) override;
    HRESULT AddYFloat(FLOAT fValue) override;
    HRESULT AddYDouble(DOUBLE dValue) override;
    HRESULT AddYUInt(UINT uiValue) override;
    HRESULT AddYULong(ULONG ulValue) override;
    HRESULT AddYLong(LONG lValue) override;
    HRESULT AddYInt(INT iValue) override;
    HRESULT AddYUShort(USHORT usValue) override;
    HRESULT AddYShort(SHORT sValue) override;
    HRESULT Import(BSTR pbstrFilePathName) override;
    HRESULT Chart(XlChartType_e e_ChartType) override;
    HRESULT ChartXY(XlChartType_e e_ChartType, UINT uiColX, UINT uiColY) override;
    HRESULT LabelXAxis(BSTR pbstrLabel) override;
    HRESULT LabelYAxis(BSTR pbstrLabel) override;
    HRESULT SaveWorkbook() override;
    // Passes every chart option on to CSheetPilot::Chart, unlike ChartXY, which fills in defaults.
    HRESULT ChartXYPlus(XlChartType_e e_ChartType, UINT uiColX, UINT uiColY, AutoFormat_e e_Format,
                        PlotBy_e e_PlotBy, ULONG ulNumCategoryLabels, ULONG ulNumSeriesLabels,
                        ULONG ulHasLegend) override;

private:
    // Runs f on the worker: no worker gives 0x80500E01, an escaping exception E_UNEXPECTED.
    template <class F> HRESULT call(F f);
    // Writes value to column a plus ucCol on the X row counter; ucCol above 25 gives
    // SP_E_MAX_TERMS.
    HRESULT add(const VARIANT &value, BYTE ucCol);
    // Writes to column a on the X row counter.
    HRESULT addX(const VARIANT &value);
    // Writes to column b on the Y row counter.
    HRESULT addY(const VARIANT &value);

    // Null when it could not be created.
    std::unique_ptr<CSheetPilot> m_worker;
};
