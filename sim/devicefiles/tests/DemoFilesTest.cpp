// The demo line as a new user meets it: the checked-in files are what the recipe writes,
// demo.ini serves them with range files that span each log, and a first start of Telvane
// is pointed at the line's port.
#include <gtest/gtest.h>

#include <algorithm>

#include "DemoFiles.h"
#include "DemoSettings.h"
#include "SimConfig.h"
#include "TestEnv.h"
#include "registry/Registry.h"

using telvane::sim::DemoFile;

namespace {

std::string examplesDir()
{
    return telvane::test::sourceDir() + "/sim/modbus/examples";
}

const DemoFile *recipeServing(const std::vector<DemoFile> &files,
                              const std::vector<std::uint8_t> &bytes)
{
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const DemoFile &f) { return f.bytes == bytes; });
    return it == files.end() ? nullptr : &*it;
}

TEST(DemoFiles, CheckedInFilesAreWhatTheRecipeWrites)
{
    for (const DemoFile &file : telvane::sim::demoLineFiles()) {
        std::string bytes = telvane::test::readFile(examplesDir() + "/" + file.path);
        EXPECT_TRUE(bytes == std::string(file.bytes.begin(), file.bytes.end()))
            << file.path << " differs from its recipe: run telvane-demo-files sim/modbus/examples";
    }
}

TEST(DemoFiles, DemoIniServesTheRecipesWithRangeFilesOverEachLog)
{
    telvane::sim::SimConfig config;
    std::string error;
    ASSERT_TRUE(telvane::sim::loadSimConfig(examplesDir() + "/demo.ini", config, error)) << error;
    const auto files = telvane::sim::demoLineFiles();

    // Addresses, ids and serial numbers are what the device information file names.
    struct Expected {
        std::uint8_t address;
        std::uint16_t instrument;
        std::uint8_t lastSerialByte;
        std::vector<std::uint16_t> files;
    };
    const std::vector<Expected> expected = {
        {1, 28, 1, {8}},
        {2, 15, 2, {1, 2, 3, 6, 7, 8}},
        {3, 104, 3, {1, 2, 6, 8}},
    };
    ASSERT_EQ(config.devices.size(), expected.size());
    for (std::size_t d = 0; d < expected.size(); ++d) {
        const auto &device = config.devices[d];
        SCOPED_TRACE("unit " + std::to_string(device.address));
        EXPECT_EQ(device.address, expected[d].address);
        EXPECT_EQ(device.manufacturerId, 1);
        EXPECT_EQ(device.instrumentId, expected[d].instrument);
        EXPECT_EQ(device.serialNumber[5], expected[d].lastSerialByte);
        std::vector<std::uint16_t> numbers;
        for (const auto &[number, bytes] : device.files)
            numbers.push_back(number);
        EXPECT_EQ(numbers, expected[d].files);

        for (const auto &[number, bytes] : device.files) {
            if (number == 6 || number == 7)
                continue;
            const DemoFile *recipe = recipeServing(files, bytes);
            ASSERT_NE(recipe, nullptr) << "file " << number << " is none of the recipe's";
            // Unit 3, an old instrument 104, has its files moved by the small method, which
            // counts registers: they must be of even length to come back byte for byte.
            if (device.address == 3) {
                EXPECT_EQ(bytes.size() % 2, 0u) << recipe->path;
            }
            EXPECT_EQ(bytes[0], number == 1 ? 6 : number == 8 ? 2 : 7) << "type code";
            if (number != 2 && number != 3)
                continue;
            EXPECT_EQ(device.files.at(static_cast<std::uint16_t>(number + 4)),
                      telvane::sim::makeRangeFile(recipe->logStart, recipe->logEnd,
                                                  recipe->logStart, recipe->logEnd))
                << "range file of log " << number << " (" << recipe->path << ")";
        }
    }
    EXPECT_TRUE(config.devices[0].controller);
    EXPECT_EQ(config.devices[0].gateway, (std::vector<std::uint8_t>{1, 2, 3}));
    // Instrument 15 gets its driver file fetched only when 49997 is not 0.
    EXPECT_EQ(config.devices[1].registers.at(49997), 1);
}

} // namespace

namespace {

TEST(DemoSettings, AFirstStartGetsTheDemoPortAndOwnSettingsStay)
{
    using telvane::sim::DemoSettingsResult;
    using telvane::sim::presetTelvanePort;
    ASSERT_EQ(presetTelvanePort(7), DemoSettingsResult::Written);
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Varn\\Telvane"), ERROR_SUCCESS);
    DWORD port = 0;
    ASSERT_EQ(key.QueryDWORDValue("PortNum", port), ERROR_SUCCESS);
    EXPECT_EQ(port, 7u);

    // Settings saved since (here: the user chose COM3) are Telvane's own.
    ASSERT_EQ(key.SetDWORDValue("PortNum", 3), ERROR_SUCCESS);
    EXPECT_EQ(presetTelvanePort(9), DemoSettingsResult::Kept);
    ASSERT_EQ(key.QueryDWORDValue("PortNum", port), ERROR_SUCCESS);
    EXPECT_EQ(port, 3u);
}

} // namespace
