/*
 * Maps the reader's result codes to user texts. MNR_E_OPEN, MNR_E_NOT_FOUND and
 * MNR_E_NO_MEASUREMENTS are not in kTexts, so they get the formatted fallback text.
 */
#include "ResultText.h"

#include "IMeasNameReader.h"
#include "com/ResultText.h"

namespace {

constexpr telvane::com::ResultText kTexts[] = {
    {S_OK, "No Error"},
    {E_UNEXPECTED, "Method threw an exception"},
    {MNR_E_UNINITIALIZED, "Cannot proceed, the system is uninitialized"},
    {MNR_E_CLOSURE, "System failed on closure"},
    {MNR_E_IMPORT, "Import operation failed."},
    {MNR_E_CHART_WIZARD, "Chart Wizard Failure"},
    {MNR_E_NO_X_DATA, "No X Axis data available"},
    {MNR_E_NO_Y_DATA, "No Y Axis data available"},
    {MNR_E_MAX_TERMS, "Exceeds max number of Terms"},
    {MNR_E_OPEN_EXCEPTION, "Exception thrown on call to open workbook"},
    {MNR_E_CLOSE_EXCEPTION, "Exception thrown on call to close workbook"},
};

} // namespace

std::string MeasNameResultText(HRESULT hr)
{
    // The fallback format receives the code: for example, 0x80004005 reads "Undefined Failure:
    // 0x80004005".
    return telvane::com::resultText(kTexts, hr, "Undefined Failure: 0x%08x");
}
