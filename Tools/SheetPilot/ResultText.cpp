/*
 * Turns a result code into its user text by a lookup in a constant table, with a formatted
 * fallback for codes the table lacks.
 */
#include "ResultText.h"

#include "ISheetPilot.h"
#include "com/ResultText.h"

namespace {

// E_UNEXPECTED is listed because guarded turns an escaping exception into it.
constexpr telvane::com::ResultText kTexts[] = {
    {S_OK, "No Error"},
    {E_UNEXPECTED, "Method threw an exception"},
    {SP_E_UNINITIALIZED, "Cannot proceed, the system is uninitialized"},
    {SP_E_CLOSURE, "System failed on closure"},
    {SP_E_WORKBOOK_OPEN, "Excel workbook failed to open"},
    {SP_E_IMPORT, "Import operation failed."},
    {SP_E_PAIRS_MISMATCH, "The number of X and Y coordinate pairs don't match"},
    {SP_E_SAME_AXIS, "The same axis is twice specified. Must specify two independent axis"},
    {SP_E_CHART_WIZARD, "Chart Wizard Failure"},
    {SP_E_NO_X_DATA, "No X Axis data available"},
    {SP_E_NO_Y_DATA, "No Y Axis data available"},
    {SP_E_MAX_TERMS, "Exceeds max number of Terms"},
    {SP_E_OPEN_EXCEPTION, "Exception thrown on call to open workbook"},
    {SP_E_CLOSE_EXCEPTION, "Exception thrown on call to close workbook"},
};

} // namespace

std::string SheetPilotResultText(HRESULT hr)
{
    // Codes missing from the table, such as SP_E_CSV_NOT_FOUND, get the fallback text with the
    // code formatted in hex.
    return telvane::com::resultText(kTexts, hr, "Undefined Failure: 0x%08x");
}
