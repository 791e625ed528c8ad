/*
 * Drives the spreadsheet application over COM in a fixed order: Create starts it by ProgID,
 * OpenWorkbook adds a one-worksheet workbook and names the sheet, AddXValue, AddYValue or Import
 * write cells through writeCell, Chart draws a chart from a pair of columns, then CloseWorkbook
 * and Close end the session. The X and Y row counters and column counts are filled by writing and
 * read by Chart before it touches the spreadsheet. Caught COM errors are logged and mapped to
 * result codes; the rest propagate as ComError to the component's guard.
 */
#include "SheetPilot.h"

#include <algorithm>
#include <cstdio>

#include "CsvLine.h"
#include "ReadOnlyFile.h"
#include "ISheetPilot.h"

using telvane::com::ComPtr;
using telvane::com::Variant;
using telvane::sheet::ComError;
namespace xl = telvane::sheet;

namespace {

// Stops an import; the cause is logged once, as "Import operation failed.".
struct ImportFailed {};

} // namespace

// Clamps out-of-range letters: ('c', 5) gives "c5", and any column past z gives z.
std::string CellReference(char column, LONG row)
{
    if (column < 'a')
        column = 'a';
    if (column > 'z')
        column = 'z';
    char text[24];
    std::snprintf(text, sizeof text, "%c%d", column, static_cast<int>(row));
    return text;
}

CSheetPilot::CSheetPilot(DebugLogHooks hooks) : m_log(LogClientVariant::Full, std::move(hooks)) {}

// Disconnects the log, then releases the worksheet, the workbook and the application in that
// order.
CSheetPilot::~CSheetPilot()
{
    if (m_log.IsLogOpen())
        m_log.Disconnect();
    m_pSheet.reset();
    m_pBook.reset();
    m_pXL.reset();
}

void CSheetPilot::LogText(const std::string &text)
{
    // Logging is silent while no log is connected.
    if (m_log.IsLogOpen())
        m_log.AppendString(text).EndEntry(kLogFlush);
}

void CSheetPilot::LogComError(const ComError &e)
{
    if (!m_log.IsLogOpen())
        return;
    char code[48];
    std::snprintf(code, sizeof code, "\a\tCode = 0x%08x\n", static_cast<unsigned>(e.Error()));
    m_log.AppendText("Error!\n")
        .AppendString(code)
        .AppendString("\a\tCode meaning = " + e.ErrorMessage() + "\n")
        .AppendString("\a\tSource = " + e.Source() + "\n")
        .AppendString("\a\tDescription = " + e.Description() + "\n")
        .EndEntry(kLogFlush);
}

void CSheetPilot::logFailure(const std::string &text, const ComError &e)
{
    LogText(text);
    LogComError(e);
}

HRESULT CSheetPilot::Create()
{
    CLSID clsid{};
    // The class is found by ProgID; any failure is returned unchanged.
    HRESULT hr = CLSIDFromProgID(u"Excel.Application", &clsid);
    if (FAILED(hr))
        return hr;
    // The object runs once created: there is nothing further to start.
    ComPtr<_Application> app;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, _Application::iid, app.putVoid());
    if (FAILED(hr))
        return hr;
    // m_pXL changes only on success, so a failed Create leaves the earlier application in place.
    m_pXL = std::move(app);
    return S_OK;
}

HRESULT CSheetPilot::Show(bool visible)
{
    // A failure here is only logged; Show always reports S_OK.
    try {
        xl::PutVisible(m_pXL.get(), 0, visible);
    } catch (const ComError &e) {
        logFailure("Exception in CSheetPilot::Show call to m_pXL->Visible[0]", e);
    }
    return S_OK;
}

HRESULT CSheetPilot::Close()
{
    try {
        xl::Quit(m_pXL.get());
    } catch (const ComError &e) {
        logFailure("Exception in CSheetPilot::Close call to m_pXL->Quit]", e);
        // m_pXL keeps its pointer after a failed Quit.
        return SP_E_CLOSURE;
    }
    return S_OK;
}

