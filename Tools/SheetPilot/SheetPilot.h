#pragma once
// The worker behind the spreadsheet component: starts the spreadsheet, opens a
// workbook with one named worksheet, writes X and Y cells, imports a parsed-log
// CSV, charts pairs of its columns, and quits. Problems go to the debug log.

#include <string>
#include <vector>

#include "DebugLogClient.h"
#include "sheet/Excel.h"

class CSheetPilot {
public:
    explicit CSheetPilot(DebugLogHooks hooks = {});
    ~CSheetPilot();
    CSheetPilot(const CSheetPilot &) = delete;
    CSheetPilot &operator=(const CSheetPilot &) = delete;

    CDebugLogClient &Log() { return m_log; }

    HRESULT Create();
    HRESULT Show(bool visible);
    HRESULT Close();
    HRESULT OpenWorkbook(const std::string &sheetName);
    HRESULT CloseWorkbook();
    HRESULT SaveWorkbook();
    HRESULT ResetX();
    HRESULT ResetY();
    HRESULT Reset();
    // Throw telvane::sheet::ComError when the spreadsheet fails.
    HRESULT AddXValue(const VARIANT &value, char column);
    HRESULT AddYValue(const VARIANT &value, char column);
    HRESULT Import(const std::string &path);
    // Column indexes count from 0 for column a.
    HRESULT Chart(LONG chartType, UINT xColumn, UINT yColumn, LONG format, LONG plotBy,
                  ULONG categoryLabels, ULONG seriesLabels, ULONG hasLegend);
    HRESULT ChartXY(LONG chartType, UINT xColumn, UINT yColumn);

    void SetXAxisLabel(const std::string &label) { m_xAxisLabel = label; }
    void SetYAxisLabel(const std::string &label) { m_yAxisLabel = label; }

    void LogComError(const telvane::sheet::ComError &e);
    void LogText(const std::string &text);

    // State, for the tests.
    LONG XColumnCount() const { return m_xColumns; }
    LONG YColumnCount() const { return m_yColumns; }
    LONG XRowCounter() const { return m_xRow; }
    LONG YRowCounter() const { return m_yRow; }
    const std::vector<std::string> &XHeaderLabels() const { return m_xHeaders; }
    const std::vector<std::string> &YHeaderLabels() const { return m_yHeaders; }

private:
    void writeCell(char column, LONG row, const VARIANT &value);
    // Logs the text and the error as two entries.
    void logFailure(const std::string &text, const telvane::sheet::ComError &e);

    CDebugLogClient m_log;
    telvane::com::ComPtr<_Application> m_pXL;
    telvane::com::ComPtr<_Workbook> m_pBook;
    telvane::com::ComPtr<_Worksheet> m_pSheet;
    std::string m_xAxisLabel;
    std::string m_yAxisLabel;
    std::vector<std::string> m_xHeaders;
    std::vector<std::string> m_yHeaders;
    LONG m_xColumns = 0;
    LONG m_yColumns = 0;
    LONG m_xRow = 0;
    LONG m_yRow = 0;
};

// "%c%d" of the column letter, clamped to a..z, and the row.
std::string CellReference(char column, LONG row);
