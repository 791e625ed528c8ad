/*
 * Gives each test its own temporary program-files folder, points TELVANE_PROGRAM_FILES at it and
 * writes the sample table to Varn/Common/TextStd.csv there, plus a second temporary folder for
 * driver files. SetUp must run first, because every path helper builds on programFiles.
 */
#pragma once
// Installs a TextStd.csv under a private program-files folder for one test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "TestEnv.h"

// Six kept lines (rows 0-5) among lines that are passed over or skipped.
inline const char *const kTextStd = "; text table\r\n"
                                    "Id,a,b,c,d,Heading\r\n"
                                    "0,a,b,c,d,Row0\r\n"
                                    "1,a,b,c,d,Row1\r\n"
                                    "x1,a,b,c,d,NotKept\r\n"
                                    "2,a,b,c,d\r\n"
                                    "   ;3,a,b,c,d,Comment\r\n"
                                    "\r\n"
                                    "2,a,b,c,d,Row2\r\n"
                                    "3,a,b,c,d,Row3\r\n"
                                    "4,a,b,c,d,Row4\r\n"
                                    "12, a, b, c, d, Temperature";

class TextTableFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        programFiles = telvane::test::makeTempDir("programfiles");
        // The overwrite flag 1 replaces any value already set in the process environment.
        setenv("TELVANE_PROGRAM_FILES", programFiles.c_str(), 1);
        // Creates both Varn and Common so the table has a folder to be written into.
        std::filesystem::create_directories(commonDir());
        writeTextStd(kTextStd);
        files = telvane::test::makeTempDir("files");
    }
    // Unsetting keeps this test's folder from reaching later tests through the environment.
    void TearDown() override { unsetenv("TELVANE_PROGRAM_FILES"); }

    std::string commonDir() const { return programFiles + "/Varn/Common"; }
    std::string textStdPath() const { return commonDir() + "/TextStd.csv"; }
    void writeTextStd(const std::string &text) { telvane::test::writeFile(textStdPath(), text); }
    void removeTextStd() { std::filesystem::remove(textStdPath()); }

    std::string writeDriver(const std::string &name, const std::vector<std::uint8_t> &bytes)
    {
        std::string path = files + "/" + name;
        // The bytes are copied verbatim, zero bytes included, since the string is built from the
        // iterator range.
        telvane::test::writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    std::string programFiles;
    std::string files;
};