HRESULT CSheetPilot::OpenWorkbook(const std::string &sheetName)
{
    // Any open workbook is closed first, discarding its changes, since CloseWorkbook marks it
    // saved.
    CloseWorkbook();
    try {
        ComPtr<Workbooks> books = xl::GetWorkbooks(m_pXL.get());
        // xlWBATWorksheet asks for a workbook made of one worksheet.
        m_pBook = xl::AddWorkbook(books.get(), *Variant(LONG(xl::xlWBATWorksheet)).get());
        ComPtr<IDispatch> active = xl::GetActiveSheet(m_pXL.get());
        ComPtr<_Worksheet> sheet;
        HRESULT hr = active->QueryInterface(_Worksheet::iid, sheet.putVoid());
        // A failed interface query is thrown so it shares the catch and its log text.
        if (FAILED(hr))
            throw ComError(hr);
        m_pSheet = std::move(sheet);
        xl::PutName(m_pSheet.get(), sheetName);
    } catch (const ComError &e) {
        logFailure("Exception in CSheetPilot::OpenWorkbook call to m_pSheet->Name", e);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSheetPilot::CloseWorkbook()
{
    // With no workbook there is nothing to close.
    if (!m_pBook)
        return S_OK;
    try {
        // Marked as saved, it closes without being written.
        xl::PutSaved(m_pBook.get(), 0, true);
        xl::CloseWorkbook(m_pBook.get(), 0);
    } catch (const ComError &e) {
        logFailure("Exception in CSheetPilot::CloseWorkbook call to m_pBook->PutSavede", e);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSheetPilot::SaveWorkbook()
{
    if (!m_pBook)
        return S_OK;
    try {
        xl::PutSaved(m_pBook.get(), 0, true);
    } catch (const ComError &e) {
        logFailure("Exception in CSheetPilot::SaveWorkbook call to m_pBook->PutSavede", e);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSheetPilot::ResetX()
{
    // Only the counters are cleared; cells already written stay in the sheet.
    m_xColumns = 0;
    m_xRow = 0;
    return S_OK;
}

HRESULT CSheetPilot::ResetY()
{
    m_yColumns = 0;
    m_yRow = 0;
    return S_OK;
}

HRESULT CSheetPilot::Reset()
{
    ResetX();
    ResetY();
    return S_OK;
}

void CSheetPilot::writeCell(char column, LONG row, const VARIANT &value)
{
    // Writes through the Value2 property of the one-cell range.
    ComPtr<Range> range = xl::GetRange(m_pSheet.get(), CellReference(column, row));
    xl::Invoke(range.get(), xl::DISPID_XL_VALUE2, DISPATCH_PROPERTYPUT, {&value});
}

HRESULT CSheetPilot::AddXValue(const VARIANT &value, char column)
{
    // Pre-increment: after ResetX the first value lands on row 1.
    writeCell(column, ++m_xRow, value);
    return S_OK;
}

HRESULT CSheetPilot::AddYValue(const VARIANT &value, char column)
{
    writeCell(column, ++m_yRow, value);
    return S_OK;
}

HRESULT CSheetPilot::Import(const std::string &path)
{
    // Both open failures return before Reset, so the counters keep their values.
    if (!FileExists(path)) {
        if (m_log.IsLogOpen())
            m_log.AppendText("Failed to find file:")
                .AppendString(path)
                .AppendText("File does not exist")
                .EndEntry(kLogFlush);
        return SP_E_CSV_NOT_FOUND;
    }
    StdioFile file = OpenFileForReading(path);
    if (!file) {
        if (m_log.IsLogOpen())
            m_log.AppendText("Failed to open file:").AppendString(path).EndEntry(kLogFlush);
        return SP_E_CSV_OPEN;
    }
    // Reset puts the first data row on row 1; header and skipped lines do not advance the
    // counters.
    Reset();
    try {
        std::string line;
        bool skip = false;
        int lineCounter = 0;
        std::vector<std::string> fields;
        while (ReadCsvLine(file.get(), line, skip, lineCounter, fields)) {
            // Lines flagged to skip and lines with fewer than two fields are passed over.
            if (skip || fields.size() < 2)
                continue;
            if (line.find("*******ERROR(S) FOUND") != std::string::npos)
                continue;
            if (line[0] == ',') // the line is trimmed already
                continue;
            // A header line fills the headers in pairs: fields Time,T1,Time,T2 give X headers
            // Time,Time and Y headers T1,T2; an odd field count fails the import. A later header
            // line replaces an earlier one.
            if (line.find("Time,") != std::string::npos) {
                m_xHeaders.clear();
                m_yHeaders.clear();
                if (fields.size() % 2 != 0)
                    throw ImportFailed{};
                for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
                    m_xHeaders.push_back(fields[i]);
                    m_yHeaders.push_back(fields[i + 1]);
                }
                continue;
            }
            for (std::size_t i = 0; i < fields.size(); ++i) {
                // Field i goes to column a plus i, clamped so every field past the 26th lands in
                // column z.
                char column = static_cast<char>('a' + std::min<std::size_t>(i, 25));
                writeCell(column, m_xRow + 1, *Variant(std::string_view(fields[i])).get());
                // Counts are set from each row, so they describe the last row written: four fields
                // set both counts to 2, and a shorter later row lowers them.
                LONG count = static_cast<LONG>(i / 2 + 1);
                if (i % 2 == 0)
                    m_xColumns = count;
                else
                    m_yColumns = count;
            }
            // Both counters advance together so X and Y rows stay paired.
            ++m_xRow;
            ++m_yRow;
        }
    } catch (...) {
        // This catches ImportFailed and ComError alike; rows written before the failure stay, and
        // the counters reflect them.
        LogText("Import operation failed.");
        return SP_E_IMPORT;
    }
    return S_OK;
}

HRESULT CSheetPilot::Chart(LONG chartType, UINT xColumn, UINT yColumn, LONG format, LONG plotBy,
                           ULONG categoryLabels, ULONG seriesLabels, ULONG hasLegend)
{
    // A column index i passes when i / 2 is below the count: with two pairs, indexes 0 to 3 are
    // accepted.
    if (xColumn / 2 >= static_cast<ULONG>(std::max<LONG>(m_xColumns, 0)))
        return SP_E_NO_X_DATA;
    if (yColumn / 2 >= static_cast<ULONG>(std::max<LONG>(m_yColumns, 0)))
        return SP_E_NO_Y_DATA;
    if (m_xRow != m_yRow) {
        LogText("The number of X and Y coordinate pairs don't match");
        return SP_E_PAIRS_MISMATCH;
    }
    if (xColumn == yColumn) {
        LogText("The same axis is twice specified. Must specify two independent axis");
        return SP_E_SAME_AXIS;
    }
    // The letters are not clamped: a column past z reaches the spreadsheet as it is.
    char source[40];
    // xColumn 0, yColumn 1 and 10 rows give "a1:b10".
    std::snprintf(source, sizeof source, "%c1:%c%d", static_cast<char>('a' + xColumn),
                  static_cast<char>('a' + yColumn), static_cast<int>(m_yRow));
    std::string categoryTitle, valueTitle;
    // The titles come from the header pair of each column, and stay empty without one.
    if (xColumn / 2 < m_xHeaders.size())
        categoryTitle = m_xHeaders[xColumn / 2];
    if (yColumn / 2 < m_yHeaders.size())
        valueTitle = m_yHeaders[yColumn / 2];

    // These calls sit outside the try, so a ComError from them reaches the caller instead of
    // becoming SP_E_CHART_WIZARD.
    ComPtr<Range> range = xl::GetRange(m_pSheet.get(), source);
    ComPtr<Sheets> charts = xl::GetCharts(m_pBook.get());
    ComPtr<IDispatch> added = xl::AddSheet(charts.get());
    ComPtr<_Chart> chart;
    HRESULT hr = added->QueryInterface(_Chart::iid, chart.putVoid());
    if (FAILED(hr))
        throw ComError(hr);
    try {
        std::string title = xl::GetName(m_pSheet.get());
        Variant sourceArg;
        sourceArg->vt = VT_DISPATCH;
        sourceArg->pdispVal = range.get();
        // The variant gets its own reference alongside the one range holds.
        range->AddRef();
        Variant gallery(chartType), formatArg(format), plotByArg(plotBy);
        Variant categories(categoryLabels), series(seriesLabels), legend(hasLegend);
        Variant titleArg{std::string_view(title)}, categoryArg{std::string_view(categoryTitle)},
            valueArg{std::string_view(valueTitle)};
        // The last argument is passed as missing.
        Variant missing = xl::Missing();
        xl::ChartWizard(chart.get(),
                        {sourceArg.get(), gallery.get(), formatArg.get(), plotByArg.get(),
                         categories.get(), series.get(), legend.get(), titleArg.get(),
                         categoryArg.get(), valueArg.get(), missing.get()},
                        0);
    } catch (const ComError &e) {
        logFailure("Exception in CSheetPilot::Chart call to pChart->ChartWizard", e);
        return SP_E_CHART_WIZARD;
    }
    return S_OK;
}

HRESULT CSheetPilot::ChartXY(LONG chartType, UINT xColumn, UINT yColumn)
{
    // Defaults: format 7 (e_Format07), plot by 2 (e_ByCol), one category label, no series labels
    // and hasLegend 2.
    return Chart(chartType, xColumn, yColumn, 7, 2, 1, 0, 2);
}
