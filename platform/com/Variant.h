#pragma once
// VARIANT as far as dual interfaces and spreadsheet automation need it, and a
// one-dimensional SAFEARRAY for arrays of plain values, BSTRs and VARIANTs.

#include <string_view>

#include "com/Bstr.h"
#include "com/Unknown.h"

struct IDispatch;

using VARTYPE = USHORT;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
constexpr USHORT VARIANT_ALPHABOOL = 0x2; // BOOL <-> "True"/"False" instead of "-1"/"0"

constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void *pvData;
    SAFEARRAYBOUND rgsabound[1];
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        CHAR cVal;
        BYTE bVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        DATE date;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown *punkVal;
        IDispatch *pdispVal;
        SAFEARRAY *parray;
        LONGLONG *pllVal;
        ULONGLONG *pullVal;
        LONG *plVal;
        ULONG *pulVal;
        INT *pintVal;
        UINT *puintVal;
        SHORT *piVal;
        USHORT *puiVal;
        CHAR *pcVal;
        BYTE *pbVal;
        FLOAT *pfltVal;
        DOUBLE *pdblVal;
        DATE *pdate;
        VARIANT_BOOL *pboolVal;
        SCODE *pscode;
        BSTR *pbstrVal;
        IUnknown **ppunkVal;
        IDispatch **ppdispVal;
        SAFEARRAY **pparray;
        VARIANT *pvarVal;
        void *byref;
    };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT *v);
// Frees what the variant owns (BSTR, interface reference, array) and empties it.
HRESULT VariantClear(VARIANT *v);
// A deep copy: BSTRs and arrays are duplicated, interfaces AddRef'ed.
HRESULT VariantCopy(VARIANT *dest, const VARIANT *src);
// Converts between the number types, VT_BOOL, VT_BSTR, VT_EMPTY and the two
// interface types; dest may be src. Out of range: DISP_E_OVERFLOW; otherwise
// impossible: DISP_E_TYPEMISMATCH.
HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, USHORT flags, VARTYPE vt);

// One dimension only; elements start zeroed.
SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY *psa);
HRESULT SafeArrayCopy(SAFEARRAY *psa, SAFEARRAY **out);
HRESULT SafeArrayGetVartype(SAFEARRAY *psa, VARTYPE *vt);
UINT SafeArrayGetDim(SAFEARRAY *psa);
HRESULT SafeArrayGetLBound(SAFEARRAY *psa, UINT dim, LONG *bound);
HRESULT SafeArrayGetUBound(SAFEARRAY *psa, UINT dim, LONG *bound);
HRESULT SafeArrayAccessData(SAFEARRAY *psa, void **data);
HRESULT SafeArrayUnaccessData(SAFEARRAY *psa);

namespace telvane::com {

// Owns one VARIANT.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    explicit Variant(LONG value) : Variant()
    {
        set(VT_I4, [&] { v_.lVal = value; });
    }
    explicit Variant(ULONG value) : Variant()
    {
        set(VT_UI4, [&] { v_.ulVal = value; });
    }
    explicit Variant(DOUBLE value) : Variant()
    {
        set(VT_R8, [&] { v_.dblVal = value; });
    }
    explicit Variant(bool value) : Variant()
    {
        set(VT_BOOL, [&] { v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; });
    }
    // A VT_BSTR holding the UTF-8 text.
    explicit Variant(std::string_view utf8) : Variant()
    {
        set(VT_BSTR, [&] { v_.bstrVal = bstrFromUtf8(utf8); });
    }
    explicit Variant(const char *utf8) : Variant(std::string_view(utf8)) {}
    explicit Variant(const VARIANT &v) : Variant() { VariantCopy(&v_, &v); }
    Variant(const Variant &o) : Variant() { VariantCopy(&v_, &o.v_); }
    Variant(Variant &&o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
    Variant &operator=(const Variant &o)
    {
        if (this != &o)
            VariantCopy(&v_, &o.v_);
        return *this;
    }
    Variant &operator=(Variant &&o) noexcept
    {
        if (this != &o) {
            VariantClear(&v_);
            v_ = o.v_;
            VariantInit(&o.v_);
        }
        return *this;
    }
    ~Variant() { VariantClear(&v_); }

    VARIANT *get() { return &v_; }
    const VARIANT *get() const { return &v_; }
    VARIANT *operator->() { return &v_; }
    const VARIANT *operator->() const { return &v_; }
    // Hands the content over (to an [out] VARIANT*); this one is left empty.
    VARIANT detach()
    {
        VARIANT v = v_;
        VariantInit(&v_);
        return v;
    }

private:
    template <class F> void set(VARTYPE vt, F store)
    {
        store();
        v_.vt = vt;
    }
    VARIANT v_;
};

} // namespace telvane::com
