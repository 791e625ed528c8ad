/*
 * Tests the layer through both its platform entry points and its namespace functions. It covers
 * locale values from the English table and the user's registry key, number rounding and layout,
 * and date and time pictures. It also checks LocalTimeCache against localSystemTime, over real
 * zones and at the ends of the count range. Registry values are written here and never removed,
 * and the zone tests set TZ and restore it at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#include "com/HResult.h"
#include "nls/Nls.h"
#include "registry/Registry.h"

namespace {

std::string localeInfo(LCID locale, LCTYPE type)
{
    char buf[80] = {};
    int n = GetLocaleInfo(locale, type, buf, sizeof buf);
    // n counts the NUL, so n - 1 characters are kept; any failure shows as "<fail>".
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n - 1)) : "<fail>";
}

void setInternational(const char *name, const char *value)
{
    // Creates the key if it is absent. A failing step aborts through the ASSERT inside, which
    // callers pass on with ASSERT_NO_FATAL_FAILURE.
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
        // 9 is the bare English language identifier. The user default must match it while the key
        // holds none of these values.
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

    // 0x0407 is neither English nor a default identifier, so it has no values.
    EXPECT_EQ(localeInfo(0x0407, LOCALE_SLIST), "<fail>");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    char small[2];
    // The short date needs 9 characters with its NUL, and 2 are too few.
    EXPECT_EQ(GetLocaleInfo(9, LOCALE_SSHORTDATE, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetLocaleInfo(9, LOCALE_SSHORTDATE, nullptr, 0), 9);
}

TEST(NumberFormat, RoundsSeparatesAndOrdersNegatives)
{
    // Every case uses " " as the thousand separator. For example, 9.9999999996 carries into the
    // whole part, -0.0000000001 rounds to zero and loses its sign, and 007 loses its leading
    // zeros.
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
    // Each text fails parsing: a letter, an exponent, a second point, a doubled or plus sign, a
    // space, or no digits at all.
    for (const char *bad : {"nan", "inf", "-", "", "1e5", "1.2.3", "--1", " 1", "+1"}) {
        char out[64];
        EXPECT_EQ(GetNumberFormat(LOCALE_USER_DEFAULT, 0, bad, &fmt, out, sizeof out), 0) << bad;
    }
    char small[4];
    // 12.000000000 needs 13 characters, far more than 4.
    EXPECT_EQ(GetNumberFormat(LOCALE_USER_DEFAULT, 0, "12", &fmt, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetNumberFormat(LOCALE_USER_DEFAULT, 0, "12", &fmt, nullptr, 0), 13);
}

TEST(NumberFormat, IntoABufferOfGivenRoom)
{
    // Order 0 with a two-character thousand separator; .899 rounds to .90 through the carry.
    NUMBERFMT fmt{2, 1, 3, ".", "''", 0};
    const std::string want = "(1''234''567.90)";
    char out[32];
    // Capacity is exactly the text's length. formatNumberTo writes no NUL, so the text fits, and
    // one less fails.
    auto n = telvane::nls::formatNumberTo("-1234567.899", fmt, out, want.size());
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(out, *n), want);
    EXPECT_FALSE(telvane::nls::formatNumberTo("-1234567.899", fmt, out, want.size() - 1));
    EXPECT_EQ(telvane::nls::formatNumber("-1234567.899", fmt), want);
    // Nothing left of a value without whole digits and decimals is still a text.
    NUMBERFMT bare{0, 0, 0, ".", ",", 1};
    EXPECT_EQ(telvane::nls::formatNumber("0.4", bare), "");
    // A long plain text, as "%.15f" gives for large values.
    std::string big = std::string(320, '9') + ".5";
    // 320 nines and .5 carry into a new leading 1, and the 322 places need the heap buffer.
    EXPECT_EQ(telvane::nls::formatNumber(big, NUMBERFMT{0, 1, 0, ".", ",", 1}),
              "1" + std::string(320, '0'));
}

TEST(DateTimeFormat, PicturesOfTheEnglishTableAndOthers)
{
    // wDayOfWeek is 0 in each time, yet "Mon" is expected for 2005-03-14, so the weekday must come
    // from the date itself.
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
    // Hour 0 shows as 12 with the AM marker under h.
    EXPECT_EQ(time(midnight, nullptr), "12:00:00 AM");
    EXPECT_EQ(date(morning, "dd.MM.yy"), "14.03.05");
    EXPECT_EQ(date(morning, "ddd, d MMM yyyy"), "Mon, 14 Mar 2005");
    // y gives the year without century and without padding, 5 for 2005; quoted text passes through
    // unchanged.
    EXPECT_EQ(date(morning, "dddd d MMMM 'of' y"), "Monday 14 March of 5");
    EXPECT_EQ(date(morning, "'It''s' yyyy"), "It's 2005");
    // t gives only the first character of the marker.
    EXPECT_EQ(time(evening, "HH:mm t"), "21:45 P");
    EXPECT_EQ(time(morning, "H'h'mm"), "9h05");

    // 2005 is not a leap year, so February 29 is invalid; hour 24 is out of range.
    SYSTEMTIME badDay{2005, 2, 0, 29, 0, 0, 0, 0};
    SYSTEMTIME badHour{2005, 2, 0, 1, 24, 0, 0, 0};
    EXPECT_EQ(date(badDay, nullptr), "<fail>");
    EXPECT_EQ(time(badHour, nullptr), "<fail>");
}

TEST(DateTimeFormat, UserPicturesAndMarkers)
{
    ASSERT_NO_FATAL_FAILURE(setInternational("sShortDate", "yyyy-MM-dd"));
    // 15:03 is after noon, so tt takes s2359 and hh gives 03.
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

namespace {

std::string fields(const std::optional<SYSTEMTIME> &t)
{
    // Every compared field is shown, weekday included, so a difference in any of them shows as
    // different text.
    if (!t)
        return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u (%u) %02u:%02u:%02u", t->wYear, t->wMonth,
                  t->wDay, t->wDayOfWeek, t->wHour, t->wMinute, t->wSecond);
    return text;
}

// Seconds that a cache must convert exactly as the zone does: a sweep over two years, and
// every second of the hours around each change of offset it meets.
std::vector<LONGLONG> probes(LONGLONG from, LONGLONG to)
{
    std::vector<LONGLONG> out;
    long previous = 0;
    // Steps of 1801 seconds shift one second against the half hour each time. When the offset
    // differs from the previous sample, every second from an hour before that sample to an hour
    // after this one is added.
    for (LONGLONG t = from; t < to; t += 1801) {
        std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        // tm_gmtoff is the offset east of UTC in seconds, under the TZ set by the last tzset.
        localtime_r(&tt, &tm);
        if (t != from && tm.tm_gmtoff != previous)
            for (LONGLONG s = t - 1801 - 3600; s < t + 3600; ++s)
                out.push_back(s);
        previous = tm.tm_gmtoff;
        out.push_back(t);
    }
    return out;
}

} // namespace

TEST(LocalTimeCache, ConvertsAsTheZoneDoes)
{
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    struct Zone {
        const char *tz;
        LONGLONG from, to;
    } zones[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1104537600, 1167609600},       // 2005-2006
        {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 1104537600, 1167609600}, // half-hour change
        {"America/St_Johns", 1104537600, 1167609600},
        {"Africa/Monrovia", 31536000, 94694400},              // an offset with seconds until 1972
        {"right/Europe/Berlin", 1104537600, 1167609600},      // a leap second at the end of 2005
        {"UTC0", -11644473600 - 86400, -11644473600 + 86400}, // the start of year 1601
    };
    for (const Zone &zone : zones) {
        // Named zones are skipped where the system has no zoneinfo file for them; POSIX TZ strings
        // need none.
        if (std::strchr(zone.tz, '/') &&
            !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone.tz))
            continue;
        setenv("TZ", zone.tz, 1);
        tzset();
        std::vector<LONGLONG> seconds = probes(zone.from, zone.to);
        // For the right/ zone, every second within two hours either side of 1136073600 is added.
        if (std::string(zone.tz).rfind("right/", 0) == 0)
            for (LONGLONG t = 1136073600 - 7200; t < 1136073600 + 7200; ++t)
                seconds.push_back(t);
        // Pass 0 feeds seconds in probe order; pass 1 shuffles them with a fixed seed, so any
        // failure repeats. Each pass starts a fresh cache.
        for (int order = 0; order < 2; ++order) {
            if (order == 1)
                std::shuffle(seconds.begin(), seconds.end(), std::mt19937(5));
            telvane::nls::LocalTimeCache cache;
            std::size_t mismatches = 0;
            for (LONGLONG t : seconds) {
                std::string want = fields(telvane::nls::localSystemTime(t));
                std::string got = fields(cache.localSystemTime(t));
                // Only the first three mismatches are reported in detail, but the count covers all
                // of them.
                if (got != want && ++mismatches <= 3)
                    ADD_FAILURE() << zone.tz << " " << t << ": " << got << " want " << want;
            }
            EXPECT_EQ(mismatches, 0u) << zone.tz;
        }
    }
    // TZ is put back as it was, or removed if it was unset, and tzset makes the change take
    // effect.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(LocalTimeCache, CountsNearTheLimitsOfTheCountHaveNoTime)
{
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    const LONGLONG max = std::numeric_limits<LONGLONG>::max();
    const LONGLONG min = std::numeric_limits<LONGLONG>::min();
    const LONGLONG lastOf30827 = 910670515199; // 30827-12-31 23:59:59 UTC
    // Counts at and near both ends of the 64-bit range, and at plus and minus 2^40, must give
    // none. The last second of 30827 and the first of 1601 mark the edges of the valid range.
    struct Case {
        LONGLONG seconds;
        const char *want;
    } cases[] = {
        {min, "none"},
        {min + 1, "none"},
        {min + 3599, "none"},
        {max, "none"},
        {max - 1, "none"},
        {max - max % 3600, "none"}, // the start of the last whole hour
        {LONGLONG(1) << 40, "none"},
        {-(LONGLONG(1) << 40), "none"},
        {lastOf30827, "30827-12-31 (5) 23:59:59"},
        {lastOf30827 + 1, "none"},
        {-11644473600, "1601-01-01 (1) 00:00:00"},
        {-11644473601, "none"},
        {0, "1970-01-01 (4) 00:00:00"},
    };
    // UTC0 makes local time equal to UTC, so the expected fields hold on every machine.
    setenv("TZ", "UTC0", 1);
    tzset();
    // One cache for all, so that each count also follows one the cache knew.
    telvane::nls::LocalTimeCache cache;
    for (const Case &c : cases) {
        EXPECT_EQ(fields(telvane::nls::localSystemTime(c.seconds)), c.want) << c.seconds;
        EXPECT_EQ(fields(cache.localSystemTime(c.seconds)), c.want) << c.seconds;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
