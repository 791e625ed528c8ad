/*
 * Tests GUID text handling: compile-time parsing by makeGuid, formatGuid's upper-case braced form,
 * and round trips through the StringFrom and FromString functions. It also covers the buffer size
 * StringFromGUID2 needs, rejection of malformed text with CO_E_CLASSSTRING, and null inputs.
 * TaskMem owns the strings that the StringFrom functions allocate.
 */
#include <gtest/gtest.h>

#include <string>

#include "com/Com.h"

namespace {

using telvane::com::formatGuid;
using telvane::com::makeGuid;
using telvane::com::parseGuid;
using telvane::com::TaskMem;
using telvane::com::utf16ToUtf8;
using telvane::com::utf8ToUtf16;

// The text is in lower case, so the upper-case result below shows that formatting normalises the
// case.
constexpr GUID kGuid = makeGuid("{6fcbb691-540d-4f15-a439-b594bf6792c3}");

TEST(GuidText, FormatIsUpperCaseWithBraces)
{
    EXPECT_EQ(formatGuid(kGuid), "{6FCBB691-540D-4F15-A439-B594BF6792C3}");
    // The first group fills Data1 and the next two fill Data2 and Data3; the last two groups
    // together fill the eight bytes of Data4, so the first and last bytes come from the ends of
    // those groups.
    EXPECT_EQ(kGuid.Data1, 0x6FCBB691u);
    EXPECT_EQ(kGuid.Data2, 0x540D);
    EXPECT_EQ(kGuid.Data3, 0x4F15);
    EXPECT_EQ(kGuid.Data4[0], 0xA4);
    EXPECT_EQ(kGuid.Data4[7], 0xC3);
}

TEST(GuidText, StringFromClsidRoundTrips)
{
    TaskMem<OLECHAR> text;
    // put hands out the address of TaskMem's own pointer, which it frees when it goes out of
    // scope.
    ASSERT_EQ(StringFromCLSID(kGuid, text.put()), S_OK);
    EXPECT_EQ(utf16ToUtf8(text.get()), "{6FCBB691-540D-4F15-A439-B594BF6792C3}");
    CLSID back{};
    ASSERT_EQ(CLSIDFromString(text.get(), &back), S_OK);
    EXPECT_EQ(back, kGuid);

    TaskMem<OLECHAR> iidText;
    ASSERT_EQ(StringFromIID(IID_IUnknown, iidText.put()), S_OK);
    IID iid{};
    ASSERT_EQ(IIDFromString(iidText.get(), &iid), S_OK);
    EXPECT_EQ(iid, IID_IUnknown);
}

TEST(GuidText, LowerCaseTextIsAccepted)
{
    std::u16string lower = u"{6fcbb691-540d-4f15-a439-b594bf6792c3}";
    CLSID g{};
    ASSERT_EQ(CLSIDFromString(lower.c_str(), &g), S_OK);
    EXPECT_EQ(g, kGuid);
}

TEST(GuidText, StringFromGuid2NeedsRoomForTheNul)
{
    OLECHAR buf[39];
    // The 38 characters of text plus the nul need 39 slots. A buffer of 38 returns 0, and success
    // returns 39, which counts the nul.
    EXPECT_EQ(StringFromGUID2(kGuid, buf, 38), 0);
    ASSERT_EQ(StringFromGUID2(kGuid, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{6FCBB691-540D-4F15-A439-B594BF6792C3}");
}

TEST(GuidText, BadTextsAreRejected)
{
    const char16_t *bad[] = {
        u"",
        u"6FCBB691-540D-4F15-A439-B594BF6792C3",    // braces are required
        u"{6FCBB691-540D-4F15-A439-B594BF6792C3",   // closing brace missing
        u"{6FCBB691-540D-4F15-A439-B594BF6792C3}x", // trailing text
        u"{6FCBB691-540D-4F15-A439-B594BF6792CG}",  // not hex
        u"{6FCBB691+540D-4F15-A439-B594BF6792C3}",  // wrong separator
        u"{6FCBB6911540D-4F15-A439-B594BF6792C3}",
        u"{6FCBB691-540D-4F15-A439-B594BF6792\u00C3}", // not ASCII
        u"Varn.SerialPort",
    };
    for (const char16_t *text : bad) {
        // The trace shows the rejected text; both the CLSID and the IID parser must refuse every
        // entry.
        SCOPED_TRACE(utf16ToUtf8(text));
        CLSID clsid = kGuid;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
        IID iid{};
        EXPECT_EQ(IIDFromString(text, &iid), CO_E_CLASSSTRING);
    }
    // parseGuid also rejects a wrong closing character and a final group one digit short.
    EXPECT_FALSE(parseGuid("{6FCBB691-540D-4F15-A439-B594BF6792C3)"));
    EXPECT_FALSE(parseGuid("{6FCBB691-540D-4F15-A439-B594BF6792C}"));
}

TEST(GuidText, NullTextIsTheNullGuid)
{
    CLSID g = kGuid;
    // Null text is accepted and yields GUID_NULL, but a null output pointer is refused with
    // E_INVALIDARG.
    EXPECT_EQ(CLSIDFromString(nullptr, &g), S_OK);
    EXPECT_EQ(g, GUID_NULL);
    EXPECT_EQ(CLSIDFromString(u"{6FCBB691-540D-4F15-A439-B594BF6792C3}", nullptr), E_INVALIDARG);
    EXPECT_EQ(StringFromCLSID(kGuid, nullptr), E_INVALIDARG);
}

} // namespace
