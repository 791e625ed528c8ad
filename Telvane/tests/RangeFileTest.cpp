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
