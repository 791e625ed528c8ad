#pragma once
// A client's view of the spreadsheet's object model: typed calls over
// IDispatch::Invoke that throw ComError when a call fails, the way generated
// automation wrappers do. A null object pointer fails with E_POINTER.

#include <string>

#include "sheet/ExcelTypes.h"

namespace telvane::sheet {

// A failed automation call: its code and, when the object supplied them, the
// source and description of the error.
class ComError {
public:
    explicit ComError(HRESULT hr, std::string source = {}, std::string description = {})
        : m_hr(hr), m_source(std::move(source)), m_description(std::move(description))
    {
    }
    HRESULT Error() const { return m_hr; }
    const std::string &Source() const { return m_source; }
    const std::string &Description() const { return m_description; }
    // The system's text for the code ("Unknown error 0x%08X" when it has none).
    std::string ErrorMessage() const;

private:
    HRESULT m_hr;
    std::string m_source;
    std::string m_description;
};

// The system's message text of a code.
std::string SystemMessageText(HRESULT hr);

// An omitted optional argument.
com::Variant Missing();

// Calls a member; args in call order. Throws ComError.
com::Variant Invoke(IDispatch *object, DISPID member, WORD kind,
                    std::initializer_list<const VARIANT *> args = {}, LCID lcid = 0);

template <class I> com::ComPtr<I> QueryResult(const com::Variant &v)
{
    if (v->vt != VT_DISPATCH || !v->pdispVal)
        throw ComError(E_NOINTERFACE);
    com::ComPtr<I> p;
    HRESULT hr = v->pdispVal->QueryInterface(I::iid, p.putVoid());
    if (FAILED(hr))
        throw ComError(hr);
    return p;
}

// _Application
void PutVisible(_Application *app, LCID lcid, bool visible);
com::ComPtr<Workbooks> GetWorkbooks(_Application *app);
com::ComPtr<IDispatch> GetActiveSheet(_Application *app);
void Quit(_Application *app);
// Workbooks
com::ComPtr<_Workbook> AddWorkbook(Workbooks *books, const VARIANT &templ, LCID lcid = 0);
// _Workbook
void PutSaved(_Workbook *book, LCID lcid, bool saved);
// Close with every argument omitted.
void CloseWorkbook(_Workbook *book, LCID lcid);
com::ComPtr<Sheets> GetCharts(_Workbook *book);
// Sheets (the charts of a workbook): Add with every argument omitted.
com::ComPtr<IDispatch> AddSheet(Sheets *sheets);
// _Worksheet
void PutName(_Worksheet *sheet, const std::string &name);
std::string GetName(_Worksheet *sheet);
// Range(cell1) with the second cell omitted.
com::ComPtr<Range> GetRange(_Worksheet *sheet, const std::string &cell1);
// _Chart
struct ChartWizardArgs {
    const VARIANT *source, *gallery, *format, *plotBy, *categoryLabels, *seriesLabels, *hasLegend,
        *title, *categoryTitle, *valueTitle, *extraTitle;
};
void ChartWizard(_Chart *chart, const ChartWizardArgs &args, LCID lcid);

} // namespace telvane::sheet
