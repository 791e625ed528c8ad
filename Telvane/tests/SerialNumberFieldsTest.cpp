// The serial-number fields: what a typed field becomes, and how six fields pack into the
// controller's three words.

#include <gtest/gtest.h>

#include "SerialNumberDlg.h"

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

} // namespace
