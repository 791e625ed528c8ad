#include <gtest/gtest.h>

#include "com/HResult.h"
#include "nls/Nls.h"
#include "registry/Registry.h"

namespace {

std::string localeInfo(LCID locale, LCTYPE type)
{
    char buf[80] = {};
    int n = GetLocaleInfo(locale, type, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n - 1)) : "<fail>";
}

void setInternational(const char *name, const char *value)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Control Panel\\International"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(name, value), ERROR_SUCCESS);
}

TEST(Locale, EnglishTableAndUserValuesWithFallback)
{
    struct Case {
        LCTYPE type;
        const char *english;
    } english[] = {{LOCALE_SSHORTDATE, "M/d/yyyy"},
                   {LOCALE_STIMEFORMAT, "h:mm:ss tt"},
                   {LOCALE_SDECIMAL, "."},
                   {LOCALE_STHOUSAND, ","},
                   {LOCALE_SLIST, ","},
                   {LOCALE_ILZERO, "1"},
                   {LOCALE_INEGNUMBER, "1"},
                   {LOCALE_S1159, "AM"},
                   {LOCALE_S2359, "PM"}};
    for (const auto &c : english) {
        EXPECT_EQ(localeInfo(9, c.type), c.english);
        EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, c.type), c.english) << "no user values yet";
    }

    ASSERT_NO_FATAL_FAILURE(setInternational("sList", ";"));
    ASSERT_NO_FATAL_FAILURE(setInternational("sDecimal", ","));
    ASSERT_NO_FATAL_FAILURE(setInternational("iNegNumber", "3"));
    ASSERT_NO_FATAL_FAILURE(setInternational("iLZero", "0"));
    ASSERT_NO_FATAL_FAILURE(setInternational("sShortDate", "dd.MM.yyyy"));
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST), ";");
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL), ",");
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_INEGNUMBER), "3");
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_ILZERO), "0");
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE), "dd.MM.yyyy");
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT), "h:mm:ss tt");
    EXPECT_EQ(localeInfo(9, LOCALE_SLIST), ",");

    ASSERT_NO_FATAL_FAILURE(setInternational("iNegNumber", "7")); // out of range: the English value
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_INEGNUMBER), "1");

    EXPECT_EQ(localeInfo(0x0407, LOCALE_SLIST), "<fail>");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    char small[2];
    EXPECT_EQ(GetLocaleInfo(9, LOCALE_SSHORTDATE, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetLocaleInfo(9, LOCALE_SSHORTDATE, nullptr, 0), 9);
}

