/*
 * Helpers for IDispatch::Invoke implementations. DispatchArgs numbers arguments from the first one
 * written by the caller, while rgvarg stores them last first, so every access reverses the index;
 * conversions go through VariantChangeType, and a failing position is reported through argErr_ in
 * rgvarg order. The detail functions check the call's interface and named arguments before the
 * work, compare member names without regard to ASCII case, and turn errors from outside the
 * dispatch facility into DISP_E_EXCEPTION with the code carried in EXCEPINFO.
 */
#include "com/Dispatch.h"

namespace telvane::com {
namespace {

char16_t lowerAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

// Converts into a temporary variant, copies out the selected union member, and always clears the
// temporary.
template <class T>
HRESULT getAs(const DispatchArgs &args, UINT index, VARTYPE vt, T VARIANT::*member, T &value)
{
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = args.get(index, vt, v);
    if (SUCCEEDED(hr))
        value = v.*member;
    VariantClear(&v);
    return hr;
}

} // namespace

HRESULT DispatchArgs::expect(UINT n) const
{
    // Too few arguments is reported as a missing parameter and too many as a wrong count; for
    // example, expect(2) with 3 arguments gives DISP_E_BADPARAMCOUNT.
    if (params_.cArgs < n)
        return DISP_E_PARAMNOTOPTIONAL;
    return params_.cArgs == n ? S_OK : DISP_E_BADPARAMCOUNT;
}

HRESULT DispatchArgs::fail(UINT index, HRESULT hr) const
{
    // The platform counts argument positions as rgvarg does, last argument first.
    if (argErr_ && index < params_.cArgs)
        *argErr_ = params_.cArgs - 1 - index;
    return hr;
}

HRESULT DispatchArgs::get(UINT index, VARTYPE vt, VARIANT &out) const
{
    // Whatever out held is freed first, so out must already be initialised.
    VariantClear(&out);
    if (index >= params_.cArgs)
        return DISP_E_PARAMNOTOPTIONAL;
    HRESULT hr = VariantChangeType(&out, &params_.rgvarg[params_.cArgs - 1 - index], 0, vt);
    if (FAILED(hr))
        return fail(index, hr == E_INVALIDARG ? DISP_E_TYPEMISMATCH : hr);
    return S_OK;
}

HRESULT DispatchArgs::getI2(UINT index, SHORT &value) const
{
    return getAs(*this, index, VT_I2, &VARIANT::iVal, value);
}
HRESULT DispatchArgs::getUI2(UINT index, USHORT &value) const
{
    return getAs(*this, index, VT_UI2, &VARIANT::uiVal, value);
}
HRESULT DispatchArgs::getI4(UINT index, LONG &value) const
{
    return getAs(*this, index, VT_I4, &VARIANT::lVal, value);
}
HRESULT DispatchArgs::getUI4(UINT index, ULONG &value) const
{
    return getAs(*this, index, VT_UI4, &VARIANT::ulVal, value);
}
HRESULT DispatchArgs::getR4(UINT index, FLOAT &value) const
{
    return getAs(*this, index, VT_R4, &VARIANT::fltVal, value);
}
HRESULT DispatchArgs::getR8(UINT index, DOUBLE &value) const
{
    return getAs(*this, index, VT_R8, &VARIANT::dblVal, value);
}
HRESULT DispatchArgs::getBool(UINT index, VARIANT_BOOL &value) const
{
    return getAs(*this, index, VT_BOOL, &VARIANT::boolVal, value);
}

HRESULT DispatchArgs::getBstr(UINT index, Bstr &value) const
{
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = get(index, VT_BSTR, v);
    if (SUCCEEDED(hr))
        value = Bstr::adopt(v.bstrVal); // the variant's BSTR changes owner
    else
        VariantClear(&v);
    return hr;
}

HRESULT DispatchArgs::ref(UINT index, VARTYPE vt, void **target) const
{
    *target = nullptr;
    if (index >= params_.cArgs)
        return DISP_E_PARAMNOTOPTIONAL;
    VARIANTARG &arg = params_.rgvarg[params_.cArgs - 1 - index];
    // An exact by-reference type hands back the caller's storage directly.
    if (arg.vt == (VT_BYREF | vt) && arg.byref) {
        *target = arg.byref;
        return S_OK;
    }
    if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal) {
        // A by-reference VARIANT is emptied and retyped, and target points at its value storage
        // for the callee to fill.
        VariantClear(arg.pvarVal);
        arg.pvarVal->vt = vt;
        *target = &arg.pvarVal->llVal;
        return S_OK;
    }
    return fail(index, DISP_E_TYPEMISMATCH);
}

namespace detail {

bool dispatchNameEquals(const char *name, LPCOLESTR text)
{
    if (!name || !text)
        return false;
    std::size_t i = 0;
    for (; name[i] && text[i]; ++i)
        if (lowerAscii(static_cast<unsigned char>(name[i])) != lowerAscii(text[i]))
            return false;
    // A match also requires both strings to end at the same position, so a prefix does not match.
    return !name[i] && !text[i];
}

HRESULT dispatchCheckCall(REFIID riid, const DISPPARAMS *params, WORD flags)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    // Null params, arguments without an array, or more named arguments than arguments are all
    // rejected.
    if (!params || (params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs)
        return E_INVALIDARG;
    if (params->cNamedArgs == 0)
        return S_OK;
    // The only named argument understood is the value of a property put.
    bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (put && params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
        params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT)
        return S_OK;
    return DISP_E_NONAMEDARGS;
}

HRESULT dispatchResult(HRESULT hr, EXCEPINFO *excepInfo)
{
    // Errors already in the dispatch facility pass through unchanged; any other failure becomes
    // DISP_E_EXCEPTION, with its code in scode when excepInfo is given.
    if (SUCCEEDED(hr) || HRESULT_FACILITY(hr) == FACILITY_DISPATCH)
        return hr;
    if (excepInfo) {
        *excepInfo = EXCEPINFO{};
        excepInfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
}

} // namespace detail
} // namespace telvane::com
