/*
 * Tests the log reader through its whole cycle: opening a file, the tick time, parsing it into
 * channel slots, the dump files written for bad blocks, and what it sends to the debug log. Each
 * test builds the bytes of a log with LogBuilder and writes them into the fixture's folder. It
 * then opens them, usually parses them with openAndParse, and checks the slots' channels, values
 * and times, the FakeMsgLogger entries, and the dump files. A dump file is named after the log
 * plus "-BadAts" and the bad block's file offset. The calls run in a fixed order: OpenFile, then
 * SetTickTime if needed, then ParseFile, and the slots are read only after that.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "IVarnFileParser.h"
#include "ParserFixture.h"

namespace {

using Values = std::vector<double>;

// Adds nothing to ParserFixture; it only gives these tests their suite name.
class LogReader : public ParserFixture {};

TEST_F(LogReader, OpenRejectsBadFormatsAndHeaders)
{
    // Builds a valid one-block log, letting the passed lambda alter a single header field first,
    // so each case differs from a good file in one field only.
    auto withHeader = [](auto change) {
        LogBuilder b;
        b.block(100, {{0, 1, 1, 5}});
        change(b);
        return b.build();
    };
    struct Case {
        const char *what;
        std::vector<std::uint8_t> bytes;
        HRESULT hr;
    } cases[] = {
        {"empty", {}, VFP_E_BAD_DATA},
        {"format code only", {7}, VFP_E_BAD_DATA},
        {"format 6", {6, 0, 0xAA, 0xAA}, VFP_E_UNSUPPORTED},
        {"short header", {7, 1, 1, 2, 3}, VFP_E_BAD_DATA},
        {"device id 0", withHeader([](LogBuilder &b) { b.deviceId = 0; }), VFP_E_BAD_DATA},
        {"tick time 0", withHeader([](LogBuilder &b) { b.tickTime = 0; }), VFP_E_BAD_DATA},
        {"header crc", withHeader([](LogBuilder &b) { b.badHeaderCrc = true; }), VFP_E_BAD_DATA},
        {"manufacturer 0", withHeader([](LogBuilder &b) { b.manufacturerId = 0; }), S_OK},
    };
    // Every case writes the same file name over the last one, and EXPECT_EQ lets the loop go on
    // after a mismatch, so all cases are tried in one run.
    for (const auto &c : cases)
        EXPECT_EQ(engine->OpenFile(write("case.fLg", c.bytes)), c.hr) << c.what;
    // These checks need only that some case in the loop produced each entry, whichever case it
    // was.
    EXPECT_TRUE(fake->logged({"***Error*** ", "No data to convert to."}));
    EXPECT_TRUE(fake->logged({"***Error*** ", "Checksum Error."}));
    EXPECT_TRUE(
        fake->logged({"***Error*** ", "Could not read Device ID. Byte count read is: ", "2"}));
}

// A folder carrying a log's name makes OpenFile meet a directory; the cases map that and other
// path shapes to their own result codes.
TEST_F(LogReader, FileSystemFailuresMapToResultCodes)
{
    std::filesystem::create_directories(dir + "/folder.fLg");
    struct Case {
        std::string path;
        HRESULT hr;
    } cases[] = {
        {dir + "/missing.fLg", VFP_E_FILE_NOT_FOUND},
        {dir + "/no/such/folder/log.fLg", VFP_E_BAD_PATH},
        {dir + "/folder.fLg", VFP_E_ACCESS_DENIED},
        {dir + "/a|b.fLg", VFP_E_PATH_CHARS},
        {dir + "/log?.fLg", VFP_E_NAME_CHARS},
        {"", VFP_E_PATH_BLANK},
    };
    for (const auto &c : cases)
        EXPECT_EQ(engine->OpenFile(c.path), c.hr) << c.path;
    EXPECT_TRUE(fake->logged({"***Error*** ", "File could not be opened."}));
}

// Without a header nothing sets a tick time, so the parse is refused and Parsed stays false until
// a nonzero tick time is set.
TEST_F(LogReader, TickTimeRules)
{
    LogBuilder noHeader;
    noHeader.header = false;
    noHeader.block(0, {{0, 1, 1, 5}});
    ASSERT_EQ(engine->OpenFile(write("plain.fLg", noHeader.build())), S_OK);
    EXPECT_EQ(engine->TickTime(), 0);
    EXPECT_EQ(engine->ParseFile(), VFP_E_NO_TICK_TIME);
    EXPECT_FALSE(engine->Parsed());
    // The setter accepts zero, but the parse still counts it as no tick time.
    EXPECT_EQ(engine->SetTickTime(0), S_OK);
    EXPECT_EQ(engine->ParseFile(), VFP_E_NO_TICK_TIME);
    EXPECT_EQ(engine->SetTickTime(30), S_OK);
    EXPECT_EQ(engine->ParseFile(), S_OK);

    LogBuilder withHeader;
    withHeader.block(0, {{0, 1, 1, 5}});
    // The 10 is the tick time the builder writes into the header when the test sets none, and a
    // tick time from the header cannot be overridden.
    ASSERT_EQ(engine->OpenFile(write("header.fLg", withHeader.build())), S_OK);
    EXPECT_EQ(engine->TickTime(), 10);
    EXPECT_EQ(engine->SetTickTime(30), VFP_E_TICK_TIME_IMPLICIT);
}

// A header with no blocks opens, but the parse finds 0 bytes of block info. It fails yet still
// counts as parsed, with errors, and logs the format code in two hex digits.
TEST_F(LogReader, HeaderWithoutDataFailsTheParseButMarksItParsed)
{
    LogBuilder b;
    auto [open, parse] = openAndParse(b.build());
    ASSERT_EQ(open, S_OK);
    EXPECT_EQ(parse, VFP_E_BAD_DATA);
    EXPECT_TRUE(engine->Parsed());
    EXPECT_TRUE(engine->ErrorsFound());
    EXPECT_TRUE(fake->logged({"***Error*** ", "Could not read IDAT info. Byte read is: ", "0"}));
    EXPECT_TRUE(fake->logged({"***Error*** Format Code:", "07"}));
}

// Only the middle block carries a wrong checksum. Its values 12 and 22 are dropped while the
// blocks on either side keep theirs, and the parse as a whole still succeeds.
TEST_F(LogReader, BadChecksumBlockIsDumpedAndSkipped)
{
    LogBuilder b;
    b.block(100, {{0, 1, 1, 11}, {0, 2, 0, 21}});
    // The bad block's file offset is the header length plus the data built so far; it names the
    // dump file.
    const std::size_t badAt = b.dataStart() + b.data.size();
    b.block(200, {{0, 1, 1, 12}, {0, 2, 0, 22}}, true);
    const std::size_t nextAt = b.dataStart() + b.data.size();
    b.block(300, {{0, 1, 1, 13}, {0, 2, 0, 23}});
    const auto bytes = b.build();

    auto [open, parse] = openAndParse(bytes);
    ASSERT_EQ(open, S_OK);
    EXPECT_EQ(parse, S_OK);
    EXPECT_TRUE(engine->ErrorsFound());
    ASSERT_EQ(engine->ChannelCount(), 2);
    EXPECT_EQ(values(0), (Values{11, 13}));
    EXPECT_EQ(values(1), (Values{21, 23}));

    char name[64];
    // The offset is printed as eight lowercase hex digits, so a block at 16 gives
    // "site.fLg-BadAts00000010.flg".
    std::snprintf(name, sizeof name, "/site.fLg-BadAts%08x.flg", static_cast<unsigned>(badAt));
    const std::string dump = telvane::test::readFile(dir + name);
    // The stored checksum sits little-endian at bytes 6 and 7 of the block. The expected text
    // takes the calculated one to be one less, so stored 0x1234 reads against a calculated 0x1233.
    const USHORT stored = static_cast<USHORT>(bytes[badAt + 6] | (bytes[badAt + 7] << 8));
    char text[128];
    std::snprintf(text, sizeof text,
                  "Wrong Checksum, previous data is not stored. Real Checksum: %04x "
                  "Calculated Checksum: %04x: ",
                  stored, static_cast<USHORT>(stored - 1));
    // The block and the next block's marker.
    const std::string expected =
        std::string(text) + std::string(bytes.begin() + std::ptrdiff_t(badAt),
                                        bytes.begin() + std::ptrdiff_t(nextAt + 2));
    // The dump holds the message followed by the raw bytes of the bad block through the first two
    // bytes of the next block.
    EXPECT_EQ(dump, expected);
    // The same text reaches the debug log as a single entry.
    EXPECT_TRUE(fake->logged({text}));
}

// One invalid record drops its whole block, including the good values 1 and 2 written before it.
// Reading resumes at the next marker, so only 3 survives.
TEST_F(LogReader, InvalidRecordDropsItsBlockAndResyncs)
{
    LogBuilder b;
    b.block(100, {{0, 1, 1, 1}});
    const std::size_t blockAt = b.dataStart();
    b.records({{0, 1, 1, 2}});
    // A record of type 3, then three stray bytes before the next marker.
    b.raw({0x05, 0xC0, 0x01, 0x02, 0x03});
    const std::size_t nextAt = b.dataStart() + b.data.size();
    b.block(200, {{0, 1, 1, 3}});
    const auto bytes = b.build();

    auto [open, parse] = openAndParse(bytes);
    ASSERT_EQ(open, S_OK);
    EXPECT_EQ(parse, S_OK);
    EXPECT_TRUE(engine->ErrorsFound());
    EXPECT_EQ(values(0), Values{3});
    // The invalid word, the stray bytes and the marker's first byte.
    EXPECT_TRUE(fake->logged({"***Error*** ", "Corrupt Bytes: ", "6"}));
    EXPECT_TRUE(fake->logged(
        {"***Error*** ", "Invalid data format - not 16bit/32bit int or 32bit float."}));

    // The dump is named after the block's start at offset 0x10, not after the invalid record, and
    // it holds the block from its start through the next marker's two bytes.
    const std::string dump = telvane::test::readFile(dir + "/site.fLg-BadAts00000010.flg");
    EXPECT_EQ(dump, "Invalid data format - not 16bit/32bit int or 32bit float." +
                        std::string(bytes.begin() + blockAt, bytes.begin() + nextAt + 2));
}

// Records that come before any marker are handled like a bad block starting at file offset 0.
// Their value 9 is lost, and the dump is named with offset zero.
TEST_F(LogReader, LooseRecordsBeforeTheFirstBlockAreABadBlockAtOffsetZero)
{
    LogBuilder b;
    b.records({{0, 1, 1, 9}});
    const std::size_t markerAt = b.dataStart() + b.data.size();
    b.block(100, {{0, 1, 1, 1}});
    const auto bytes = b.build();
    auto [open, parse] = openAndParse(bytes);
    ASSERT_EQ(parse, S_OK);
    EXPECT_EQ(values(0), Values{1});
    EXPECT_TRUE(engine->ErrorsFound());
    const std::string dump = telvane::test::readFile(dir + "/site.fLg-BadAts00000000.flg");
    // Only the dump's tail is compared, because some text precedes the raw bytes. That tail is the
    // file from offset 0 through the marker's two bytes.
    ASSERT_GT(dump.size(), markerAt + 2);
    EXPECT_EQ(dump.substr(dump.size() - (markerAt + 2)),
              std::string(bytes.begin(), bytes.begin() + markerAt + 2));
}

// Slots follow the order in which channels first appear, so channel 3 is slot 0. A slot's data
// type stays 0 even after a float record, here 2.5, joins it.
TEST_F(LogReader, SlotsTypesAndTimes)
{
    LogBuilder b;
    b.tickTime = 5;
    b.block(deviceSeconds(2005, 3, 14, 9, 5, 0),
            {{0, 3, 1, 30}, {0, 1, 0, 10}, {1, 3, 0, 2.5}, {0, 1, 2, -7}, {0, 1, 0, 8}});
    auto [open, parse] = openAndParse(b.build());
    ASSERT_EQ(parse, S_OK);
    EXPECT_FALSE(engine->ErrorsFound());
    ASSERT_EQ(engine->ChannelCount(), 2);
    EXPECT_EQ(engine->Slot(0).channel, 3);
    EXPECT_EQ(engine->Slot(1).channel, 1);
    EXPECT_EQ(engine->Slot(0).dataType, 0);
    EXPECT_EQ(values(0), (Values{30, 2.5}));
    EXPECT_EQ(values(1), (Values{10, -7, 8}));
    // The third record field adds ticks to a running time. With a tick time of 5, channel 3's tick
    // of 1 gives 5 s, channel 1's tick of 0 keeps 5 s, and its tick of 2 later gives 5 + 2 × 5 =
    // 15 s.
    EXPECT_EQ(localText(0, 0), "3/14/2005 09:05:05");
    EXPECT_EQ(localText(1, 0), "3/14/2005 09:05:05");
    EXPECT_EQ(localText(1, 1), "3/14/2005 09:05:15");
    EXPECT_EQ(localText(1, 2), "3/14/2005 09:05:15");

    // Parsing again gives the same points.
    EXPECT_EQ(engine->ParseFile(), S_OK);
    EXPECT_EQ(values(1), (Values{10, -7, 8}));
}

TEST_F(LogReader, WallClockTimesInWinterAndSummer)
{
    // In each zone, winter and summer blocks alike read back as the block time plus one 10-second
    // tick. The local text therefore follows the device clock, whether the zone has daylight
    // saving or not.
    for (const char *zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
        setZone(zone);
        LogBuilder b;
        b.block(deviceSeconds(2005, 1, 15, 8, 0, 0), {{0, 1, 1, 1}});
        b.block(deviceSeconds(2005, 7, 1, 12, 0, 0), {{0, 1, 1, 2}});
        auto [open, parse] = openAndParse(b.build());
        ASSERT_EQ(parse, S_OK) << zone;
        EXPECT_EQ(localText(0, 0), "1/15/2005 08:00:10") << zone;
        EXPECT_EQ(localText(0, 1), "7/1/2005 12:00:10") << zone;
    }
}

// The byte after the last block is read as a block header of 1 byte. The parse fails, the second
// block's value 2 is discarded, and only 1 remains.
TEST_F(LogReader, TrailingOddByteDiscardsTheLastBlock)
{
    LogBuilder b;
    b.block(100, {{0, 1, 1, 1}});
    b.block(200, {{0, 1, 1, 2}});
    b.raw({0x42});
    auto [open, parse] = openAndParse(b.build());
    EXPECT_EQ(parse, VFP_E_BAD_DATA);
    EXPECT_TRUE(engine->Parsed());
    EXPECT_EQ(values(0), Values{1});
    EXPECT_TRUE(fake->logged({"***Error*** ", "Could not read IDAT info. Byte read is: ", "1"}));
}

// Corruption with no later marker to resync on ends the parse with success but with errors. The
// block it sits in is lost along with channel 2, which appeared only there.
TEST_F(LogReader, CorruptionWithoutAnotherMarkerEndsTheParse)
{
    LogBuilder b;
    b.block(100, {{0, 1, 1, 1}});
    b.block(200, {{0, 1, 1, 2}, {0, 2, 1, 5}});
    b.raw({0x00, 0xC0, 0x11, 0x22});
    auto [open, parse] = openAndParse(b.build());
    EXPECT_EQ(parse, S_OK);
    EXPECT_TRUE(engine->ErrorsFound());
    EXPECT_EQ(engine->ChannelCount(), 1);
    EXPECT_EQ(values(0), Values{1});
    EXPECT_TRUE(fake->logged({"***Error*** ", "Corrupt data found"}));
}

// Everything a parse leaves behind: its result, the points of every slot (values bit for
// bit) and the dump files, which it removes.
struct ParseOutcome {
    // Values are kept as bit patterns so that -0.0 and 0.0, and NaNs, compare exactly, where a
    // comparison of doubles would not.
    HRESULT result = S_OK;
    bool errors = false;
    std::vector<USHORT> channels;
    std::vector<LONG> types;
    std::vector<std::vector<LONGLONG>> times;
    std::vector<std::vector<std::uint64_t>> values;
    std::map<std::string, std::string> dumps;
};

// Reads everything one parse leaves behind and deletes its dump files. That deletion lets the next
// parse in the same folder be judged by its own dumps alone.
ParseOutcome outcomeOf(HRESULT result, const CLogFileParser &engine, const std::string &dir)
{
    ParseOutcome o;
    o.result = result;
    o.errors = engine.ErrorsFound();
    for (std::size_t i = 0; i < engine.ChannelCount(); ++i) {
        const ChannelSlot &slot = engine.Slot(i);
        o.channels.push_back(slot.channel);
        o.types.push_back(slot.dataType);
        o.times.emplace_back();
        o.values.emplace_back();
        for (std::size_t j = 0; j < slot.times.size(); ++j) {
            o.times.back().push_back(slot.times[j]);
            const double v = slot.values[j];
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            o.values.back().push_back(bits);
        }
    }
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find("-BadAts") != std::string::npos) {
            o.dumps[name] = telvane::test::readFile(entry.path().string());
            std::filesystem::remove(entry.path());
        }
    }
    return o;
}

// Each case is parsed once with the fake logger connected and once without. Every part of the two
// outcomes must then match, dump files included.
TEST_F(LogReader, OpenAndClosedDebugLogParseAlike)
{
    // Without a log open the bulk of the records takes a shorter way than the traced one.
    struct Case {
        const char *what;
        LogBuilder log;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char *what, auto build) {
        LogBuilder b;
        b.tickTime = 3;
        build(b);
        // The builder is stored by value, so each case rebuilds the same bytes later in the loop.
        cases.push_back({what, b});
    };
    add("channels in turn, both types", [](LogBuilder &b) {
        for (std::uint32_t t = 100; t < 2000; t += 100)
            b.block(t, {{0, 1, 1, -32768}, {1, 2, 0, 0.1}, {0, 3, 1023, 32767}, {1, 2, 7, -1e30}});
    });
    add("a block with a wrong checksum", [](LogBuilder &b) {
        b.block(100, {{0, 1, 1, 11}, {1, 2, 0, 21}});
        b.block(200, {{0, 1, 1, 12}, {1, 2, 0, 22}}, true);
        b.block(300, {{0, 1, 1, 13}, {1, 2, 0, 23}});
    });
    add("an invalid record after good ones", [](LogBuilder &b) {
        b.block(100, {{0, 1, 1, 1}, {0, 2, 1, 2}});
        b.raw({0x05, 0xC0, 0x01, 0xAA, 0x03});
        b.block(200, {{0, 1, 1, 3}});
    });
    add("records before the first block", [](LogBuilder &b) {
        b.records({{0, 1, 1, 9}, {1, 4, 2, 1.5}});
        b.block(100, {{0, 1, 1, 1}});
    });
    add("a channel met only in a bad block", [](LogBuilder &b) {
        b.block(100, {{0, 1, 1, 1}});
        b.block(200, {{0, 5, 1, 50}, {0, 1, 1, 2}}, true);
        b.block(300, {{0, 1, 1, 3}, {0, 6, 1, 60}});
    });
    add("a channel that changes its type", [](LogBuilder &b) {
        b.block(100, {{0, 1, 1, 4}, {1, 1, 1, 4.75}, {0, 1, 1, -4}});
    });
    add("a value cut by the end of the file", [](LogBuilder &b) {
        b.block(100, {{0, 1, 1, 1}, {1, 2, 1, 2}});
        b.raw({0x01, 0x44, 0x00, 0x00});
    });
    add("a block header cut by the end of the file", [](LogBuilder &b) {
        b.block(100, {{0, 1, 1, 1}});
        b.raw({0xAA, 0xAA, 0x01, 0x02, 0x03});
    });
    add("a trailing odd byte", [](LogBuilder &b) {
        b.block(100, {{0, 1, 1, 1}});
        b.block(200, {{0, 1, 1, 2}});
        b.raw({0x42});
    });
    add("corruption without another marker", [](LogBuilder &b) {
        b.block(100, {{0, 1, 1, 1}});
        b.block(200, {{0, 1, 1, 2}, {0, 2, 1, 5}});
        b.raw({0x00, 0xC0, 0x11, 0x22});
    });
    add("an empty block", [](LogBuilder &b) {
        b.block(100, {{0, 1, 1, 1}});
        b.block(200, {});
        b.block(300, {{0, 1, 1, 3}});
    });

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The connected flag is set directly rather than through Connect. It is set back to true
        // at the end of each case so that the next case starts traced.
        fake->connected = true;
        auto [open, parsed] = openAndParse(c.log.build());
        ASSERT_EQ(open, S_OK);
        const ParseOutcome traced = outcomeOf(parsed, *engine, dir);
        fake->connected = false;
        // The second parse reuses the already open file; outcomeOf has removed the first parse's
        // dumps, so any dump found now is new.
        const ParseOutcome quiet = outcomeOf(engine->ParseFile(), *engine, dir);
        fake->connected = true;
        EXPECT_EQ(quiet.result, traced.result);
        EXPECT_EQ(quiet.errors, traced.errors);
        EXPECT_EQ(quiet.channels, traced.channels);
        EXPECT_EQ(quiet.types, traced.types);
        EXPECT_EQ(quiet.times, traced.times);
        EXPECT_EQ(quiet.values, traced.values);
        EXPECT_EQ(quiet.dumps, traced.dumps);
    }
}

TEST_F(LogReader, DaylightSavingIsJudgedForEachBlock)
{
    // Blocks every ten minutes across both changes of the year, also in zones whose changes
    // fall on the half hour; each block's time as the zone itself gives it.
    const struct {
        const char *zone;
        int year, springMonth, springDay, autumnMonth, autumnDay;
    } zones[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2005, 3, 27, 10, 30},
        {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 2005, 4, 3, 10, 2},
        {"NST3:30NDT,M4.1.0/0:01,M10.5.0/0:01", 2005, 4, 3, 10, 30},
    };
    for (const auto &z : zones) {
        SCOPED_TRACE(z.zone);
        setZone(z.zone);
        LogBuilder b;
        b.header = false;
        std::vector<std::uint32_t> starts;
        // Blocks run every ten minutes from three hours before to three hours after the start of
        // each change day, as deviceSeconds gives it: 37 blocks per day, 74 per zone.
        for (auto [month, day] :
             {std::pair{z.springMonth, z.springDay}, {z.autumnMonth, z.autumnDay}})
            for (int minutes = -180; minutes <= 180; minutes += 10)
                starts.push_back(
                    static_cast<std::uint32_t>(deviceSeconds(z.year, month, day) + minutes * 60));
        for (std::uint32_t s : starts)
            b.block(s, {{0, 1, 0, 1}});
        auto [open, parse] = openAndParse(b.build());
        ASSERT_EQ(parse, S_OK);
        // The base is mktime of the first day of tm_year 100 at local midnight. The expected time
        // then comes off a fixed hour whenever localtime_r reports daylight saving at that
        // instant.
        std::tm epoch{};
        epoch.tm_year = 100;
        epoch.tm_mday = 1;
        const std::time_t base = std::mktime(&epoch);
        ASSERT_EQ(engine->Slot(0).times.size(), starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            std::time_t t = base + static_cast<std::time_t>(starts[i]);
            std::tm local{};
            localtime_r(&t, &local);
            if (local.tm_isdst > 0)
                t -= 3600;
            EXPECT_EQ(engine->Slot(0).times[i], t) << "block " << i;
        }
    }
}

// Neither a path with a bad character nor a missing reader component fails the call. Both only
// log, and the list of names stays empty.
TEST_F(LogReader, MeasurementNameFailuresAreOnlyLogged)
{
    // This process has no reader component registered.
    const std::string bad = dir + "/a|b.drv";
    EXPECT_EQ(engine->LoadMeasurementNames(telvane::com::Bstr(bad)), S_OK);
    EXPECT_TRUE(fake->logged({"The path to the device driver file: \n" + bad + "\n is missing"}));
    EXPECT_EQ(engine->LoadMeasurementNames(telvane::com::Bstr(dir + "/site.drv")), S_OK);
    EXPECT_TRUE(fake->logged({"Could not load the Device Driver Reader COM object"}));
    EXPECT_TRUE(engine->MeasurementNames().empty());
}

// A tick time can be set with no file open, but parsing then returns PATH_BLANK and leaves Parsed
// false.
TEST_F(LogReader, ParseWithoutImage)
{
    EXPECT_EQ(engine->SetTickTime(10), S_OK);
    EXPECT_EQ(engine->ParseFile(), VFP_E_PATH_BLANK);
    EXPECT_TRUE(fake->logged({"***Error*** ", "No Source file is currently open"}));
    EXPECT_FALSE(engine->Parsed());
}

// The first block is bad and starts at offset 0x10, so its dump name is known in advance and the
// test places a symlink there first.
TEST_F(LogReader, ADumpReplacesALinkPlantedAtItsName)
{
    // Another user's log in a shared folder, and a link where its dump will be written.
    LogBuilder b;
    b.block(100, {{0, 1, 1, 11}}, true);
    b.block(200, {{0, 1, 1, 12}});
    const std::string victim = dir + "/private.txt";
    telvane::test::writeFile(victim, "the parsing user's own");
    const std::string dump = dir + "/site.fLg-BadAts00000010.flg";
    std::filesystem::create_symlink(victim, dump);

    auto [open, parse] = openAndParse(b.build());
    ASSERT_EQ(open, S_OK);
    EXPECT_EQ(parse, S_OK);
    // The link's target keeps its contents, and the dump becomes a regular file at the link's
    // path.
    EXPECT_EQ(telvane::test::readFile(victim), "the parsing user's own");
    EXPECT_FALSE(std::filesystem::is_symlink(dump));
    EXPECT_EQ(telvane::test::readFile(dump).rfind("Wrong Checksum", 0), 0u);
}

TEST_F(LogReader, OnlyTheFirstSixteenBadBlocksGetADump)
{
    // The names are sorted because directory_iterator yields them in no fixed order.
    auto dumpsIn = [this] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().find("-BadAts") != std::string::npos)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (int bad : {16, 40}) {
        SCOPED_TRACE(bad);
        // Dumps and log entries left from the previous round are cleared so each round is counted
        // on its own.
        for (const std::string &name : dumpsIn())
            std::filesystem::remove(dir + "/" + name);
        fake->entries.clear();
        LogBuilder b;
        std::vector<std::size_t> badAt;
        for (int i = 0; i < bad; ++i) {
            // Each round pairs a good block with a bad one. The good ones plus the final block
            // give bad + 1 values, for example 41 when bad is 40.
            b.block(100 + i, {{0, 1, 1, 1.0 * i}});
            badAt.push_back(b.dataStart() + b.data.size());
            b.block(1000 + i, {{0, 1, 1, -1.0 * i}}, true);
        }
        b.block(5000, {{0, 1, 1, 99}});
        auto [open, parse] = openAndParse(b.build());
        ASSERT_EQ(open, S_OK);
        EXPECT_EQ(parse, S_OK);
        EXPECT_EQ(values(0).size(), static_cast<std::size_t>(bad) + 1);

        std::vector<std::string> expected;
        for (std::size_t i = 0; i < 16; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "site.fLg-BadAts%08x.flg",
                          static_cast<unsigned>(badAt[i]));
            expected.push_back(name);
        }
        std::sort(expected.begin(), expected.end());
        // Only the first 16 bad offsets have a dump. With 40 bad blocks the other 24 are counted
        // in a single log entry; with exactly 16 no such entry may appear.
        EXPECT_EQ(dumpsIn(), expected);
        const std::string leftOut =
            "Bad ATS blocks without a dump file (only the first 16 get one): ";
        if (bad > 16) {
            EXPECT_TRUE(fake->logged({"***Error*** ", leftOut, std::to_string(bad - 16)}));
        } else {
            for (const auto &e : fake->entries)
                EXPECT_EQ(e.find(leftOut), std::string::npos) << e;
        }
    }
}

} // namespace
