// The stamp every entry carries, written by hand, against the printf formats it stands for.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "LogStamp.h"

namespace {

std::string reference(const LogStamp &s, bool label)
{
    char buf[160];
    const LogTime &t = s.time;
    std::snprintf(buf, sizeof buf,
                  label ? "%08X - Time: %02d/%02d/%4d %02d:%02d:%02d:%02d"
                        : "%08X - %02d/%02d/%4d %02d:%02d:%02d:%02d",
                  static_cast<unsigned>(s.threadId), t.month, t.day, t.year, t.hour, t.minute,
                  t.second, t.millisecond);
    return buf;
}

TEST(LogStampTest, WritesWhatThePrintfFormatsWrite)
{
    const LogStamp stamps[] = {
        {0x61C, {2005, 3, 14, 9, 5, 7, 42}},
        {0, {2026, 12, 31, 23, 59, 59, 7}},
        {0xFFFFFFFF, {2026, 1, 1, 0, 0, 0, 345}},
        {0xABCDEF01, {999, 1, 2, 3, 4, 5, 0}},    // a year of three digits is padded with a space
        {0x10, {12345, 10, 11, 12, 13, 14, 999}}, // wider than the field: printed whole
        {0x20, {2005, -1, 3, 4, 5, 6, -7}},       // negative fields print their sign
        {0x30, {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
    };
    for (const auto &s : stamps)
        for (bool label : {false, true}) {
            char buf[96];
            std::size_t n = FormatLogStamp(buf, sizeof buf, s, label);
            EXPECT_EQ(std::string(buf, n), reference(s, label));
            EXPECT_EQ(buf[n], '\0');
        }
}

TEST(LogStampTest, ASmallBufferGetsTheTextCutToFit)
{
    const LogStamp s{0x61C, {2005, 3, 14, 9, 5, 7, 42}};
    char buf[12];
    std::size_t n = FormatLogStamp(buf, sizeof buf, s, true);
    EXPECT_EQ(std::string(buf, n), reference(s, true).substr(0, sizeof buf - 1));
    EXPECT_EQ(FormatLogStamp(buf, 0, s, true), 0u);
}

} // namespace
