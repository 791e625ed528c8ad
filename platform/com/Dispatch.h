#pragma once
// IDispatch for dual interfaces, and IProvideClassInfo. A component describes each
// dual interface with one table and derives from DispatchImpl:
//
//   class CoFoo : public ComObject<CoFoo, DispatchImpl<CoFoo, DIFoo>> {
//   public:
//       static std::span<const DispatchMember<CoFoo>> dispatchTable()
//       {
//           static const DispatchMember<CoFoo> table[] = {
//               {"Open", 1, [](CoFoo& self, const DispatchArgs& args, VARIANT* result) {
//                    Bstr path;
//                    LONG* defined = nullptr;
//                    HRESULT hr = args.expect(2);
//                    if (SUCCEEDED(hr)) hr = args.getBstr(0, path);
//                    if (SUCCEEDED(hr)) hr = args.ref(1, VT_I4, defined);
//                    return SUCCEEDED(hr) ? self.Open(path, defined) : hr;
//                }},
//           };
//           return table;
//       }
//       ...
//   };
//
// There are no type libraries: GetTypeInfoCount answers 0.

#include <span>

#include "com/Variant.h"

using DISPID = LONG;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000F);

constexpr IID IID_NULL = GUID_NULL;

struct DISPPARAMS {
    VARIANTARG *rgvarg; // the arguments, last one first
    DISPID *rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void *pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO *);
    SCODE scode;
};

// Type information is never provided here; the interface exists so that the
// signatures read as on the platform.
struct ITypeInfo : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{00020401-0000-0000-C000-000000000046}");
    using Base = IUnknown;

protected:
    ~ITypeInfo() = default;
};

struct IDispatch : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{00020400-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT GetTypeInfoCount(UINT *pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                                  DISPID *rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS *pDispParams, VARIANT *pVarResult, EXCEPINFO *pExcepInfo,
                           UINT *puArgErr) = 0;

protected:
    ~IDispatch() = default;
};

struct IProvideClassInfo : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
    using Base = IUnknown;
    virtual HRESULT GetClassInfo(ITypeInfo **ppTI) = 0;

protected:
    ~IProvideClassInfo() = default;
};

constexpr IID IID_IDispatch = IDispatch::iid;
constexpr IID IID_IProvideClassInfo = IProvideClassInfo::iid;

namespace telvane::com {

// The arguments of one Invoke call, indexed in call order (0 is the first
// parameter; for a property put the value is the last one). A failed conversion
// stores the argument's position in *puArgErr as the platform counts it.
class DispatchArgs {
public:
    DispatchArgs(const DISPPARAMS &params, UINT *argErr) : params_(params), argErr_(argErr) {}

    UINT count() const { return params_.cArgs; }
    // DISP_E_BADPARAMCOUNT unless exactly n arguments came.
    HRESULT expect(UINT n) const;

    // The argument converted to vt (out is overwritten, and owns what it holds).
    HRESULT get(UINT index, VARTYPE vt, VARIANT &out) const;
    HRESULT getI2(UINT index, SHORT &value) const;
    HRESULT getUI2(UINT index, USHORT &value) const;
    HRESULT getI4(UINT index, LONG &value) const;
    HRESULT getUI4(UINT index, ULONG &value) const;
    HRESULT getR4(UINT index, FLOAT &value) const;
    HRESULT getR8(UINT index, DOUBLE &value) const;
    HRESULT getBool(UINT index, VARIANT_BOOL &value) const;
    HRESULT getBstr(UINT index, Bstr &value) const;

    // For an [out] parameter: where a VT_BYREF|vt argument points, or the slot
    // of a VT_BYREF|VT_VARIANT argument (emptied and typed vt).
    HRESULT ref(UINT index, VARTYPE vt, void **target) const;
    template <class T> HRESULT ref(UINT index, VARTYPE vt, T *&target) const
    {
        void *p = nullptr;
        HRESULT hr = ref(index, vt, &p);
        target = static_cast<T *>(p);
        return hr;
    }

private:
    HRESULT fail(UINT index, HRESULT hr) const;
    const DISPPARAMS &params_;
    UINT *argErr_;
};

template <class Self> struct DispatchMember {
    const char *name; // matched without regard to ASCII case
    DISPID dispid;
    HRESULT (*invoke)(Self &self, const DispatchArgs &args, VARIANT *result);
    WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET; // the Invoke kinds it answers
};

namespace detail {
bool dispatchNameEquals(const char *name, LPCOLESTR text);
// Checks riid, the parameters and the named arguments before a call.
HRESULT dispatchCheckCall(REFIID riid, const DISPPARAMS *params, WORD flags);
// A member's own failure reaches the caller as DISP_E_EXCEPTION with its code in EXCEPINFO.
HRESULT dispatchResult(HRESULT hr, EXCEPINFO *excepInfo);
} // namespace detail

// IDispatch of the dual interface Dual, from Derived::dispatchTable().
template <class Derived, class Dual> class DispatchImpl : public Dual {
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
            if (detail::dispatchNameEquals(m.name, names[0])) {
                ids[0] = m.dispid;
                // Parameter names are not known: naming any fails.
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS *params,
                   VARIANT *result, EXCEPINFO *excepInfo, UINT *argErr) override
    {
        HRESULT hr = detail::dispatchCheckCall(riid, params, flags);
        if (FAILED(hr))
            return hr;
        for (const auto &m : Derived::dispatchTable()) {
            if (m.dispid != dispid || !(m.flags & flags))
                continue;
            Variant local;
            VARIANT *out = result ? result : local.get();
            VariantInit(out);
            DispatchArgs args(*params, argErr);
            return detail::dispatchResult(m.invoke(static_cast<Derived &>(*this), args, out),
                                          excepInfo);
        }
        return DISP_E_MEMBERNOTFOUND;
    }
};

// IProvideClassInfo without type information.
template <class Derived> class ProvideClassInfoImpl : public IProvideClassInfo {
public:
    HRESULT GetClassInfo(ITypeInfo **ppTI) override
    {
        if (!ppTI)
            return E_POINTER;
        *ppTI = nullptr;
        return E_NOTIMPL;
    }
};

} // namespace telvane::com
