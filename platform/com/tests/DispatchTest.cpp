/*
 * Tests a table-driven IDispatch implementation. CoCounter declares the dual interface DICounter
 * and a static table that maps each name and DISPID to a lambda; the lambda unpacks DispatchArgs
 * and calls the typed method. Call builds DISPPARAMS with the arguments reversed into the order
 * Invoke uses, and the Dispatch fixture creates a fresh object for each test and drives Invoke and
 * GetIDsOfNames. The cases cover argument order and conversion, case-insensitive names, error
 * codes with argument positions, property get and put through the named DISPID_PROPERTYPUT
 * argument, and the dual and class-info interfaces.
 */
#include <gtest/gtest.h>

#include <vector>

#include "com/Com.h"
#include "com/Dispatch.h"

namespace {

using telvane::com::Bstr;
using telvane::com::bstrToUtf8;
using telvane::com::ComObject;
using telvane::com::ComPtr;
using telvane::com::DispatchArgs;
using telvane::com::DispatchImpl;
using telvane::com::DispatchMember;
using telvane::com::ProvideClassInfoImpl;
using telvane::com::Variant;

// A dual interface in the shape the components use.
struct DICounter : IDispatch {
    // Base names the parent interface, which lets the object answer for IDispatch as well, as
    // SetUp requires.
    static constexpr IID iid = telvane::com::makeGuid("{4E6F7A81-0001-4B2C-8D3E-5F60718293A4}");
    using Base = IDispatch;
    virtual HRESULT Subtract(LONG a, LONG b, LONG *result) = 0;
    virtual HRESULT Describe(BSTR name, USHORT times, BSTR *text) = 0;
    virtual HRESULT Fail() = 0;
};

class CoCounter : public ComObject<CoCounter, DispatchImpl<CoCounter, DICounter>,
                                   ProvideClassInfoImpl<CoCounter>> {
public:
    // Each entry holds a name, a DISPID, a handler and optionally the invoke flag it answers. An
    // entry without a flag is found for DISPATCH_METHOD but not for DISPATCH_PROPERTYPUT. Level
    // appears twice under DISPID 4 and is told apart by its flag.
    static std::span<const DispatchMember<CoCounter>> dispatchTable()
    {
        static const DispatchMember<CoCounter> table[] = {
            {"Subtract", 1,
             [](CoCounter &self, const DispatchArgs &args, VARIANT *result) -> HRESULT {
                 LONG a = 0, b = 0;
                 LONG *out = nullptr;
                 // The count is checked before any argument is read, and positions count in call
                 // order although rgvarg holds the arguments reversed. For example, with the call
                 // order 50, 8, ref, a gets 50 and b gets 8.
                 HRESULT hr = args.expect(3);
                 if (SUCCEEDED(hr))
                     hr = args.getI4(0, a);
                 if (SUCCEEDED(hr))
                     hr = args.getI4(1, b);
                 if (SUCCEEDED(hr))
                     hr = args.ref(2, VT_I4, out);
                 return SUCCEEDED(hr) ? self.Subtract(a, b, out) : hr;
             }},
            {"Describe", 2,
             [](CoCounter &self, const DispatchArgs &args, VARIANT *result) -> HRESULT {
                 Bstr name;
                 USHORT times = 0;
                 HRESULT hr = args.expect(2);
                 if (SUCCEEDED(hr))
                     hr = args.getBstr(0, name);
                 if (SUCCEEDED(hr))
                     hr = args.getUI2(1, times);
                 if (FAILED(hr))
                     return hr;
                 // The method writes straight into the result's bstrVal, and vt is set only on
                 // success, so a failed call leaves the result untyped.
                 hr = self.Describe(name, times, &result->bstrVal);
                 if (SUCCEEDED(hr))
                     result->vt = VT_BSTR;
                 return hr;
             }},
            {"Fail", 3,
             [](CoCounter &self, const DispatchArgs &args, VARIANT *) { return self.Fail(); }},
            {"Level", 4,
             [](CoCounter &self, const DispatchArgs &, VARIANT *result) -> HRESULT {
                 result->vt = VT_I4;
                 result->lVal = self.level;
                 return S_OK;
             },
             DISPATCH_PROPERTYGET},
            {"Level", 4,
             [](CoCounter &self, const DispatchArgs &args, VARIANT *) {
                 // A put carries its value as the single named argument, which is read at position
                 // 0.
                 return args.getI4(0, self.level);
             },
             DISPATCH_PROPERTYPUT},
        };
        return table;
    }

    HRESULT Subtract(LONG a, LONG b, LONG *result) override
    {
        *result = a - b;
        return S_OK;
    }
    HRESULT Describe(BSTR name, USHORT times, BSTR *text) override
    {
        std::string s;
        for (USHORT i = 0; i < times; ++i)
            s += bstrToUtf8(name);
        *text = telvane::com::bstrFromUtf8(s);
        return S_OK;
    }
    // A fixed failure code whose only use here is to be found again in EXCEPINFO.scode.
    HRESULT Fail() override { return static_cast<HRESULT>(0x80500B08); }

    LONG level = 0;
};

// Builds DISPPARAMS from arguments given in call order.
struct Call {
    // params points into this vector, so a copied Call would still point at the original object's
    // arguments.
    std::vector<VARIANT> args; // stored last first, as Invoke expects
    // It defaults to the name that every property put needs; a test can change it before calling
    // put() to try another named argument.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{};

