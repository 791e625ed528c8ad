/*
 * Checks the lookup of result texts in a table whose rows pair an HRESULT with its text. A code
 * with a row gives that row's text. Any other code gives the caller's format applied to the code.
 * findResultText gives null where resultText would fall back to the format.
 */
#include "com/ResultText.h"

#include <gtest/gtest.h>

#include "com/HResult.h"

using telvane::com::findResultText;
using telvane::com::ResultText;
using telvane::com::resultText;

namespace {

constexpr HRESULT kOpen = hr_(0x80500B02);
constexpr HRESULT kSuspicious = hr_(0x00500B20);

constexpr ResultText kTexts[] = {
    {S_OK, "No Error"},
    {kOpen, "Open failed"},
    {kSuspicious, "Parsed with doubts"},
};

TEST(ResultTextTest, ARowGivesItsTextAndAnyOtherCodeTheFormat)
{
    struct Case {
        HRESULT hr;
        const char *format;
        const char *text;
    } cases[] = {
        {S_OK, "%08x", "No Error"},
        {kOpen, "%08x", "Open failed"},
        {kSuspicious, "%08x", "Parsed with doubts"},
        {E_FAIL, "Undefined Failure: 0x%08x", "Undefined Failure: 0x80004005"},
        {hr_(0x80500B03), "Code = %8x", "Code = 80500b03"},
        {hr_(0x0000ABCD), "Code = %8x", "Code =     abcd"},
        {E_UNEXPECTED, "Undefined Failure", "Undefined Failure"},
    };
    // E_FAIL through 0x%08x gives 0x80004005, and %8x pads 0xABCD to eight columns. A format with
    // no conversion comes back unchanged.
    for (const Case &c : cases)
        EXPECT_EQ(resultText(kTexts, c.hr, c.format), c.text) << std::hex << c.hr;
}

TEST(ResultTextTest, FindGivesNullForACodeWithoutARow)
{
    EXPECT_STREQ(findResultText(kTexts, kOpen), "Open failed");
    EXPECT_EQ(findResultText(kTexts, E_FAIL), nullptr);
    EXPECT_EQ(findResultText({}, S_OK), nullptr);
}

} // namespace
