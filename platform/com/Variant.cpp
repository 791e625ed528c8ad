/*
 * Implements the VARIANT lifecycle, conversion between variant types, and one-dimensional
 * SAFEARRAYs. VariantChangeType turns a by-reference source into a borrowed plain view, converts
 * it into a separate temporary, and only then clears dest and moves the result in, so dest may be
 * src and a failure leaves dest untouched. Numbers travel through long double: numberOf reads
 * them, storeNumber range-checks and writes them, and parseNumber and textOf bridge to BSTR text.
 * Destroying and copying arrays recurse into their BSTR and VARIANT elements.
 */
#include "com/Variant.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "com/Dispatch.h"

namespace {

// SafeArrayCreateVector sets these in fFeatures, and SafeArrayDestroy reads the first two to
// decide which elements it must free before releasing the data.
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_VARIANT = 0x0800;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// The element type lives just before the descriptor, where the platform keeps it.
struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY sa;
};

ArrayBlock *blockOf(SAFEARRAY *psa)
{
    // Valid only for descriptors from SafeArrayCreateVector, which returns &block->sa; subtracting
    // the member offset recovers the calloc'ed block that SafeArrayDestroy frees.
    return reinterpret_cast<ArrayBlock *>(reinterpret_cast<char *>(psa) - offsetof(ArrayBlock, sa));
}