    explicit Call(std::vector<VARIANT> inOrder) : args(inOrder.rbegin(), inOrder.rend())
    {
        params.rgvarg = args.data();
        params.cArgs = static_cast<UINT>(args.size());
    }
    // With one argument and one named DISPID, that one argument is the named one.
    DISPPARAMS *put()
    {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
        return &params;
    }
};

VARIANT i4(LONG v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts with a new object, asked for through IDispatch.
        ASSERT_EQ(CoCounter::createInstance(nullptr, IID_IDispatch, disp.putVoid()), S_OK);
    }
    HRESULT invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result = nullptr,
                   EXCEPINFO *info = nullptr, UINT *argErr = nullptr)
    {
        // IID_NULL and locale 0 are always passed here; another riid is refused with
        // DISP_E_UNKNOWNINTERFACE.
        return disp->Invoke(id, IID_NULL, 0, flags, params, result, info, argErr);
    }
    ComPtr<IDispatch> disp;
};

TEST_F(Dispatch, InvokePassesArgumentsInCallOrder)
{
    LONG out = 0;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &out;
    Call call({i4(50), i4(8), ref});
    // Subtract computes 50 − 8 = 42 and writes it through the reference.
    ASSERT_EQ(invoke(1, DISPATCH_METHOD, &call.params), S_OK);
    EXPECT_EQ(out, 42);

    // Arguments are converted to the parameter types; the result comes back.
    Variant name("ab");
    // The text "3" is converted to the USHORT parameter, so "ab" is repeated three times.
    Variant times("3");
    Call describe({*name.get(), *times.get()});
    Variant result;
    // A method also answers when the get bit is set along with the method bit.
    ASSERT_EQ(invoke(2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &describe.params, result.get()),
              S_OK);
    ASSERT_EQ(result->vt, VT_BSTR);
    EXPECT_EQ(bstrToUtf8(result->bstrVal), "ababab");

    // An [out] parameter may also arrive as a reference to a VARIANT.
    Variant slot("old");
    VARIANT varRef;
    VariantInit(&varRef);
    varRef.vt = VT_BYREF | VT_VARIANT;
    varRef.pvarVal = slot.get();
    Call viaVariant({i4(1), i4(3), varRef});
    ASSERT_EQ(invoke(1, DISPATCH_METHOD, &viaVariant.params), S_OK);
    EXPECT_EQ(slot->vt, VT_I4);
    // 1 − 3 = −2 lands in the referenced VARIANT, which now holds a VT_I4 in place of its text.
    EXPECT_EQ(slot->lVal, -2);
}

