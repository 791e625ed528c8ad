#pragma once
// IDispatch of one object of the model, from Derived::dispatchTable(). Unlike the
// plain dispatch of dual interfaces, a failing member fills EXCEPINFO with the
// source and a description, as the spreadsheet does for its automation errors.

#include <span>
#include <string>

#include "com/Com.h"
#include "sheet/SheetError.h"

namespace telvane::sheet {

template <class Self> struct SheetMember {
    const char *name;
    DISPID dispid;
    WORD flags; // the Invoke kinds it answers
    void (*invoke)(Self &self, const com::DispatchArgs &args, VARIANT *result);
};

namespace detail {
// Runs the member; its exceptions become an HRESULT and EXCEPINFO.
HRESULT runMember(void (*call)(void *context), void *context, EXCEPINFO *info);
bool memberNameEquals(const char *name, LPCOLESTR text);
HRESULT checkCall(REFIID riid, const DISPPARAMS *params, WORD flags);
} // namespace detail

// Throws SheetError unless exactly min..max arguments came.
void expectArgs(const com::DispatchArgs &args, UINT min, UINT max);
// Whether argument i is present (not omitted, not past the end).
bool hasArg(const com::DispatchArgs &args, UINT i);
LONG argLong(const com::DispatchArgs &args, UINT i);
bool argBool(const com::DispatchArgs &args, UINT i);
std::string argText(const com::DispatchArgs &args, UINT i);
// The argument as it came, by value (empty when omitted).
com::Variant argVariant(const com::DispatchArgs &args, UINT i);
// Hands an object to an [out] VARIANT.
void returnObject(VARIANT *result, IDispatch *object);

template <class Derived, class I> class SheetDispatch : public I {
public:
    HRESULT GetTypeInfoCount(UINT *pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **ppTInfo) override
    {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID, DISPID *ids) override
    {
        if (!IsEqualIID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids || count == 0)
            return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        for (const auto &m : Derived::dispatchTable())
            if (detail::memberNameEquals(m.name, names[0])) {
                ids[0] = m.dispid;
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS *params,
                   VARIANT *result, EXCEPINFO *excepInfo, UINT *argErr) override
    {
        HRESULT hr = detail::checkCall(riid, params, flags);
        if (FAILED(hr))
            return hr;
        for (const auto &m : Derived::dispatchTable()) {
            if (m.dispid != dispid || !(m.flags & flags))
                continue;
            com::Variant local;
            VARIANT *out = result ? result : local.get();
            VariantInit(out);
            com::DispatchArgs args(*params, argErr);
            struct Call {
                const SheetMember<Derived> &member;
                Derived &self;
                const com::DispatchArgs &args;
                VARIANT *out;
            } call{m, static_cast<Derived &>(*this), args, out};
            return detail::runMember(
                [](void *c) {
                    auto *k = static_cast<Call *>(c);
                    k->member.invoke(k->self, k->args, k->out);
                },
                &call, excepInfo);
        }
        return DISP_E_MEMBERNOTFOUND;
    }
};

} // namespace telvane::sheet
