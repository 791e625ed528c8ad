/*
 * Carries out the component's interface methods by handing each to the CSheetPilot worker through
 * call, which reports SP_E_UNINITIALIZED when the worker could not be allocated and otherwise runs
 * the work under guarded. The typed Add methods wrap their argument in a VARIANT, with typed for
 * numbers and lentString for text, and pass it on to add, addX or addY, which pick the column and
 * the row counter. GetHResult alone works without a worker.
 */
#include "CoSheetPilot.h"

#include <new>

#include "ResultText.h"
#include "com/Guarded.h"

using telvane::com::bstrFromUtf8;
using telvane::com::bstrToUtf8;
using telvane::com::guarded;
using telvane::com::Variant;

namespace {

// Writes value into the union member picked by the pointer-to-member and sets the matching tag;
// typed(VT_R8, &VARIANT::dblVal, 2.5) gives a VT_R8 variant holding 2.5.
template <class T> Variant typed(VARTYPE vt, T VARIANT::*member, T value)
{
    Variant v;
    v.get()->*member = value;
    v->vt = vt;
    return v;
}

// The text stays owned by the caller; the variant only lends it to the worker.
VARIANT lentString(BSTR text)
{
    VARIANT v;
    // VariantInit clears the tag before the string fields are set.
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

} // namespace

// The nothrow form leaves m_worker null on allocation failure instead of throwing from the
// constructor, and call then answers SP_E_UNINITIALIZED.
CoSheetPilot::CoSheetPilot() : m_worker(new (std::nothrow) CSheetPilot) {}

template <class F> HRESULT CoSheetPilot::call(F f)
{
    if (!m_worker)
        return SP_E_UNINITIALIZED;
    return guarded([&] { return f(*m_worker); });
}

HRESULT CoSheetPilot::ConnectToDebugLog(ULONG ulLogId)
{
    // Connect reports success as a bool; false becomes E_FAIL.
    return call([&](CSheetPilot &w) { return w.Log().Connect(ulLogId) ? S_OK : E_FAIL; });
}

HRESULT CoSheetPilot::DisconnectFromDebugLog()
{
    return call([](CSheetPilot &w) {
        w.Log().Disconnect();
        return S_OK;
    });
}

HRESULT CoSheetPilot::GetHResult(LONG lHResult, BSTR *pbstrHRComment)
{
    // A null out pointer is refused before any text is built, and no worker is needed, so this
    // works even when the worker could not be allocated.
    if (!pbstrHRComment)
        return E_POINTER;
    return guarded([&] {
        // A null result from the conversion is taken as out of memory; on success the caller owns
        // the new BSTR, as usual for a COM out parameter.
        BSTR text = bstrFromUtf8(SheetPilotResultText(lHResult));
        if (!text)
            return E_OUTOFMEMORY;
        *pbstrHRComment = text;
        return S_OK;
    });
}

HRESULT CoSheetPilot::Create()
{
    return call([](CSheetPilot &w) { return w.Create(); });
}

HRESULT CoSheetPilot::Close()
{
    return call([](CSheetPilot &w) { return w.Close(); });
}

HRESULT CoSheetPilot::Show(LONG bEnable)
{
    // Any non-zero value counts as visible.
    return call([&](CSheetPilot &w) { return w.Show(bEnable != 0); });
}

HRESULT CoSheetPilot::OpenWorkbook(BSTR pbstrWorkbook)
{
    return call([&](CSheetPilot &w) { return w.OpenWorkbook(bstrToUtf8(pbstrWorkbook)); });
}

HRESULT CoSheetPilot::CloseWorkbook()
{
    return call([](CSheetPilot &w) { return w.CloseWorkbook(); });
}

HRESULT CoSheetPilot::SaveWorkbook()
{
    return call([](CSheetPilot &w) { return w.SaveWorkbook(); });
}

HRESULT CoSheetPilot::ResetX()
{
    return call([](CSheetPilot &w) { return w.ResetX(); });
}

HRESULT CoSheetPilot::ResetY()
{
    return call([](CSheetPilot &w) { return w.ResetY(); });
}

HRESULT CoSheetPilot::Reset()
{
    return call([](CSheetPilot &w) { return w.Reset(); });
}

HRESULT CoSheetPilot::add(const VARIANT &value, BYTE ucCol)
{
    // Checked here as well so a missing worker reports SP_E_UNINITIALIZED before the column check
    // can report SP_E_MAX_TERMS.
    if (!m_worker)
        return SP_E_UNINITIALIZED;
    // Only 0 to 25 map to a letter: ucCol 2 gives column c, 26 gives SP_E_MAX_TERMS.
    if (ucCol > 25)
        return SP_E_MAX_TERMS;
    // Every column goes through AddXValue, so each call advances the X row counter whatever the
    // column.
    return call([&](CSheetPilot &w) { return w.AddXValue(value, static_cast<char>('a' + ucCol)); });
}

HRESULT CoSheetPilot::addX(const VARIANT &value)
{
    // Always column a, on the X row counter.
    return call([&](CSheetPilot &w) { return w.AddXValue(value, 'a'); });
}

HRESULT CoSheetPilot::addY(const VARIANT &value)
{
    // Always column b, on the Y row counter.
    return call([&](CSheetPilot &w) { return w.AddYValue(value, 'b'); });
}

// clang-format off
HRESULT CoSheetPilot::AddString(BSTR v, BYTE c) { return add(lentString(v), c); }
// The temporary Variant lives until the end of the full expression, so the reference handed to add
// stays valid for the whole call.
HRESULT CoSheetPilot::AddFloat(FLOAT v, BYTE c) { return add(*typed(VT_R4, &VARIANT::fltVal, v).get(), c); }
HRESULT CoSheetPilot::AddDouble(DOUBLE v, BYTE c) { return add(*typed(VT_R8, &VARIANT::dblVal, v).get(), c); }
HRESULT CoSheetPilot::AddUInt(UINT v, BYTE c) { return add(*typed(VT_UINT, &VARIANT::uintVal, v).get(), c); }
HRESULT CoSheetPilot::AddULong(ULONG v, BYTE c) { return add(*typed(VT_UI4, &VARIANT::ulVal, v).get(), c); }
HRESULT CoSheetPilot::AddLong(LONG v, BYTE c) { return add(*typed(VT_I4, &VARIANT::lVal, v).get(), c); }
HRESULT CoSheetPilot::AddInt(INT v, BYTE c) { return add(*typed(VT_INT, &VARIANT::intVal, v).get(), c); }
HRESULT CoSheetPilot::AddUShort(USHORT v, BYTE c) { return add(*typed(VT_UI2, &VARIANT::uiVal, v).get(), c); }
HRESULT CoSheetPilot::AddShort(SHORT v, BYTE c) { return add(*typed(VT_I2, &VARIANT::iVal, v).get(), c); }
HRESULT CoSheetPilot::AddXString(BSTR v) { return addX(lentString(v)); }
HRESULT CoSheetPilot::AddXFloat(FLOAT v) { return addX(*typed(VT_R4, &VARIANT::fltVal, v).get()); }
HRESULT CoSheetPilot::AddXDouble(DOUBLE v) { return addX(*typed(VT_R8, &VARIANT::dblVal, v).get()); }
HRESULT CoSheetPilot::AddXUInt(UINT v) { return addX(*typed(VT_UINT, &VARIANT::uintVal, v).get()); }
HRESULT CoSheetPilot::AddXULong(ULONG v) { return addX(*typed(VT_UI4, &VARIANT::ulVal, v).get()); }
HRESULT CoSheetPilot::AddXLong(LONG v) { return addX(*typed(VT_I4, &VARIANT::lVal, v).get()); }
HRESULT CoSheetPilot::AddXInt(INT v) { return addX(*typed(VT_INT, &VARIANT::intVal, v).get()); }
HRESULT CoSheetPilot::AddXUShort(USHORT v) { return addX(*typed(VT_UI2, &VARIANT::uiVal, v).get()); }
HRESULT CoSheetPilot::AddXShort(SHORT v) { return addX(*typed(VT_I2, &VARIANT::iVal, v).get()); }
HRESULT CoSheetPilot::AddYString(BSTR v) { return addY(lentString(v)); }
HRESULT CoSheetPilot::AddYFloat(FLOAT v) { return addY(*typed(VT_R4, &VARIANT::fltVal, v).get()); }
HRESULT CoSheetPilot::AddYDouble(DOUBLE v) { return addY(*typed(VT_R8, &VARIANT::dblVal, v).get()); }
HRESULT CoSheetPilot::AddYUInt(UINT v) { return addY(*typed(VT_UINT, &VARIANT::uintVal, v).get()); }
HRESULT CoSheetPilot::AddYULong(ULONG v) { return addY(*typed(VT_UI4, &VARIANT::ulVal, v).get()); }
HRESULT CoSheetPilot::AddYLong(LONG v) { return addY(*typed(VT_I4, &VARIANT::lVal, v).get()); }
HRESULT CoSheetPilot::AddYInt(INT v) { return addY(*typed(VT_INT, &VARIANT::intVal, v).get()); }
HRESULT CoSheetPilot::AddYUShort(USHORT v) { return addY(*typed(VT_UI2, &VARIANT::uiVal, v).get()); }
HRESULT CoSheetPilot::AddYShort(SHORT v) { return addY(*typed(VT_I2, &VARIANT::iVal, v).get()); }
// clang-format on

HRESULT CoSheetPilot::Import(BSTR pbstrFilePathName)
{
    return call([&](CSheetPilot &w) { return w.Import(bstrToUtf8(pbstrFilePathName)); });
}

HRESULT CoSheetPilot::Chart(XlChartType_e e_ChartType)
{
    // Charts columns a and b with ChartXY's default chart settings.
    return call([&](CSheetPilot &w) { return w.ChartXY(e_ChartType, 0, 1); });
}

HRESULT CoSheetPilot::ChartXY(XlChartType_e e_ChartType, UINT uiColX, UINT uiColY)
{
    return call([&](CSheetPilot &w) { return w.ChartXY(e_ChartType, uiColX, uiColY); });
}

HRESULT CoSheetPilot::ChartXYPlus(XlChartType_e e_ChartType, UINT uiColX, UINT uiColY,
                                  AutoFormat_e e_Format, PlotBy_e e_PlotBy,
                                  ULONG ulNumCategoryLabels, ULONG ulNumSeriesLabels,
                                  ULONG ulHasLegend)
{
    return call([&](CSheetPilot &w) {
        return w.Chart(e_ChartType, uiColX, uiColY, e_Format, e_PlotBy, ulNumCategoryLabels,
                       ulNumSeriesLabels, ulHasLegend);
    });
}

HRESULT CoSheetPilot::LabelXAxis(BSTR pbstrLabel)
{
    return call([&](CSheetPilot &w) {
        // The label is only stored on the worker; nothing is sent to the spreadsheet here.
        w.SetXAxisLabel(bstrToUtf8(pbstrLabel));
        return S_OK;
    });
}

HRESULT CoSheetPilot::LabelYAxis(BSTR pbstrLabel)
{
    return call([&](CSheetPilot &w) {
        w.SetYAxisLabel(bstrToUtf8(pbstrLabel));
        return S_OK;
    });
}
