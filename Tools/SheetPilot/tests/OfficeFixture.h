#pragma once
// A worker with a workbook open in a headless office of this test process, the
// shared debug log it writes into, and a probe that reads the live document.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "SheetPilot.h"
#include "TestEnv.h"
#include "DebugLogClient.h"
#include "sheet/testing/OfficeProbe.h"

namespace probe = telvane::sheet::testing;

class OfficeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("TELVANE_OFFICE_HEADLESS", "1", 1);
        setenv("TELVANE_OFFICE_TIED", "1", 1);
        ASSERT_TRUE(telvane::test::registerBinary("libTelvaneSheet.so"));
        ASSERT_TRUE(telvane::test::registerBinary("libSheetPilot.so"));
        ASSERT_TRUE(telvane::test::registerBinary("VarnMsgLogger"));
        ASSERT_TRUE(telvane::test::registerBinary("libVarnMsgLoggerPS.so"));
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    }
    static void TearDownTestSuite() { probe::killStartedOffice(); }

    void SetUp() override
    {
        dir = telvane::test::makeTempDir("files");
        logPath = dir + "/debug.log";
        ASSERT_TRUE(owner.Open(logPath, &logId));
        pilot = std::make_unique<CSheetPilot>();
        ASSERT_TRUE(pilot->Log().Connect(logId));
        ASSERT_EQ(pilot->Create(), S_OK);
        ASSERT_EQ(pilot->OpenWorkbook(kSheet), S_OK);
    }
    // One connection of the test's own to the office, kept for the test.
    probe::OfficeProbe &office()
    {
        if (!m_probe)
            m_probe = std::make_unique<probe::OfficeProbe>();
        return *m_probe;
    }

    void TearDown() override
    {
        m_probe.reset();
        if (pilot)
            pilot->CloseWorkbook();
        pilot.reset();
        owner.Close();
    }

    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        telvane::test::writeFile(path, text);
        return path;
    }
    // The shared log, its line ends as LF.
    std::string logText()
    {
        // Entries go out without waiting; a call that waits for its answer comes after
        // them on the process's connection to the logger.
        owner.IsLogOpen();
        std::string text = telvane::test::readFile(logPath);
        std::erase(text, '\r');
        return text;
    }

    static constexpr const char *kSheet = "Flow Log";
    std::string dir, logPath;
    CDebugLogClient owner{LogClientVariant::Full};
    ULONG logId = 0;
    std::unique_ptr<CSheetPilot> pilot;

private:
    std::unique_ptr<probe::OfficeProbe> m_probe;
};

// The worked example: a comment, a one-field line, the error banner, the header
// and three data rows of four fields.
inline const char *kExampleCsv = "; parsed by the log parser\n"
                                 "Site 12\n"
                                 "*******ERROR(S) FOUND, see the log\n"
                                 "Time,Flow,Time,Level\n"
                                 "1,10.5,1,3\n"
                                 "2,11.5,2,4\n"
                                 "3,12.5,3,5\n";
