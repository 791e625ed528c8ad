/*
 * Typed wrappers over IDispatch::Invoke for the spreadsheet's automation members. Each wrapper
 * packs its arguments as VARIANT pointers in call order and passes them to Invoke. Invoke reverses
 * them, adds the named argument that a property put needs, and turns a failed call into ComError.
 * Results that are objects go through QueryResult to the wanted interface, and omitted optional
 * arguments are passed as Missing values.
 */
#include "sheet/Excel.h"

#include <cstdio>
#include <vector>

namespace telvane::sheet {

using com::Bstr;
using com::ComPtr;
using com::Variant;

// Looks the code up in a fixed table of common COM and automation codes. Any other code is
// formatted in hex, so 0x1234 gives "Unknown error 0x00001234".
std::string SystemMessageText(HRESULT hr)
{
    struct Text {
        DWORD code;
        const char *text;
    };
    static const Text kTexts[] = {
        {0x80004001, "Not implemented"},
        {0x80004002, "No such interface supported"},
        {0x80004003, "Invalid pointer"},
        {0x80004005, "Unspecified error"},
        {0x8000FFFF, "Catastrophic failure"},
        {0x80070005, "Access is denied."},
        {0x8007000E, "Not enough memory resources are available to complete this operation."},
        {0x80070057, "The parameter is incorrect."},
        {0x80010108, "The object invoked has disconnected from its clients."},
        {0x80020003, "Member not found."},
        {0x80020004, "Parameter not found."},
        {0x80020005, "Type mismatch."},
        {0x80020006, "Unknown name."},
        {0x80020009, "Exception occurred."},
        {0x8002000E, "Invalid number of parameters."},
        {0x8002000F, "Parameter not optional."},
        {0x80040154, "Class not registered"},
        {0x800401F3, "Invalid class string"},
        {0x80080005, "Server execution failed"},
    };
    for (const Text &t : kTexts)
        if (t.code == static_cast<DWORD>(hr))
            return t.text;
    char text[40];
    std::snprintf(text, sizeof text, "Unknown error 0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string ComError::ErrorMessage() const
{
    return SystemMessageText(m_hr);
}

// A VT_ERROR variant holding DISP_E_PARAMNOTFOUND is how automation marks an optional argument as
// left out.
Variant Missing()
{
    Variant v;
    v->vt = VT_ERROR;
    v->scode = DISP_E_PARAMNOTFOUND;
    return v;
}

Variant Invoke(IDispatch *object, DISPID member, WORD kind,
               std::initializer_list<const VARIANT *> args, LCID lcid)
{
    if (!object)
        throw ComError(E_POINTER);
    // Invoke takes the arguments last one first.
    std::vector<VARIANT> reversed(args.size());
    // Fills from the end, so args (a, b, c) become the array (c, b, a).
    std::size_t i = args.size();
    for (const VARIANT *a : args)
        reversed[--i] = *a;
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put must name its value argument with DISPID_PROPERTYPUT, or IDispatch::Invoke
    // fails the call.
    if (kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    Variant result;
    EXCEPINFO info{};
    UINT argErr = 0;
    HRESULT hr =
        object->Invoke(member, IID_NULL, lcid, kind, &params, result.get(), &info, &argErr);
    // The source and description of EXCEPINFO are handed to Bstr, and the help file, which is not
    // reported, is freed here. A DISP_E_EXCEPTION with a nonzero scode is reported as that scode,
    // the object's own error.
    if (FAILED(hr)) {
        Bstr source = Bstr::adopt(info.bstrSource);
        Bstr description = Bstr::adopt(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        if (hr == DISP_E_EXCEPTION && info.scode)
            hr = info.scode;
        throw ComError(hr, source.get() ? source.utf8() : std::string(),
                       description.get() ? description.utf8() : std::string());
    }
    return result;
}

namespace {

void put(IDispatch *object, DISPID member, const Variant &value, LCID lcid = 0)
{
    Invoke(object, member, DISPATCH_PROPERTYPUT, {value.get()}, lcid);
}

// Asks for both property get and method call, so members of either kind can be read through it.
Variant get(IDispatch *object, DISPID member, std::initializer_list<const VARIANT *> args = {})
{
    return Invoke(object, member, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
}

} // namespace

void PutVisible(_Application *app, LCID lcid, bool visible)
{
    put(app, DISPID_XL_VISIBLE, Variant(visible), lcid);
}

ComPtr<Workbooks> GetWorkbooks(_Application *app)
{
    return QueryResult<Workbooks>(get(app, DISPID_XL_WORKBOOKS));
}

ComPtr<IDispatch> GetActiveSheet(_Application *app)
{
    return QueryResult<IDispatch>(get(app, DISPID_XL_ACTIVESHEET));
}

void Quit(_Application *app)
{
    Invoke(app, DISPID_XL_QUIT, DISPATCH_METHOD);
}

ComPtr<_Workbook> AddWorkbook(Workbooks *books, const VARIANT &templ, LCID lcid)
{
    return QueryResult<_Workbook>(Invoke(books, DISPID_XL_ADD, DISPATCH_METHOD, {&templ}, lcid));
}

void PutSaved(_Workbook *book, LCID lcid, bool saved)
{
    put(book, DISPID_XL_SAVED, Variant(saved), lcid);
}

void CloseWorkbook(_Workbook *book, LCID lcid)
{
    Variant missing = Missing();
    // Close takes three optional arguments, and all three are omitted here.
    Invoke(book, DISPID_XL_CLOSE, DISPATCH_METHOD, {missing.get(), missing.get(), missing.get()},
           lcid);
}

ComPtr<Sheets> GetCharts(_Workbook *book)
{
    return QueryResult<Sheets>(get(book, DISPID_XL_CHARTS));
}

ComPtr<IDispatch> AddSheet(Sheets *sheets)
{
    Variant missing = Missing();
    return QueryResult<IDispatch>(
        Invoke(sheets, DISPID_XL_ADD, DISPATCH_METHOD,
               {missing.get(), missing.get(), missing.get(), missing.get()}));
}

void PutName(_Worksheet *sheet, const std::string &name)
{
    put(sheet, DISPID_XL_NAME, Variant(std::string_view(name)));
}

std::string GetName(_Worksheet *sheet)
{
    Variant v = get(sheet, DISPID_XL_NAME);
    // A name that is not a string is reported as a type mismatch rather than converted.
    if (v->vt != VT_BSTR)
        throw ComError(DISP_E_TYPEMISMATCH);
    return com::bstrToUtf8(v->bstrVal);
}

ComPtr<Range> GetRange(_Worksheet *sheet, const std::string &cell1)
{
    Variant cell{std::string_view(cell1)};
    Variant missing = Missing();
    return QueryResult<Range>(get(sheet, DISPID_XL_RANGE, {cell.get(), missing.get()}));
}

void ChartWizard(_Chart *chart, const ChartWizardArgs &a, LCID lcid)
{
    // The eleven arguments go in the order of the struct's fields. Every pointer must be non-null,
    // since Invoke copies through each one, so an argument is left out by pointing it at a Missing
    // value.
    Invoke(chart, DISPID_XL_CHARTWIZARD, DISPATCH_METHOD,
           {a.source, a.gallery, a.format, a.plotBy, a.categoryLabels, a.seriesLabels, a.hasLegend,
            a.title, a.categoryTitle, a.valueTitle, a.extraTitle},
           lcid);
}

} // namespace telvane::sheet
