// The export's number texts are made without printf: the digits must be those of "%.15f"
// and the 9-decimal rounding of the platform's number formatting, byte for byte.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ExportLocale.h"
#include "registry/Registry.h"

namespace {

// The buffer covers any finite double in "%.15f": at most 309 integer digits, a sign, a point and
// 15 decimals. n is the length written.
std::string printfDigits(double v)
{
    char text[512];
    int n = std::snprintf(text, sizeof text, "%.15f", v);
    return std::string(text, static_cast<std::size_t>(n));
}

std::string toCharsDigits(double v)
{
    char text[400];
    // Fails only when the text does not fit. The "<too long>" text then never equals printf's
    // output, so the failure shows up as a mismatch.
    auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 15);
    return ec == std::errc() ? std::string(text, end) : std::string("<too long>");
}

// The export's text as it was made before: printf, then the platform's formatting with the
// export's number format into its 64-character buffer.
std::string reference(double v, const NUMBERFMT &format = NUMBERFMT{9, 1, 0, ".", ",", 1})
{
    // Non-finite values, and texts the platform refuses, give an empty string, the same result
    // expected from the export.
    if (!std::isfinite(v))
        return {};
    char out[64];
    // The fields set 9 decimals, a leading zero, no digit grouping, "." and "," as separators, and
    // negative order 1.
    if (GetNumberFormat(LOCALE_USER_DEFAULT, 0, printfDigits(v).c_str(), &format, out,
                        sizeof out) == 0)
        return {};
    return out;
}

