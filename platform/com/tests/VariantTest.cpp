/*
 * Exercises VariantChangeType on numbers, text and references, checking range limits, rounding,
 * formatting and parsing, and that a failed conversion leaves its target alone. Copying and
 * clearing are checked through reference counts of a small COM object, and SAFEARRAY vectors
 * through locking, bounds and deep copies.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "com/Com.h"
#include "com/Dispatch.h"

namespace {

using telvane::com::Bstr;
using telvane::com::bstrToUtf8;
using telvane::com::ComObject;
using telvane::com::ComPtr;
using telvane::com::Variant;

// A plain VARIANT, not a Variant: it holds no resource, so nothing needs freeing.
VARIANT ofI4(LONG v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

VARIANT ofR8(DOUBLE v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_R8;
    r.dblVal = v;
    return r;
}

// Failures come back as "error", so text comparisons show them in the assertion output.
std::string asText(const VARIANT &v, USHORT flags = 0)
{
    Variant out;
    HRESULT hr = VariantChangeType(out.get(), &v, flags, VT_BSTR);
    if (FAILED(hr))
        return "error";
    return bstrToUtf8(out->bstrVal);
}

TEST(Variant, NumbersConvertWithRangeChecks)
{
    struct Case {
        const char *name;
        VARIANT from;
        VARTYPE to;
        HRESULT hr;
        double value;
    };
    // 2.5 gives 2 and 3.5 gives 4: halves round to the even neighbour. 3e9 exceeds the I4 maximum
    // of 2147483647 but fits UI4, up to 4294967295. The value column is ignored for failing rows.
    const Case cases[] = {
        {"I4 to I2", ofI4(-1234), VT_I2, S_OK, -1234},
        {"I4 to I2 overflow", ofI4(40000), VT_I2, DISP_E_OVERFLOW, 0},
        {"I4 to UI2", ofI4(65535), VT_UI2, S_OK, 65535},
        {"negative to UI4", ofI4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
        {"I4 to UI1 overflow", ofI4(256), VT_UI1, DISP_E_OVERFLOW, 0},
        {"R8 rounds half to even", ofR8(2.5), VT_I4, S_OK, 2},
        {"R8 rounds half to even up", ofR8(3.5), VT_I4, S_OK, 4},
        {"R8 to I4 overflow", ofR8(3e9), VT_I4, DISP_E_OVERFLOW, 0},
        {"R8 to UI4", ofR8(3e9), VT_UI4, S_OK, 3e9},
        {"R8 to R4", ofR8(0.5), VT_R4, S_OK, 0.5},
        {"R8 to R4 overflow", ofR8(1e300), VT_R4, DISP_E_OVERFLOW, 0},
        {"NaN to I4", ofR8(std::nan("")), VT_I4, DISP_E_OVERFLOW, 0},
        {"I4 to BOOL", ofI4(7), VT_BOOL, S_OK, VARIANT_TRUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Variant out;
        VARIANT from = c.from;
        ASSERT_EQ(VariantChangeType(out.get(), &from, 0, c.to), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_EQ(out->vt, VT_EMPTY); // untouched on failure
            continue;
        }
        ASSERT_EQ(out->vt, c.to);
        Variant asDouble;
        // Every result is read back through R8, so one double column checks each target type; a
        // BOOL true reads as -1.
        ASSERT_EQ(VariantChangeType(asDouble.get(), out.get(), 0, VT_R8), S_OK);
        EXPECT_DOUBLE_EQ(asDouble->dblVal, c.value);
    }
}

TEST(Variant, TextConversions)
{
    EXPECT_EQ(asText(ofI4(-42)), "-42");
    EXPECT_EQ(asText(ofR8(3.25)), "3.25");
    EXPECT_EQ(asText(ofR8(0.1)), "0.1");
    EXPECT_EQ(asText(ofR8(1e20)), "1E+20");
    VARIANT b;
    VariantInit(&b);
    b.vt = VT_BOOL;
    b.boolVal = VARIANT_TRUE;
    // Without flags a true BOOL prints as -1; VARIANT_ALPHABOOL gives "True".
    EXPECT_EQ(asText(b), "-1");
    EXPECT_EQ(asText(b, VARIANT_ALPHABOOL), "True");
    VARIANT empty;
    VariantInit(&empty);
    EXPECT_EQ(asText(empty), "");

    struct Parse {
        const char *text;
        VARTYPE to;
        HRESULT hr;
        double value;
    };
    // Surrounding spaces are accepted, "1.5" to I4 rounds half to even giving 2, and hex or
    // trailing letters are a type mismatch.
    const Parse parses[] = {
        {" 123 ", VT_I4, S_OK, 123},
        {"-7", VT_I2, S_OK, -7},
        {"2.5e1", VT_R8, S_OK, 25},
        {"1.5", VT_I4, S_OK, 2},
        {"70000", VT_UI2, DISP_E_OVERFLOW, 0},
        {"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"0x10", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"true", VT_BOOL, S_OK, VARIANT_TRUE},
        {"0", VT_BOOL, S_OK, VARIANT_FALSE},
    };
    for (const Parse &p : parses) {
        SCOPED_TRACE(p.text);
        Variant in(p.text);
        Variant out;
        ASSERT_EQ(VariantChangeType(out.get(), in.get(), 0, p.to), p.hr);
        if (SUCCEEDED(p.hr)) {
            Variant d;
            ASSERT_EQ(VariantChangeType(d.get(), out.get(), 0, VT_R8), S_OK);
            EXPECT_DOUBLE_EQ(d->dblVal, p.value);
        }
    }
}

TEST(Variant, ConversionInPlaceFreesTheOldValue)
{
    Variant v("  17");
    // Source and destination are the same VARIANT, so the old BSTR must be released only after the
    // number is parsed from it.
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_I4), S_OK);
    EXPECT_EQ(v->vt, VT_I4);
    EXPECT_EQ(v->lVal, 17);
    // A failed conversion leaves the variant as it was.
    Variant text("abc");
    EXPECT_EQ(VariantChangeType(text.get(), text.get(), 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(text->vt, VT_BSTR);
    EXPECT_EQ(bstrToUtf8(text->bstrVal), "abc");
}

TEST(Variant, ByReferenceValuesAreRead)
{
    LONG target = 99;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &target;
    Variant out;
    ASSERT_EQ(VariantChangeType(out.get(), &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(bstrToUtf8(out->bstrVal), "99");

    Bstr text("5");
    BSTR raw = text.get();
    ref.vt = VT_BYREF | VT_BSTR;
    // pbstrVal points at a local copy of the pointer; text keeps ownership of the BSTR.
    ref.pbstrVal = &raw;
    ASSERT_EQ(VariantChangeType(out.get(), &ref, 0, VT_UI1), S_OK);
    EXPECT_EQ(out->bVal, 5);
    // Clearing a reference frees nothing it points at.
    EXPECT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(text.utf8(), "5");
}

struct IProbe : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{2C5D8E11-0001-4A2B-9C3D-4E5F60718293}");
    using Base = IUnknown;
};

// Implements nothing beyond IProbe, so it serves both to count references and as an object without
// IDispatch.
class CoProbe : public ComObject<CoProbe, IProbe> {};

TEST(Variant, CopyDuplicatesAndClearReleases)
{
    // The embedded zero is kept: the BSTR has length 3.
    Variant text(std::string_view("a\0b", 3));
    Variant copy = text;
    ASSERT_EQ(copy->vt, VT_BSTR);
    // The copy gets its own BSTR, not a shared pointer.
    EXPECT_NE(copy->bstrVal, text->bstrVal);
    EXPECT_EQ(SysStringLen(copy->bstrVal), 3u);

    ComPtr<CoProbe> probe = CoProbe::make();
    Variant unk;
    unk->vt = VT_UNKNOWN;
    unk->punkVal = static_cast<IProbe *>(probe.get());
    // Assigning punkVal adds no reference, so this one belongs to unk: two in all, probe's and
    // unk's.
    probe->AddRef();
    {
        Variant second = unk; // NOLINT(performance-unnecessary-copy-initialization): tested
        // Copying into second added a third; this AddRef returns 4 and the Release undoes it.
        EXPECT_EQ(probe->AddRef(), 4u); // probe, unk, second, and this one
        probe->Release();
    }
    EXPECT_EQ(VariantClear(unk.get()), S_OK);
    EXPECT_EQ(unk->vt, VT_EMPTY);
    // Clearing unk dropped its reference, leaving probe's alone, so AddRef returns 2.
    EXPECT_EQ(probe->AddRef(), 2u);
    probe->Release();

    // An object without IDispatch does not become VT_DISPATCH.
    Variant asUnknown;
    asUnknown->vt = VT_UNKNOWN;
    asUnknown->punkVal = static_cast<IProbe *>(probe.get());
    // asUnknown's own reference, as with unk above.
    probe->AddRef();
    Variant out;
    EXPECT_EQ(VariantChangeType(out.get(), asUnknown.get(), 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(out.get(), asUnknown.get(), 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(Variant, ArraysOfWordsAndTexts)
{
    SAFEARRAY *words = SafeArrayCreateVector(VT_UI2, 0, 3);
    ASSERT_NE(words, nullptr);
    USHORT *data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(words, reinterpret_cast<void **>(&data)), S_OK);
    data[0] = 7;
    data[1] = 0xFFFF;
    data[2] = 0x1A00;
    // Destroying while the data is accessed fails with DISP_E_ARRAYISLOCKED and leaves the array
    // intact.
    EXPECT_EQ(SafeArrayDestroy(words), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(words), S_OK);

    Variant v;
    v->vt = VT_ARRAY | VT_UI2;
    v->parray = words;
    // The copy gets a new array, with the same bounds, element type and contents.
    Variant copy = v;
    ASSERT_NE(copy->parray, words);
    LONG lo = -1, hi = -1;
    ASSERT_EQ(SafeArrayGetLBound(copy->parray, 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(copy->parray, 1, &hi), S_OK);
    EXPECT_EQ(lo, 0);
    // Three elements from lower bound 0 end at index 2.
    EXPECT_EQ(hi, 2);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(copy->parray, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI2);
    void *copied = nullptr;
    ASSERT_EQ(SafeArrayAccessData(copy->parray, &copied), S_OK);
    EXPECT_EQ(static_cast<USHORT *>(copied)[1], 0xFFFF);
    EXPECT_EQ(static_cast<USHORT *>(copied)[2], 0x1A00);
    SafeArrayUnaccessData(copy->parray);

    // Lower bound 1 and two elements; only the first BSTR is set, the second stays null.
    SAFEARRAY *texts = SafeArrayCreateVector(VT_BSTR, 1, 2);
    ASSERT_NE(texts, nullptr);
    static_cast<BSTR *>(texts->pvData)[0] = telvane::com::bstrFromUtf8("one");
    SAFEARRAY *textsCopy = nullptr;
    ASSERT_EQ(SafeArrayCopy(texts, &textsCopy), S_OK);
    EXPECT_EQ(bstrToUtf8(static_cast<BSTR *>(textsCopy->pvData)[0]), "one");
    // A null element is copied as null.
    EXPECT_EQ(static_cast<BSTR *>(textsCopy->pvData)[1], nullptr);
    EXPECT_EQ(SafeArrayDestroy(texts), S_OK);
    EXPECT_EQ(SafeArrayDestroy(textsCopy), S_OK);

    // A VT_DISPATCH vector is expected to be refused with a null result.
    EXPECT_EQ(SafeArrayCreateVector(VT_DISPATCH, 0, 1), nullptr);
}

} // namespace
