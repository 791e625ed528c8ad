#pragma once
// IDispatch of one object of the model, from Derived::dispatchTable(). Unlike the
// plain dispatch of dual interfaces, a failing member (one that throws) fills
// EXCEPINFO with the source and a description, as the spreadsheet does for its
// automation errors.

#include <span>
#include <string>

#include "com/Com.h"
#include "sheet/SheetError.h"

namespace telvane::sheet {

template <class Self> struct SheetMember {
    const char *name;
    DISPID dispid;
    WORD flags; // the Invoke kinds it answers
    HRESULT (*invoke)(Self &self, const com::DispatchArgs &args, VARIANT *result);
};

namespace detail {
// Runs the member; its exceptions become an HRESULT and EXCEPINFO.
HRESULT runMember(HRESULT (*call)(void *context), void *context, EXCEPINFO *info);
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

template <class Derived, class I> class SheetDispatch : public com::DispatchImpl<Derived, I> {
public:
    HRESULT Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS *params,
                   VARIANT *result, EXCEPINFO *excepInfo, UINT *argErr) override
    {
        HRESULT hr = com::detail::dispatchCheckCall(riid, params, flags);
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
                    return k->member.invoke(k->self, k->args, k->out);
                },
                &call, excepInfo);
        }
        return DISP_E_MEMBERNOTFOUND;
    }
};

} // namespace telvane::sheet
