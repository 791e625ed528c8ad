/*
 * Gives each test its own key, HKCU\Software\Tests\<test name>, deleted before and after the test,
 * and keeps three spellings of that key's path. reg runs the built telvane-reg with the given
 * arguments and optional input and returns its captured run. stored, keyExists and oneErrorLine
 * read back the store and the tool's output for the checks.
 */
#pragma once
// Runs the built telvane-reg against this test's store, under a fresh key of HKCU.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestEnv.h"
#include "registry/Registry.h"

class RegToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        sub = std::string("Software\\Tests\\") + info->name();
        key = "HKCU\\" + sub;
        full = "HKEY_CURRENT_USER\\" + sub;
        // Deleting first clears anything an earlier run of the same test left behind.
        RegDeleteTree(HKEY_CURRENT_USER, sub.c_str());
    }
    void TearDown() override { RegDeleteTree(HKEY_CURRENT_USER, sub.c_str()); }

    static telvane::test::ProgramRun reg(std::vector<std::string> args,
                                         const std::string &input = "")
    {
        // The binary's path goes in as the first argument.
        args.insert(args.begin(), telvane::test::binDir() + "/telvane-reg");
        return telvane::test::runCaptured(args, input);
    }

    // The exact bytes and type of a value of HKCU\sub[\below], or type REG_NONE and
    // "<missing>".
    std::pair<DWORD, std::string> stored(const std::string &name,
                                         const std::string &below = "") const
    {
        std::string path = below.empty() ? sub : sub + "\\" + below;
        CRegKey k;
        // A nonzero status is true, so any failure to open returns here. A missing key reads as
        // "<missing>"; any other failure shows its code.
        if (LSTATUS r = k.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ))
            return {REG_NONE,
                    r == ERROR_FILE_NOT_FOUND ? "<missing>" : "<error " + std::to_string(r) + ">"};
        DWORD type = REG_NONE;
        DWORD size = 0;
        // The first query passes no buffer and only learns the type and size.
        if (LSTATUS r = RegQueryValueEx(k, name.c_str(), nullptr, &type, nullptr, &size))
            return {REG_NONE,
                    r == ERROR_FILE_NOT_FOUND ? "<missing>" : "<error " + std::to_string(r) + ">"};
        std::string data(size, '\0');
        RegQueryValueEx(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()),
                        &size);
        // The string is cut to whatever size the second query reports.
        data.resize(size);
        return {type, data};
    }

    bool keyExists(const std::string &below = "") const
    {
        std::string path = below.empty() ? sub : sub + "\\" + below;
        CRegKey k;
        return k.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ) == ERROR_SUCCESS;
    }

    static bool oneErrorLine(const telvane::test::ProgramRun &run)
    {
        // Checks for exit status 1, nothing on stdout, and stderr starting with "ERROR: ", with
        // its only newline as the last character. For example, "ERROR: x\n" passes, while two
        // lines fail.
        return run.status == 1 && run.out.empty() && run.err.rfind("ERROR: ", 0) == 0 &&
               run.err.find('\n') == run.err.size() - 1;
    }

    std::string sub;  // below HKCU
    std::string key;  // as typed: HKCU\...
    std::string full; // as shown: HKEY_CURRENT_USER\...
};

inline const char *const kDone = "The operation completed successfully.\n";
