// The serial-number fields: what a typed field becomes, how six fields pack into the
// controller's three words, and the unique date-stamped form of a path.

#include <gtest/gtest.h>

#include "SerialNumberDlg.h"
#include "UniqueFileName.h"

namespace {

TEST(SerialNumberFields, FilteringKeepsTheLastTwoLeadingHexDigits)
{
    struct Case {
        const char *typed, *shown;
    } cases[] = {
        {"", "00"},    {"G1", "00"},   {" 12", "00"}, {"7", "7"},   {"ab", "AB"},
        {"abc", "BC"}, {"1f2g", "F2"}, {"9x", "9"},   {"FF", "FF"}, {"0", "0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FilterSerialField(c.typed), c.shown) << c.typed;
}

TEST(SerialNumberFields, PackingFirstFieldIsTheHighByteOfTheFirstWord)
{
    struct Case {
        std::array<std::string, 6> fields;
        std::array<USHORT, 3> words;
    } cases[] = {
        {{"12", "34", "56", "78", "9A", "BC"}, {0x1234, 0x5678, 0x9ABC}},
        {{"1", "2", "3", "4", "5", "6"}, {0x0102, 0x0304, 0x0506}},
        {{"00", "00", "00", "00", "00", "FF"}, {0x0000, 0x0000, 0x00FF}},
        // Read as one number per field: the first token, kept to 8 bits.
        {{"1 2", "a,b", "\t7", "", "1FF", "zz"}, {0x010A, 0x0700, 0xFF00}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PackSerialNumber(c.fields), c.words) << c.fields[0];
}

TEST(UniqueFileName, DateStampedForms)
{
    std::tm t{};
    t.tm_year = 106;
    t.tm_mon = 7;
    t.tm_mday = 23;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    struct Case {
        const char *path, *unique;
    } cases[] = {
        {"/logs/Tank 3 Data Log.fLg", "/logs/Tank 3 Data Log-2006-August 23 14.5.9.fLg"},
        {"/logs/Tank-3 Log.fLg", "/logs/Tank-2006-August 23 14.5.9.fLg"},
        {"/logs/events", "/logs/events-2006-August 23 14.5.9.log"},
        {"events.x.log", "events-2006-August 23 14.5.9.log"},
        {"/logs/Old-2001-May 01 1.2.3.log", "/logs/Old-2006-August 23 14.5.9.log"},
        {"", "-2006-August 23 14.5.9.log"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MakeUniqueFileName(c.path, when), c.unique) << c.path;
    EXPECT_EQ(MakeUniqueFileName("/logs/X-2006-AUGUST 23 14.5.9.log", when),
              "/logs/X-2006-AUGUST 23 14.5.9.log");
}

} // namespace