TEST(NumberFormat, RoundsSeparatesAndOrdersNegatives)
{
    struct Case {
        const char *value;
        UINT digits, leadingZero, grouping;
        const char *decimal;
        UINT order;
        const char *text;
    } cases[] = {
        {"12.000000000000000", 9, 1, 0, ".", 1, "12.000000000"},
        {"-0.500000000000000", 9, 1, 0, ".", 1, "-0.500000000"},
        {"3.140000000000000", 9, 1, 0, ",", 1, "3,140000000"},
        {"0.1234567895", 9, 1, 0, ".", 1, "0.123456790"},
        {"0.1234567894", 9, 1, 0, ".", 1, "0.123456789"},
        {"9.9999999996", 9, 1, 0, ".", 1, "10.000000000"},
        {"-0.0000000001", 9, 1, 0, ".", 1, "0.000000000"},
        {"0.5", 9, 0, 0, ".", 1, ".500000000"},
        {"-0.5", 2, 0, 0, ".", 1, "-.50"},
        {"-1.25", 2, 1, 0, ".", 0, "(1.25)"},
        {"-1.25", 2, 1, 0, ".", 2, "- 1.25"},
        {"-1.25", 2, 1, 0, ".", 3, "1.25-"},
        {"-1.25", 2, 1, 0, ".", 4, "1.25 -"},
        {"1234567", 0, 1, 3, ".", 1, "1 234 567"},
        {"1234567", 0, 1, 32, ".", 1, "12 34 567"},
        {"1234567", 1, 1, 0, ".", 1, "1234567.0"},
        {"007", 0, 1, 0, ".", 1, "7"},
        {".5", 1, 1, 0, ".", 1, "0.5"},
    };
    for (const auto &c : cases) {
        NUMBERFMT fmt{c.digits, c.leadingZero, c.grouping, c.decimal, " ", c.order};
        char out[64] = {};
        int n = GetNumberFormat(LOCALE_USER_DEFAULT, 0, c.value, &fmt, out, sizeof out);
        EXPECT_GT(n, 0) << c.value;
        EXPECT_STREQ(out, c.text) << c.value;
    }
    NUMBERFMT fmt{9, 1, 0, ".", ",", 1};
    for (const char *bad : {"nan", "inf", "-", "", "1e5", "1.2.3", "--1", " 1", "+1"}) {
        char out[64];
        EXPECT_EQ(GetNumberFormat(LOCALE_USER_DEFAULT, 0, bad, &fmt, out, sizeof out), 0) << bad;
    }
    char small[4];
    EXPECT_EQ(GetNumberFormat(LOCALE_USER_DEFAULT, 0, "12", &fmt, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetNumberFormat(LOCALE_USER_DEFAULT, 0, "12", &fmt, nullptr, 0), 13);
}

TEST(DateTimeFormat, PicturesOfTheEnglishTableAndOthers)
{
    SYSTEMTIME morning{2005, 3, 0, 14, 9, 5, 7, 0};
    SYSTEMTIME evening{2005, 3, 0, 14, 21, 45, 0, 0};
    SYSTEMTIME midnight{2000, 1, 0, 1, 0, 0, 0, 0};
    auto date = [](const SYSTEMTIME &t, const char *picture) {
        char out[80] = {};
        return GetDateFormat(9, 0, &t, picture, out, sizeof out) ? std::string(out) : "<fail>";
    };
    auto time = [](const SYSTEMTIME &t, const char *picture) {
        char out[80] = {};
        return GetTimeFormat(9, 0, &t, picture, out, sizeof out) ? std::string(out) : "<fail>";
    };
    EXPECT_EQ(date(morning, nullptr), "3/14/2005");
    EXPECT_EQ(time(morning, nullptr), "9:05:07 AM");
    EXPECT_EQ(time(evening, nullptr), "9:45:00 PM");
    EXPECT_EQ(time(midnight, nullptr), "12:00:00 AM");
    EXPECT_EQ(date(morning, "dd.MM.yy"), "14.03.05");
    EXPECT_EQ(date(morning, "ddd, d MMM yyyy"), "Mon, 14 Mar 2005");
    EXPECT_EQ(date(morning, "dddd d MMMM 'of' y"), "Monday 14 March of 5");
    EXPECT_EQ(date(morning, "'It''s' yyyy"), "It's 2005");
    EXPECT_EQ(time(evening, "HH:mm t"), "21:45 P");
    EXPECT_EQ(time(morning, "H'h'mm"), "9h05");

    SYSTEMTIME badDay{2005, 2, 0, 29, 0, 0, 0, 0};
    SYSTEMTIME badHour{2005, 2, 0, 1, 24, 0, 0, 0};
    EXPECT_EQ(date(badDay, nullptr), "<fail>");
    EXPECT_EQ(time(badHour, nullptr), "<fail>");
}

TEST(DateTimeFormat, UserPicturesAndMarkers)
{
    ASSERT_NO_FATAL_FAILURE(setInternational("sShortDate", "yyyy-MM-dd"));
    ASSERT_NO_FATAL_FAILURE(setInternational("sTimeFormat", "tt hh:mm"));
    ASSERT_NO_FATAL_FAILURE(setInternational("s1159", "vorm."));
    ASSERT_NO_FATAL_FAILURE(setInternational("s2359", "<nachm.>"));
    SYSTEMTIME t{2010, 7, 0, 4, 15, 3, 0, 0};
    char out[80] = {};
    ASSERT_GT(GetDateFormat(LOCALE_USER_DEFAULT, 0, &t, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "2010-07-04");
    ASSERT_GT(GetTimeFormat(LOCALE_USER_DEFAULT, 0, &t, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "<nachm.> 03:03");
}

} // namespace
