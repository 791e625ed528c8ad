// The range file's bytes, device times and the interval dialog's date arithmetic.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "DlgDownloadInterval.h"
#include "LocalTime.h"
#include "RangeFile.h"

namespace {

class RangeFileTest : public ::testing::Test {
protected:
    void SetUp() override { setTimeZone("Europe/Berlin"); }
};

} // namespace

TEST_F(RangeFileTest, BytesRoundTripLittleEndian)
{
    const BYTE raw[18] = {10, 0, 1, 0, 0, 0, 2, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0};
    auto r = RangeFile::Parse(raw, sizeof raw);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->usFormat, 10);
    EXPECT_EQ(r->iLogStart, 1);
    EXPECT_EQ(r->iLogEnd, 2);
    EXPECT_EQ(r->iReadFrom, 100);
    EXPECT_EQ(r->iReadTo, 200);
    // "All Data": offsets 10 and 14 change, 0..9 stay.
    r->iReadFrom = 0;
    r->iReadTo = -1;
    std::vector<BYTE> out = r->Bytes();
    ASSERT_EQ(out.size(), 18u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, raw));
    EXPECT_EQ(std::vector<BYTE>(out.begin() + 10, out.end()),
              (std::vector<BYTE>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(RangeFile::Parse(raw, 17));
    BYTE longer[19] = {};
    EXPECT_FALSE(RangeFile::Parse(longer, 19));
    const BYTE badFormat[18] = {10, 1};
    EXPECT_EQ(RangeFile::Parse(badFormat, 18)->usFormat, 0x010A);
}

TEST_F(RangeFileTest, DeviceEpochIsLocalStandardTime)
{
    EXPECT_EQ(localText(DeviceTimeToMoment(0)), "2000-01-01 00:00:00");
    EXPECT_EQ(localText(DeviceTimeToMoment(-3600)), "1999-12-31 23:00:00");
    // In summer the same count is an hour later on the clock: the epoch is standard time.
    std::time_t july = localMoment(2006, 7, 1, 12, 0, 0);
    EXPECT_EQ(DeviceTimeToMoment(MomentToDeviceTime(july)), july);
    EXPECT_EQ(MomentToDeviceTime(DeviceTimeToMoment(-5)), -5);
    EXPECT_EQ(LastDeviceMoment() - DeviceEpoch(), 2147483647);
}

TEST_F(RangeFileTest, PickersShowStandardClockOfOneInstant)
{
    using D = CDlgDownloadInterval;
    // 14:00 summer clock shows as 13:00 and comes back as itself.
    std::time_t summer = localMoment(2006, 7, 10, 14, 0, 0);
    EXPECT_EQ(localText(D::TimeOfDay(summer)).substr(11), "13:00:00");
    EXPECT_EQ(D::CombineDateTime(D::DateOnly(summer), D::TimeOfDay(summer)), summer);
    // Between 00:00 and 00:59 summer clock the standard clock is on the day before: the
    // date and the time of day of the same instant, never a day late.
    std::time_t justAfterMidnight = localMoment(2006, 7, 10, 0, 30, 0);
    EXPECT_EQ(localText(D::DateOnly(justAfterMidnight)).substr(0, 10), "2006-07-09");
    EXPECT_EQ(localText(D::TimeOfDay(justAfterMidnight)).substr(11), "23:30:00");
    EXPECT_EQ(D::CombineDateTime(D::DateOnly(justAfterMidnight), D::TimeOfDay(justAfterMidnight)),
              justAfterMidnight);
    std::time_t winter = localMoment(2006, 1, 10, 0, 30, 0);
    EXPECT_EQ(D::CombineDateTime(D::DateOnly(winter), D::TimeOfDay(winter)), winter);
}

namespace {

// An instant near a change of the clock, and the zone's standard offset from UTC.
struct NearClockChange {
    const char *zone;
    int standardOffset; // seconds east of UTC
    std::time_t change; // the instant the clock changes, UTC
};

// 2024's changes: spring forward and fall back in each zone.
const NearClockChange kClockChanges[] = {
    {"Europe/Berlin", 3600, 1711846800},      // 2024-03-31 01:00 UTC, 02:00 -> 03:00
    {"Europe/Berlin", 3600, 1729990800},      // 2024-10-27 01:00 UTC, 03:00 -> 02:00
    {"America/New_York", -18000, 1710054000}, // 2024-03-10 07:00 UTC, 02:00 -> 03:00
    {"America/New_York", -18000, 1730613600}, // 2024-11-03 06:00 UTC, 02:00 -> 01:00
};

// Minutes from the change: the hours before and after it, and its edges.
const int kMinutesFromChange[] = {-90, -61, -60, -30, -1, 0, 1, 30, 59, 60, 61, 90};

std::string standardClockText(std::time_t t, int standardOffset, const char *format)
{
    std::time_t shifted = t + standardOffset;
    std::tm clock{};
    gmtime_r(&shifted, &clock);
    char text[64];
    std::strftime(text, sizeof text, format, &clock);
    return text;
}

} // namespace

TEST_F(RangeFileTest, PickersShowTheStandardClockAroundBothChangesOfTheYear)
{
    using D = CDlgDownloadInterval;
    for (const NearClockChange &c : kClockChanges) {
        setTimeZone(c.zone);
        for (int minutes : kMinutesFromChange) {
            const std::time_t t = c.change + minutes * 60;
            const std::string where = std::string(c.zone) + " " + localText(t);
            EXPECT_EQ(localText(D::TimeOfDay(t)),
                      "2000-01-01 " + standardClockText(t, c.standardOffset, "%H:%M:%S"))
                << where;
            EXPECT_EQ(localText(D::DateOnly(t)),
                      standardClockText(t, c.standardOffset, "%Y-%m-%d") + " 00:00:00")
                << where;
            EXPECT_EQ(D::CombineDateTime(D::DateOnly(t), D::TimeOfDay(t)), t) << where;
        }
    }
}
