// A short run of the download soak: random drops, corrupt, late and miscounted replies never
// give a file with the wrong bytes.
#include <gtest/gtest.h>

#include "DownloadSoak.h"
#include "TestEnv.h"
#include "com/Com.h"

using namespace modbus_test;

class ModbusDownloadSoak : public ::testing::TestWithParam<ModbusMsgFormat> {};

// 25 downloads in each framing, 50 in all.
TEST_P(ModbusDownloadSoak, DownloadsWithRandomFaultsAreNeverSilentlyWrong)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnSerial.so"));
    DownloadSoakOptions o;
    o.downloads = 25;
    o.framing = GetParam();
    o.seed = 16;
    DownloadSoakCounts counts;
    std::string error;
    ASSERT_TRUE(RunDownloadSoak(o, counts, error)) << error;
    SCOPED_TRACE(DescribeSoak(counts));
    EXPECT_EQ(0u, counts.silentCorruptions);
    EXPECT_EQ(25u, counts.identical + counts.cleanFailures);
    // Three retries carry almost every download through.
    EXPECT_GE(counts.identical, 22u);
}

// Late replies alone, more often: the one fault whose frames pass every check of a later
// request of the same kind.
TEST_P(ModbusDownloadSoak, LateRepliesAloneNeverGiveWrongBytes)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnSerial.so"));
    DownloadSoakOptions o;
    o.downloads = 6;
    o.framing = GetParam();
    o.faultPercent = 5;
    o.lateOnly = true;
    o.seed = 29;
    DownloadSoakCounts counts;
    std::string error;
    ASSERT_TRUE(RunDownloadSoak(o, counts, error)) << error;
    SCOPED_TRACE(DescribeSoak(counts));
    EXPECT_EQ(0u, counts.silentCorruptions);
    EXPECT_EQ(6u, counts.identical + counts.cleanFailures);
    EXPECT_GE(counts.identical, 5u);
}

INSTANTIATE_TEST_SUITE_P(Framings, ModbusDownloadSoak,
                         ::testing::Values(e_mbMsg_RTU, e_mbMsg_ASCII), [](const auto &info) {
                             return std::string(info.param == e_mbMsg_ASCII ? "Ascii" : "Rtu");
                         });
