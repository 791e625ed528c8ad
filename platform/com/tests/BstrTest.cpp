/*
 * Exercises BSTR allocation, the UTF-8 and UTF-16 conversion helpers and the Bstr owner class. It
 * covers lengths in characters and bytes, embedded nuls, odd byte lengths, null against empty,
 * round trips in both directions, U+FFFD replacement of invalid sequences, and reallocation.
 * Bstr::adopt takes ownership of a raw BSTR, so each test frees by hand only the strings it did
 * not adopt.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com/Com.h"

namespace {

using telvane::com::Bstr;
using telvane::com::bstrFromUtf8;
using telvane::com::bstrToUtf8;
using telvane::com::utf16ToUtf8;
using telvane::com::utf8ToUtf16;

TEST(BstrText, EmbeddedNulsSurvive)
{
    const char16_t text[] = {u'a', u'\0', u'b', u'\0'};
    // The length is given explicitly, so the nuls inside and at the end count as characters
    // instead of ending the text.
    BSTR b = SysAllocStringLen(text, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 4u);
    // The byte length is twice the character count: 4 characters × 2 bytes = 8.
    EXPECT_EQ(SysStringByteLen(b), 8u);
    EXPECT_EQ(b[4], u'\0'); // terminated past the length as well
    std::string utf8 = bstrToUtf8(b);
    EXPECT_EQ(utf8, std::string("a\0b\0", 4));

    Bstr copy = Bstr::adopt(bstrFromUtf8(utf8));
    EXPECT_EQ(copy.length(), 4u);
    EXPECT_EQ(copy.view(), std::u16string_view(text, 4));
    SysFreeString(b);
}

TEST(BstrText, ByteLengthMayBeOdd)
{
    BSTR b = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    // Three bytes hold one whole UTF-16 unit, so the character length rounds down: 3 / 2 = 1.
    EXPECT_EQ(SysStringLen(b), 1u);
    Bstr copy(Bstr::adopt(b));
    // The copy must keep the odd byte length of 3, so it has to duplicate by byte length and not
    // by character count.
    Bstr second = copy; // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
    EXPECT_EQ(SysStringByteLen(second), 3u);
    EXPECT_EQ(std::memcmp(second.get(), "abc", 3), 0);
}

TEST(BstrText, NullAndEmpty)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(bstrToUtf8(nullptr), "");
    // A null source gives a null BSTR, whereas Bstr("") below allocates a real, empty string.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    Bstr empty("");
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_TRUE(empty.empty());
    // Freeing null must be accepted without effect.
    SysFreeString(nullptr);
}

struct Utf8Case {
    const char *name;
    std::string utf8;
    std::u16string utf16;
};

TEST(BstrText, Utf8AndUtf16ConvertBothWays)
{
    const Utf8Case cases[] = {
        {"ascii", "COM3", u"COM3"},
        {"latin",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Gr\u00FC\u00DFe"},
        {"degree sign",
         "25 \xC2\xB0"
         "C",
         u"25 \u00B0C"},
        {"three bytes", "\xE2\x82\xAC 5", u"\u20AC 5"},
        {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"nul inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto &c : cases) {
        // Each case is checked through the free functions and through Bstr in both directions; the
        // trace names the failing case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
        Bstr b(c.utf8);
        EXPECT_EQ(b.view(), c.utf16);
        EXPECT_EQ(b.utf8(), c.utf8);
    }
}

TEST(BstrText, InvalidSequencesBecomeReplacementCharacters)
{
    const Utf8Case cases[] = {
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated two-byte", "a\xC3", u"a\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"invalid lead byte",
         "\xFF"
         "A",
         u"\uFFFDA"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
    }
    // An overlong form must never decode to the character it spells.
    for (const char *overlong : {"\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF"}) {
        std::u16string w = utf8ToUtf16(overlong);
        EXPECT_FALSE(w.empty());
        EXPECT_EQ(w.find_first_not_of(u'\uFFFD'), std::u16string::npos);
    }
    // A lone surrogate in UTF-16 has no UTF-8 form either.
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(BstrText, ReallocReplacesTheText)
{
    Bstr b("old");
    // detach gives up ownership, so the raw pointer can go to the SysReAlloc functions and must be
    // freed by hand at the end.
    BSTR raw = b.detach();
    ASSERT_TRUE(SysReAllocString(&raw, u"newer"));
    EXPECT_EQ(bstrToUtf8(raw), "newer");
    // A length of 1 takes only the first character of the source, leaving "x".
    ASSERT_TRUE(SysReAllocStringLen(&raw, u"xy", 1));
    EXPECT_EQ(bstrToUtf8(raw), "x");
    SysFreeString(raw);
}

} // namespace