TEST_F(Dispatch, NamesAreFoundWithoutRegardToCase)
{
    std::u16string names[] = {u"subtract", u"DESCRIBE", u"Level"};
    for (auto &n : names) {
        LPOLESTR name = n.data();
        DISPID id = DISPID_UNKNOWN;
        // Each name matches its table entry case-insensitively.
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_NE(id, DISPID_UNKNOWN);
    }
    std::u16string unknown = u"Subtractx";
    LPOLESTR name = unknown.data();
    DISPID id = 0;
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    // Parameter names are not known.
    std::u16string member = u"Subtract", param = u"a";
    LPOLESTR both[] = {member.data(), param.data()};
    DISPID ids[2] = {0, 0};
    // The member's DISPID is still filled in for the first name; the unknown parameter name gets
    // DISPID_UNKNOWN and fails the call.
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, both, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(Dispatch, CallErrorsAreReported)
{
    Call none({});
    // DISPID 99 is not in the table, and DISPID 3 exists only as a method, so a put on it is not
    // found.
    EXPECT_EQ(invoke(99, DISPATCH_METHOD, &none.params), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(3, DISPATCH_PROPERTYPUT, &none.params), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(disp->Invoke(3, DICounter::iid, 0, DISPATCH_METHOD, &none.params, nullptr, nullptr,
                           nullptr),
              DISP_E_UNKNOWNINTERFACE);
    // Null DISPPARAMS is refused with E_INVALIDARG.
    EXPECT_EQ(invoke(3, DISPATCH_METHOD, nullptr), E_INVALIDARG);

    Call two({i4(1), i4(2)});
    // Subtract takes three arguments: two are too few and give DISP_E_PARAMNOTOPTIONAL, four are
    // too many and give DISP_E_BADPARAMCOUNT.
    EXPECT_EQ(invoke(1, DISPATCH_METHOD, &two.params), DISP_E_PARAMNOTOPTIONAL);
    Call four({i4(1), i4(2), i4(3), i4(4)});
    EXPECT_EQ(invoke(1, DISPATCH_METHOD, &four.params), DISP_E_BADPARAMCOUNT);

    // A text that is no number: the position counts from the last argument.
    Variant bad("x");
    LONG out = 0;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &out;
    Call mismatch({i4(1), *bad.get(), ref});
    UINT argErr = 99;
    EXPECT_EQ(invoke(1, DISPATCH_METHOD, &mismatch.params, nullptr, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    // The error position counts from the last argument. "x" is at call position 1 of 3, so it is
    // reported as 3 − 1 − 1 = 1; the by-value third argument is at position 2, so it is reported
    // as 3 − 1 − 2 = 0.
    EXPECT_EQ(argErr, 1u);
    // An [out] parameter passed by value.
    Call byValue({i4(1), i4(2), i4(3)});
    EXPECT_EQ(invoke(1, DISPATCH_METHOD, &byValue.params, nullptr, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);

    // The member's own failure travels in EXCEPINFO.
    EXCEPINFO info{};
    EXPECT_EQ(invoke(3, DISPATCH_METHOD, &none.params, nullptr, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, static_cast<HRESULT>(0x80500B08));
}

TEST_F(Dispatch, PropertiesTakeTheirValueAsTheNamedArgument)
{
    Call put({i4(17)});
    // Put stores 17 into level, and the get that follows returns it.
    ASSERT_EQ(invoke(4, DISPATCH_PROPERTYPUT, put.put()), S_OK);
    Call get({});
    Variant level;
    ASSERT_EQ(invoke(4, DISPATCH_PROPERTYGET, &get.params, level.get()), S_OK);
    EXPECT_EQ(level->lVal, 17);

    // Other named arguments are not understood.
    Call named({i4(3)});
    named.named = 7;
    // A named DISPID other than DISPID_PROPERTYPUT is refused, and a method is refused any named
    // argument at all.
    EXPECT_EQ(invoke(4, DISPATCH_PROPERTYPUT, named.put()), DISP_E_NONAMEDARGS);
    Call methodNamed({i4(3)});
    EXPECT_EQ(invoke(3, DISPATCH_METHOD, methodNamed.put()), DISP_E_NONAMEDARGS);
}

TEST_F(Dispatch, TheDualInterfaceAndClassInfoAnswer)
{
    ComPtr<DICounter> dual;
    // The object answers the dual interface itself, so the typed methods can be called without
    // Invoke.
    ASSERT_EQ(disp.as(dual), S_OK);
    LONG r = 0;
    EXPECT_EQ(dual->Subtract(5, 7, &r), S_OK);
    EXPECT_EQ(r, -2);
    UINT count = 9;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    // No type information is offered: the count is 0, and GetTypeInfo fails with DISP_E_BADINDEX
    // and clears its output.
    EXPECT_EQ(count, 0u);
    ITypeInfo *info = reinterpret_cast<ITypeInfo *>(1);
    EXPECT_EQ(disp->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);

    ComPtr<IProvideClassInfo> classInfo;
    ASSERT_EQ(disp.as(classInfo), S_OK);
    info = reinterpret_cast<ITypeInfo *>(1);
    // ProvideClassInfoImpl answers QueryInterface but has no class info to give, and it clears the
    // output.
    EXPECT_EQ(classInfo->GetClassInfo(&info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
}

} // namespace
