// A short run of the download soak: random drops, corrupt, late and miscounted replies never
// give a file with the wrong bytes.
#include <gtest/gtest.h>

#include "DownloadSoak.h"
#include "TestEnv.h"
#include "com/Com.h"

using namespace modbus_test;

class ModbusDownloadSoak : public ::testing::TestWithParam<ModbusMsgFormat> {};

TEST_P(ModbusDownloadSoak, DownloadsWithRandomFaultsAreNeverSilentlyWrong)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnSerial.so"));
    struct Run {
        const char *name;
        unsigned downloads;
        unsigned faultPercent;
        bool lateOnly;
        std::uint32_t seed;
        unsigned identicalAtLeast; // three retries carry almost every download through
    } runs[] = {
        {"every kind of fault", 25, 1, false, 16, 22},
        // The one fault whose frames pass every check of a later request of the same kind.
        {"late replies alone, more often", 6, 5, true, 29, 5},
    };
    for (const Run &r : runs) {
        DownloadSoakOptions o;
        o.downloads = r.downloads;
        o.framing = GetParam();
        o.faultPercent = r.faultPercent;
        o.lateOnly = r.lateOnly;
        o.seed = r.seed;
        DownloadSoakCounts counts;
        std::string error;
        ASSERT_TRUE(RunDownloadSoak(o, counts, error)) << error;
        SCOPED_TRACE(std::string(r.name) + ": " + DescribeSoak(counts));
        EXPECT_EQ(0u, counts.silentCorruptions);
        EXPECT_EQ(r.downloads, counts.identical + counts.cleanFailures);
        EXPECT_GE(counts.identical, r.identicalAtLeast);
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, ModbusDownloadSoak,
                         ::testing::Values(e_mbMsg_RTU, e_mbMsg_ASCII), [](const auto &info) {
                             return std::string(info.param == e_mbMsg_ASCII ? "Ascii" : "Rtu");
                         });
