/*
 * Gives each test a parser engine whose log goes to an in-process fake logger, plus a fresh
 * temporary folder. Helpers write bytes to a file in that folder, open and parse it, and read back
 * a slot's values or point times. TearDown puts TZ back to UTC, so a test that changes the zone
 * with setZone cannot affect later tests.
 */
#pragma once
// One engine attached to an in-process fake log, and a private folder for logs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "LogBuilder.h"
#include "LogFileParser.h"
#include "TestEnv.h"
#include "FakeMsgLogger.h"

class ParserFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = telvane::test::makeTempDir("logs");
        fake = FakeMsgLogger::make();
        engine = std::make_unique<CLogFileParser>(FakeMsgLogger::hooksFor(fake));
        // An ASSERT failure in SetUp ends the test before its body runs, so no test starts with an
        // unconnected log.
        ASSERT_TRUE(engine->Log().Connect(FakeMsgLogger::kLogId));
    }
    void TearDown() override { setZone("UTC"); }

    static void setZone(const char *tz)
    {
        setenv("TZ", tz, 1);
        // tzset makes the C library reread TZ. Without it, localtime_r may keep the previous zone.
        tzset();
    }

    std::string write(const std::string &name, const std::vector<std::uint8_t> &bytes)
    {
        std::string path = dir + "/" + name;
        telvane::test::writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    // Opens and parses; the results of both.
    std::pair<HRESULT, HRESULT> openAndParse(const std::vector<std::uint8_t> &bytes,
                                             const std::string &name = "site.fLg")
    {
        HRESULT open = engine->OpenFile(write(name, bytes));
        // Parsing is not tried after a failed open. E_FAIL only fills the second member of the
        // pair.
        if (FAILED(open))
            return {open, E_FAIL};
        // A zero tick time is replaced by 10 before ParseFile is called.
        if (engine->TickTime() == 0)
            engine->SetTickTime(10);
        return {open, engine->ParseFile()};
    }

    std::vector<double> values(std::size_t slot) const
    {
        const auto &held = engine->Slot(slot).values;
        std::vector<double> all;
        // Copies element by element through size() and operator[], so the slot's container only
        // has to offer those.
        for (std::size_t i = 0; i < held.size(); ++i)
            all.push_back(held[i]);
        return all;
    }

    // "M/D/YYYY hh:mm:ss" of a point's time in the current zone.
    std::string localText(std::size_t slot, std::size_t point) const
    {
        // The stored time is taken as seconds since the epoch. at() throws if the point index is
        // past the end.
        std::time_t t = static_cast<std::time_t>(engine->Slot(slot).times.at(point));
        std::tm tm{};
        localtime_r(&t, &tm);
        char text[40];
        // Month and day are not zero-padded but the time fields are, so a point at 9:05 on 14
        // March 2005 reads "3/14/2005 09:05:00".
        std::snprintf(text, sizeof text, "%d/%d/%d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return text;
    }

    std::string dir;
    telvane::com::ComPtr<FakeMsgLogger> fake;
    std::unique_ptr<CLogFileParser> engine;
};