double fromBits(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::vector<double> edgeValues()
{
    // Each value sits on an edge of one rule: rounding at the 15th or the 9th decimal, the
    // 63-character limit, integer and float limits, or non-finite values. For example, 1/65536 =
    // 0.0000152587890625 ends in a 5 at the 16th decimal.
    std::vector<double> v = {0.0,
                             -0.0,
                             0.5,
                             -0.5,
                             1.0,
                             12.0,
                             2.5,
                             -0.75,
                             3.14,
                             std::ldexp(1.0, -16), // exactly half way at the 15th decimal
                             std::ldexp(3.0, -17),
                             -std::ldexp(1.0, -16),
                             0.0000000005,
                             0.00000000049999999,
                             -0.0000000004,
                             -0.0000000005, // 9-decimal rounding
                             0.9999999995,
                             9.9999999996,
                             99999.9999999995,
                             0.1234567895,
                             0.1234567894,
                             1e-15,
                             5e-16,
                             4.9999e-16,
                             1e-16,
                             1e15,
                             1e16,
                             123456789012345678.0,
                             1e30,
                             1e45,
                             1e46,
                             1e47,
                             1e60,
                             1e300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::epsilon(),
                             32767.0,
                             -32768.0,
                             65535.5,
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::min(),
                             std::numeric_limits<float>::denorm_min(),
                             0.1f,
                             0.2f,
                             0.3f,
                             1.1f,
                             16777217.0f,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    // Half-way values at the 15th decimal: k / 2^16 for odd k.
    for (int k = 1; k < 2000; k += 2)
        v.push_back(std::ldexp(static_cast<double>(k), -16));
    return v;
}

// Random bit patterns (every exponent) and random floats (what float records hold).
std::vector<double> sampledValues()
{
    // A fixed seed makes a failing value show up again on every run. Random 64-bit patterns
    // include NaNs and infinities, which the tests skip or expect as empty text.
    std::mt19937_64 gen(20261216);
    std::vector<double> v;
    for (int i = 0; i < 60000; ++i)
        v.push_back(fromBits(gen()));
    std::uniform_int_distribution<std::uint32_t> floatBits;
    for (int i = 0; i < 60000; ++i) {
        std::uint32_t bits = floatBits(gen);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        v.push_back(f);
    }
    // Ordinary magnitudes, where most of the digits are in view.
    std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
    for (int i = 0; i < 60000; ++i)
        v.push_back(ordinary(gen));
    return v;
}

class NumberText : public ::testing::Test {
protected:
    // Removing the language key makes the export fall back to English, which the second test
    // asserts; the third test writes the key again for each layout.
    void SetUp() override { RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Varn\\Language"); }
};

} // namespace

TEST_F(NumberText, DigitsEqualPrintf)
{
    // Only the first five differing values are reported, but every mismatch is counted.
    for (const auto &values : {edgeValues(), sampledValues()}) {
        std::size_t mismatches = 0;
        for (double d : values) {
            if (!std::isfinite(d))
                continue;
            std::string a = toCharsDigits(d), b = printfDigits(d);
            if (a != b && ++mismatches <= 5)
                ADD_FAILURE() << "to_chars " << a << " printf " << b;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST_F(NumberText, ExportTextsEqualPrintfAndThePlatformsRounding)
{
    CExportLocale locale;
    ASSERT_EQ(locale.Locale(), LANG_ENGLISH);
    for (const auto &values : {edgeValues(), sampledValues()}) {
        std::size_t mismatches = 0;
        std::string appended;
        for (double d : values) {
            const std::string want = reference(d);
            appended.clear();
            // The append target is cleared before each value, so both AppendNumber and NumberText
            // must each give exactly the reference text.
            locale.AppendNumber(appended, d);
            if ((appended != want || locale.NumberText(d) != want) && ++mismatches <= 5)
                ADD_FAILURE() << printfDigits(d) << ": " << appended << " want " << want;
        }
        EXPECT_EQ(mismatches, 0u);
    }
    std::size_t integerMismatches = 0;
    // The integer overload is checked over the whole 16-bit range.
    for (int v = -32768; v <= 32767; ++v)
        if (locale.NumberText(static_cast<SHORT>(v)) != reference(v) && ++integerMismatches <= 5)
            ADD_FAILURE() << v << ": " << locale.NumberText(static_cast<SHORT>(v));
    EXPECT_EQ(integerMismatches, 0u);
    // Edges of the rule itself.
    EXPECT_EQ(locale.NumberText(0.0000000005), "0.000000001");
    // Rounding to 9 decimals makes this zero, and the minus sign is dropped, as it is for -0.0.
    EXPECT_EQ(locale.NumberText(-0.0000000004), "0.000000000");
    EXPECT_EQ(locale.NumberText(-0.0), "0.000000000");
    EXPECT_EQ(locale.NumberText(9.9999999996), "10.000000000");
    EXPECT_EQ(locale.NumberText(1e60), ""); // longer than the platform's 63 characters
    EXPECT_EQ(locale.NumberText(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_EQ(locale.NumberText(SHORT(-32768)), "-32768.000000000");
    EXPECT_EQ(locale.NumberText(LONG(-2147483647 - 1)), "-2147483648.000000000");
}

TEST_F(NumberText, UserLayoutsEqualThePlatforms)
{
    // Every negative order and leading-zero value of a user's locale, with decimal separators
    // of one and of seven characters, and one too long to be used (the English one instead).
    const std::vector<double> values = edgeValues();
    // That gives 3 separators × 2 leading-zero values × 5 orders = 30 layouts. An 8-character
    // separator is longer than the 7 allowed, so the expected text uses ".".
    for (const char *decimal : {",", "decimal", "toolong!"}) {
        for (UINT leadingZero : {0u, 1u}) {
            for (UINT order = 0; order <= 4; ++order) {
                SCOPED_TRACE(std::string(decimal) + " " + std::to_string(leadingZero) + " " +
                             std::to_string(order));
                CRegKey key;
                ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Varn\\Language"),
                          ERROR_SUCCESS);
                // A "Locale Default" of 1 makes CExportLocale take the user's layout instead of
                // English, as the next assertion checks.
                ASSERT_EQ(key.SetDWORDValue("Locale Default", 1), ERROR_SUCCESS);
                CRegKey intl;
                ASSERT_EQ(intl.Create(HKEY_CURRENT_USER, "Control Panel\\International"),
                          ERROR_SUCCESS);
                ASSERT_EQ(intl.SetStringValue("sDecimal", decimal), ERROR_SUCCESS);
                ASSERT_EQ(intl.SetStringValue("iLZero", std::to_string(leadingZero).c_str()),
                          ERROR_SUCCESS);
                ASSERT_EQ(intl.SetStringValue("iNegNumber", std::to_string(order).c_str()),
                          ERROR_SUCCESS);
                const NUMBERFMT format{
                    9, leadingZero, 0, std::strlen(decimal) <= 7 ? decimal : ".", ",", order};
                CExportLocale locale;
                ASSERT_EQ(locale.Locale(), LOCALE_USER_DEFAULT);
                std::size_t mismatches = 0;
                for (double d : values)
                    if (locale.NumberText(d) != reference(d, format) && ++mismatches <= 3)
                        ADD_FAILURE() << printfDigits(d) << ": " << locale.NumberText(d) << " want "
                                      << reference(d, format);
                for (int v : {-32768, -1, 0, 7, 32767})
                    if (locale.NumberText(static_cast<SHORT>(v)) != reference(v, format) &&
                        ++mismatches <= 3)
                        ADD_FAILURE() << v << ": " << locale.NumberText(static_cast<SHORT>(v));
                EXPECT_EQ(mismatches, 0u);
            }
        }
    }
    // Removes the user layout so that it does not reach later tests.
    RegDeleteTree(HKEY_CURRENT_USER, "Control Panel\\International");
}
