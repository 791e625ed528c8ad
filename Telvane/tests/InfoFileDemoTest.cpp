// The shipped Infofile.txt lists every device of the simulator's demo line, so a
// discovery on that line lists them all and offers their files.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "InfoFile.h"
#include "TestEnv.h"

namespace {
struct DemoDevice {
    int mfg = -1;
    int inst = -1;
    std::map<int, std::string> files; // device file number -> the file served ("" for a range)
};

// The [device N] sections of the simulator's INI file, as far as ids and files go.
std::map<std::string, DemoDevice> readDemo(const std::string &path)
{
    std::map<std::string, DemoDevice> devices;
    std::ifstream in(path);
    std::string line, current;
    const std::regex section(R"(^\s*\[(.*)\]\s*$)");
    const std::regex keyValue(R"(^\s*([A-Za-z0-9_.]+)\s*=\s*([^#]*?)\s*(#.*)?$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, section)) {
            current = m[1].str().rfind("device", 0) == 0 ? m[1].str() : "";
            if (!current.empty())
                devices[current];
            continue;
        }
        if (current.empty() || !std::regex_match(line, m, keyValue))
            continue;
        std::string key = m[1], value = m[2];
        DemoDevice &d = devices[current];
        if (key == "manufacturer")
            d.mfg = std::stoi(value);
        else if (key == "instrument")
            d.inst = std::stoi(value);
        else if (key.rfind("file.", 0) == 0)
            d.files[std::stoi(key.substr(5))] = value;
        else if (key.rfind("range.", 0) == 0)
            d.files[std::stoi(key.substr(6))];
    }
    return devices;
}
} // namespace

TEST(InfoFileDemo, EveryDemoDeviceIsListedWithItsFiles)
{
    std::string info = telvane::test::binDir() + "/Infofile.txt";
    std::vector<InstrumentIdEntry> kinds;
    std::vector<LogFileEntry> files;
    ReadInstrumentIds(info, kinds);
    ReadLogFiles(info, files);
    const std::string examples = telvane::test::sourceDir() + "/sim/modbus/examples/";
    auto demo = readDemo(examples + "demo.ini");
    ASSERT_FALSE(demo.empty());
    for (const auto &[name, d] : demo) {
        SCOPED_TRACE(name);
        ASSERT_GE(d.mfg, 0);
        ASSERT_GE(d.inst, 0);
        bool named = false;
        for (const auto &k : kinds)
            named |= k.m_nMfgId == d.mfg && k.m_nInstId == d.inst && !k.m_strName.empty();
        EXPECT_TRUE(named);
        std::map<int, int> listed; // file number -> type code
        for (const auto &f : files)
            if (f.m_nMfgId == d.mfg && f.m_nInstId == d.inst)
                listed[f.m_nFileNum] = f.m_nFileType;
        // Whatever the simulator serves is offered, with the type code the file begins with.
        for (const auto &[number, served] : d.files) {
            ASSERT_TRUE(listed.count(number)) << "device file " << number;
            if (served.empty()) {
                EXPECT_EQ(listed[number], 10) << "range file " << number;
                continue;
            }
            std::string bytes = telvane::test::readFile(examples + served);
            if (!bytes.empty()) {
                EXPECT_EQ(listed[number], int(static_cast<unsigned char>(bytes[0]))) << served;
            }
        }
    }
    for (const auto &f : files) {
        EXPECT_GE(f.m_nFileType, 0);
        EXPECT_LE(f.m_nFileType, 13);
    }
}