ULONG elementSize(VARTYPE vt)
{
    // Zero marks a type that cannot be an array element or a by-reference plain value;
    // SafeArrayCreateVector and dereference both refuse it.
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

bool isInteger(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool isNumber(VARTYPE vt)
{
    return isInteger(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_DATE || vt == VT_BOOL;
}

// Value of a plain (non-reference) number variant.
long double numberOf(const VARIANT &v)
{
    // Bool true reads as -1, so converting it to VT_I4 gives -1 and to VT_UI1 overflows.
    switch (v.vt) {
    case VT_I1:
        return v.cVal;
    case VT_UI1:
        return v.bVal;
    case VT_I2:
        return v.iVal;
    case VT_UI2:
        return v.uiVal;
    case VT_I4:
        return v.lVal;
    case VT_UI4:
        return v.ulVal;
    case VT_INT:
        return v.intVal;
    case VT_UINT:
        return v.uintVal;
    case VT_I8:
        return static_cast<long double>(v.llVal);
    case VT_UI8:
        return static_cast<long double>(v.ullVal);
    case VT_R4:
        return v.fltVal;
    case VT_R8:
        return v.dblVal;
    case VT_DATE:
        return v.date;
    case VT_BOOL:
        return v.boolVal ? -1 : 0;
    default:
        return 0;
    }
}

template <class T> bool fits(long double x)
{
    // Compared in long double, so the test itself cannot overflow; e.g. fits<std::int8_t> accepts
    // -128 and refuses 128.
    return x >= static_cast<long double>(std::numeric_limits<T>::lowest()) &&
           x <= static_cast<long double>(std::numeric_limits<T>::max());
}

// Stores x as vt; integers round half to even, as the platform does.
HRESULT storeNumber(long double x, VARTYPE vt, VARIANT &out)
{
    // NaN can only be stored in the floating types; to an integer or VT_BOOL it is an overflow.
    if (std::isnan(x) && vt != VT_R4 && vt != VT_R8 && vt != VT_DATE)
        return DISP_E_OVERFLOW;
    // nearbyint under the default rounding mode rounds half to even (2.5 to 2, 3.5 to 4), and it
    // runs before the range check, so 127.4 fits VT_I1 but 127.5 becomes 128 and overflows.
    long double r = isInteger(vt) ? std::nearbyint(x) : x;
    switch (vt) {
    case VT_I1:
        if (!fits<std::int8_t>(r))
            return DISP_E_OVERFLOW;
        out.cVal = static_cast<CHAR>(r);
        break;
    case VT_UI1:
        if (!fits<BYTE>(r))
            return DISP_E_OVERFLOW;
        out.bVal = static_cast<BYTE>(r);
        break;
    case VT_I2:
        if (!fits<SHORT>(r))
            return DISP_E_OVERFLOW;
        out.iVal = static_cast<SHORT>(r);
        break;
    case VT_UI2:
        if (!fits<USHORT>(r))
            return DISP_E_OVERFLOW;
        out.uiVal = static_cast<USHORT>(r);
        break;
    case VT_I4:
    case VT_INT:
        if (!fits<LONG>(r))
            return DISP_E_OVERFLOW;
        // INT and LONG are both 32-bit signed, so VT_INT shares lVal's storage; VT_UINT shares
        // ulVal's the same way.
        out.lVal = static_cast<LONG>(r);
        break;
    case VT_UI4:
    case VT_UINT:
        if (!fits<ULONG>(r))
            return DISP_E_OVERFLOW;
        out.ulVal = static_cast<ULONG>(r);
        break;
    case VT_I8:
        if (!fits<LONGLONG>(r))
            return DISP_E_OVERFLOW;
        out.llVal = static_cast<LONGLONG>(r);
        break;
    case VT_UI8:
        if (!fits<ULONGLONG>(r))
            return DISP_E_OVERFLOW;
        out.ullVal = static_cast<ULONGLONG>(r);
        break;
    case VT_R4:
        // Infinities pass through; only finite values past the float range fail, e.g. 1e39.
        if (std::isfinite(r) && !fits<FLOAT>(r))
            return DISP_E_OVERFLOW;
        out.fltVal = static_cast<FLOAT>(r);
        break;
    case VT_R8:
    case VT_DATE:
        if (std::isfinite(r) && !fits<DOUBLE>(r))
            return DISP_E_OVERFLOW;
        out.dblVal = static_cast<DOUBLE>(r);
        break;
    case VT_BOOL:
        // Not rounded, since VT_BOOL is not an integer type here: 0.1 becomes VARIANT_TRUE.
        out.boolVal = r != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    // The tag changes only on success, so a failed store leaves out's type as it was.
    out.vt = vt;
    return S_OK;
}

std::string textOf(const VARIANT &v, USHORT flags)
{
    char buf[64];
    switch (v.vt) {
    case VT_BOOL:
        // Without the flag the text matches the stored values -1 and 0.
        if (flags & VARIANT_ALPHABOOL)
            return v.boolVal ? "True" : "False";
        return v.boolVal ? "-1" : "0";
    case VT_R4:
        // %G drops trailing zeros and uses an upper-case exponent for large or small magnitudes,
        // e.g. 1e20 as 1E+20.
        std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(v.fltVal));
        return buf;
    case VT_R8:
        std::snprintf(buf, sizeof buf, "%.15G", v.dblVal);
        return buf;
    // Kept apart because values above the long long range would not survive the signed cast of the
    // default branch.
    case VT_UI8:
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.ullVal));
        return buf;
    default:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(numberOf(v)));
        return buf;
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A number from text, locale-independent; surrounding blanks are allowed.
HRESULT parseNumber(BSTR text, VARTYPE vt, USHORT flags, VARIANT &out)
{
    std::string s = telvane::com::bstrToUtf8(text);
    std::size_t b = s.find_first_not_of(" \t");
    std::size_t e = s.find_last_not_of(" \t");
    // Only spaces and tabs are trimmed; empty or all-blank text is a type mismatch.
    if (b == std::string::npos)
        return DISP_E_TYPEMISMATCH;
    s = s.substr(b, e - b + 1);
    // Only VT_BOOL accepts the words, in any case; other text falls through to number parsing, so
    // "1" gives true and "0" false.
    if (vt == VT_BOOL) {
        if (equalsIgnoringCase(s, "true") || equalsIgnoringCase(s, "false")) {
            out.boolVal = equalsIgnoringCase(s, "true") ? VARIANT_TRUE : VARIANT_FALSE;
            out.vt = VT_BOOL;
            return S_OK;
        }
    }
    // Rejects forms strtold would otherwise accept, such as hex ("0x10"), "inf" and "nan", before
    // parsing.
    if (s.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return DISP_E_TYPEMISMATCH;
    errno = 0;
    char *end = nullptr;
    long double x = std::strtold(s.c_str(), &end);
    // Trailing characters the filter let through, as in "1-2", make the whole text a mismatch.
    if (end != s.c_str() + s.size())
        return DISP_E_TYPEMISMATCH;
    // Magnitudes beyond long double, such as "1e99999", report overflow.
    if (errno == ERANGE)
        return DISP_E_OVERFLOW;
    return storeNumber(x, vt, out);
}

// The value a VT_BYREF variant points at, as a plain variant (not owning).
bool dereference(const VARIANT &src, VARIANT &plain)
{
    // plain borrows strings, interfaces and arrays from src, so callers must not clear it.
    VariantInit(&plain);
    if (!(src.vt & VT_BYREF)) {
        plain = src;
        return true;
    }
    VARTYPE vt = src.vt & ~VT_BYREF;
    // A null reference pointer fails, which convert reports as E_INVALIDARG.
    if (!src.byref)
        return false;
    if (vt == VT_VARIANT) {
        return dereference(*src.pvarVal, plain);
    }
    if (vt & VT_ARRAY) {
        plain.parray = *src.pparray;
    } else {
        ULONG size = 0;
        switch (vt) {
        case VT_BSTR:
            plain.bstrVal = *src.pbstrVal;
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            plain.punkVal = *src.ppunkVal;
            break;
        default:
            size = elementSize(vt);
            if (!size)
                return false;
            // Copies only the element's bytes into the start of the union; the rest stays zero
            // from VariantInit, e.g. 2 bytes into iVal for VT_I2.
            std::memcpy(&plain.llVal, src.byref, size);
        }
    }
    plain.vt = vt;
    return true;
}

HRESULT convert(const VARIANT &in, USHORT flags, VARTYPE vt, VARIANT &out)
{
    VARIANT src;
    if (!dereference(in, src))
        return E_INVALIDARG;
    // A VT_VARIANT target keeps the source's own type rather than wrapping it.
    if (vt == src.vt || vt == VT_VARIANT)
        return VariantCopy(&out, &src);
    // Arrays convert only to their exact own type, handled just above.
    if ((vt & (VT_ARRAY | VT_BYREF)) || (src.vt & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_EMPTY)
        return S_OK;
    if (src.vt == VT_NULL || src.vt == VT_ERROR || vt == VT_ERROR || vt == VT_NULL)
        return DISP_E_TYPEMISMATCH;
    // Dates as text follow the locale's date format, which nothing here needs.
    if ((vt == VT_BSTR && src.vt == VT_DATE) || (vt == VT_DATE && src.vt == VT_BSTR))
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH)
            return DISP_E_TYPEMISMATCH;
        // A null interface converts to a null of the target type without QueryInterface.
        if (!src.punkVal) {
            out.vt = vt;
            out.punkVal = nullptr;
            return S_OK;
        }
        void *p = nullptr;
        HRESULT hr =
            src.punkVal->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &p);
        if (FAILED(hr))
            return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
        out.vt = vt;
        out.punkVal = static_cast<IUnknown *>(p);
        return S_OK;
    }
    if (vt == VT_BSTR) {
        if (src.vt == VT_EMPTY) {
            // Empty becomes a zero-length string rather than a null BSTR.
            out.bstrVal = SysAllocStringLen(u"", 0);
        } else if (isNumber(src.vt)) {
            out.bstrVal = telvane::com::bstrFromUtf8(textOf(src, flags));
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    // Empty converts as the number 0, so VT_BOOL gets false.
    if (src.vt == VT_EMPTY)
        return storeNumber(0, vt, out);
    if (src.vt == VT_BSTR)
        return parseNumber(src.bstrVal, vt, flags, out);
    if (isNumber(src.vt))
        return storeNumber(numberOf(src), vt, out);
    return DISP_E_TYPEMISMATCH;
}

} // namespace

void VariantInit(VARIANT *v)
{
    if (!v)
        return;
    // Zeroes the union and reserved words too, which dereference relies on when it copies only a
    // few bytes into llVal.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *v)
{
    if (!v)
        return E_INVALIDARG;
    // A by-reference variant does not own what it points at, so only the tag is reset.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(v->parray);
            // A locked array is not freed and the variant keeps its content.
            if (FAILED(hr))
                return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
            v->punkVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT *dest, const VARIANT *src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    // The copy is finished before dest is cleared, so a failed allocation leaves dest unchanged;
    // by-reference variants are copied as the pointer only.
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            copy.parray = nullptr;
            if (src->parray) {
                HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
                if (FAILED(hr))
                    return hr;
            }
        } else if (src->vt == VT_BSTR && src->bstrVal) {
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char *>(src->bstrVal),
                                                 SysStringByteLen(src->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
            src->punkVal->AddRef();
        }
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, USHORT flags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = convert(*src, flags, vt, out);
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    VariantClear(dest);
    *dest = out;
    return S_OK;
}

SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements)
{
    ULONG size = elementSize(vt);
    // Refuses element types elementSize does not know and counts whose byte total would overflow
    // ULONG, e.g. 0x40000000 elements of 8 bytes.
    if (!size || elements > std::numeric_limits<ULONG>::max() / size)
        return nullptr;
    auto *block = static_cast<ArrayBlock *>(std::calloc(1, sizeof(ArrayBlock)));
    if (!block)
        return nullptr;
    block->vt = vt;
    SAFEARRAY *sa = &block->sa;
    sa->cDims = 1;
    sa->fFeatures =
        FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : 0) | (vt == VT_VARIANT ? FADF_VARIANT : 0);
    sa->cbElements = size;
    sa->rgsabound[0].cElements = elements;
    sa->rgsabound[0].lLbound = lowerBound;
    // Zero elements still get one element of storage, so pvData is not null for a created array.
    sa->pvData = std::calloc(elements ? elements : 1, size);
    if (!sa->pvData) {
        std::free(block);
        return nullptr;
    }
    return sa;
}

HRESULT SafeArrayDestroy(SAFEARRAY *psa)
{
    if (!psa)
        return S_OK;
    // Every SafeArrayAccessData must be matched by SafeArrayUnaccessData before the array can be
    // destroyed.
    if (psa->cLocks)
        return DISP_E_ARRAYISLOCKED;
    ULONG n = psa->rgsabound[0].cElements;
    if (psa->fFeatures & FADF_BSTR) {
        auto *p = static_cast<BSTR *>(psa->pvData);
        for (ULONG i = 0; i < n; ++i)
            SysFreeString(p[i]);
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto *p = static_cast<VARIANT *>(psa->pvData);
        for (ULONG i = 0; i < n; ++i)
            VariantClear(&p[i]);
    }
    std::free(psa->pvData);
    std::free(blockOf(psa));
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY *psa, SAFEARRAY **out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!psa)
        return S_OK;
    VARTYPE vt = blockOf(psa)->vt;
    ULONG n = psa->rgsabound[0].cElements;
    // The new array starts zeroed, so a null BSTR in the source stays null in the copy.
    SAFEARRAY *copy = SafeArrayCreateVector(vt, psa->rgsabound[0].lLbound, n);
    if (!copy)
        return E_OUTOFMEMORY;
    if (vt == VT_BSTR) {
        auto *from = static_cast<BSTR *>(psa->pvData);
        auto *to = static_cast<BSTR *>(copy->pvData);
        for (ULONG i = 0; i < n; ++i)
            if (from[i] && !(to[i] = SysAllocStringByteLen(reinterpret_cast<const char *>(from[i]),
                                                           SysStringByteLen(from[i])))) {
                // Destroying the partial copy frees the strings already duplicated; the rest are
                // still null.
                SafeArrayDestroy(copy);
                return E_OUTOFMEMORY;
            }
    } else if (vt == VT_VARIANT) {
        auto *from = static_cast<VARIANT *>(psa->pvData);
        auto *to = static_cast<VARIANT *>(copy->pvData);
        for (ULONG i = 0; i < n; ++i) {
            // The target elements are zeroed, i.e. VT_EMPTY, so the clear inside VariantCopy has
            // nothing to free.
            HRESULT hr = VariantCopy(&to[i], &from[i]);
            if (FAILED(hr)) {
                SafeArrayDestroy(copy);
                return hr;
            }
        }
    } else {
        std::memcpy(copy->pvData, psa->pvData, std::size_t(n) * psa->cbElements);
    }
    *out = copy;
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY *psa, VARTYPE *vt)
{
    if (!psa || !vt)
        return E_INVALIDARG;
    *vt = blockOf(psa)->vt;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY *psa)
{
    return psa ? psa->cDims : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY *psa, UINT dim, LONG *bound)
{
    if (!psa || !bound)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY *psa, UINT dim, LONG *bound)
{
    if (!psa || !bound)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(psa->rgsabound[0].lLbound +
                               static_cast<LONGLONG>(psa->rgsabound[0].cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY *psa, void **data)
{
    if (!psa || !data)
        return E_INVALIDARG;
    // The pointer stays valid until the matching SafeArrayUnaccessData; this count is what
    // SafeArrayDestroy checks.
    ++psa->cLocks;
    *data = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY *psa)
{
    if (!psa)
        return E_INVALIDARG;
    // An unbalanced unaccess is refused rather than wrapping the count.
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}
