/*
 * Tests the CSV and XML exports of CLogFileParser directly, using ParserFixture's engine and
 * LogBuilder logs, against exact expected text. Each test starts with the Varn language key and
 * the user's International key removed, so output is English unless a test writes a locale. Other
 * tests cover the Locale Default value an export writes back, time zones, values that cannot be
 * formatted, and bad destinations. Others check how a file is replaced: a failed export keeps the
 * old file whole, and a link at the destination is replaced rather than followed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "IVarnFileParser.h"
#include "ParserFixture.h"
#include "file/testing/WriteFault.h"
#include "registry/Registry.h"

namespace {

class Export : public ParserFixture {
protected:
    void SetUp() override
    {
        ParserFixture::SetUp();
        RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Varn\\Language");
        RegDeleteTree(HKEY_CURRENT_USER, "Control Panel\\International");
    }

    // Creates the key if needed and stores Locale Default. In the tests, 0 gives English output
    // and 1 uses the user's International values.
    static void setLocaleDefault(DWORD value)
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Varn\\Language"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDWORDValue("Locale Default", value), ERROR_SUCCESS);
    }
    static DWORD localeDefault()
    {
        CRegKey key;
        // 0xDEAD comes back when the key cannot be opened, so a test can tell an absent key from a
        // stored 0.
        DWORD value = 0xDEAD;
        if (key.Open(HKEY_LOCAL_MACHINE, "Software\\Varn\\Language", KEY_READ) == ERROR_SUCCESS)
            key.QueryDWORDValue("Locale Default", value);
        return value;
    }
    static void setInternational(const char *name, const char *value)
    {
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Control Panel\\International"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetStringValue(name, value), ERROR_SUCCESS);
    }

    // Two channels: 16-bit integers on channel 1, floats on channel 2.
    static LogBuilder twoChannels(bool header = true)
    {
        // The third field of each record adds that many ticks to the running block time. With the
        // header's 10 s tick, steps 1, 0, 1, 2 give 9:05:10, 9:05:10, 9:05:20 and 9:05:40.
        LogBuilder b;
        b.header = header;
        b.block(deviceSeconds(2005, 3, 14, 9, 5, 0),
                {{0, 1, 1, 12}, {1, 2, 0, 2.5}, {0, 1, 1, -7}, {1, 2, 2, -0.75}});
        return b;
    }

    std::string csv(HRESULT expected = S_OK)
    {
        // The file is read even when a failure is expected, so the test sees whatever is left at
        // the path.
        EXPECT_EQ(engine->SaveToCSVFormat(dir + "/out.csv"), expected);
        return telvane::test::readFile(dir + "/out.csv");
    }
    std::string xml(HRESULT expected = S_OK)
    {
        EXPECT_EQ(engine->SaveToXmlFormat(dir + "/out.xml"), expected);
        return telvane::test::readFile(dir + "/out.xml");
    }
    void parse(const LogBuilder &b, HRESULT expected = S_OK)
    {
        // An ASSERT here ends only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        auto [open, parsed] = openAndParse(b.build());
        ASSERT_EQ(open, S_OK);
        ASSERT_EQ(parsed, expected);
    }
};

const char *const kPreamble = "Serial Number: 001A2B3C4D5E\r\n"
                              "Device ID: 258\r\n"
                              "Manufacture ID: 77\r\n";
// Each CSV value has nine decimals. Each row pairs a time with a value for every channel, in the
// order the channels first appear.
const char *const kTwoChannelRows =
    "Time,Channel 1,Time,Channel 2\r\n"
    "3/14/2005 9:05:10 AM, 12.000000000, 3/14/2005 9:05:10 AM, 2.500000000\r\n"
    "3/14/2005 9:05:20 AM, -7.000000000, 3/14/2005 9:05:40 AM, -0.750000000\r\n";
const char *const kXmlStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><!--  edited by qzv (Varn Company) --><Oxbeam>";
const char *const kXmlHeader = "    <SerialNumber id=\"001A2B3C4D5E\"/>    <DeviceID id=\"258\"/>"
                               "\t<Manufacture id=\"77\"/>";
// Channel 1's values print as integers and channel 2's with nine decimals, following the first
// field of their records, 0 and 1.
const char *const kXmlTwoChannels =
    "    <Channel id=\"1\" ptcount=\"2\">"
    "    <DataPoint time=\"3/14/2005 9:05:10 AM\" data=\"12\"/>"
    "    <DataPoint time=\"3/14/2005 9:05:20 AM\" data=\"-7\"/>"
    "    </Channel>"
    "    <Channel id=\"2\" ptcount=\"2\">"
    "    <DataPoint time=\"3/14/2005 9:05:10 AM\" data=\"2.500000000\"/>"
    "    <DataPoint time=\"3/14/2005 9:05:40 AM\" data=\"-0.750000000\"/>"
    "    </Channel>";

TEST_F(Export, BeforeAnyParseNothingIsWritten)
{
    EXPECT_EQ(engine->SaveToCSVFormat(dir + "/out.csv"), VFP_E_NOT_PARSED);
    EXPECT_EQ(engine->SaveToXmlFormat(dir + "/out.xml"), VFP_E_NOT_PARSED);
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.xml"));
}

TEST_F(Export, WithHeaderInEnglish)
{
    ASSERT_NO_FATAL_FAILURE(parse(twoChannels()));
    EXPECT_EQ(csv(), std::string(kPreamble) + kTwoChannelRows);
    EXPECT_EQ(xml(), std::string(kXmlStart) + kXmlHeader + kXmlTwoChannels + "</Oxbeam>");
    EXPECT_EQ(localeDefault(), 0u) << "the first export creates the value";
}

TEST_F(Export, TwoChannelsOfEachRecordType)
{
    LogBuilder b;
    b.header = false;
    // Channels appear in the order 4, 3, 2, 1. The CSV heads them that way, while the XML numbers
    // them 1 to 4 in that same order, so id 1 holds channel 4. A step of 6 ticks turns 23:59:00
    // into midnight of the new year, and -1e-10 prints as 0.000000000 with no sign.
    b.block(deviceSeconds(2010, 12, 31, 23, 59, 0), {{1, 4, 0, 0.125},
                                                     {0, 3, 0, 32767},
                                                     {1, 2, 0, -1e-10},
                                                     {0, 1, 0, -32768},
                                                     {1, 4, 6, 1024.5},
                                                     {0, 1, 0, 0}});
    ASSERT_NO_FATAL_FAILURE(parse(b));
    EXPECT_EQ(csv(),
              "Time,Channel 4,Time,Channel 3,Time,Channel 2,Time,Channel 1\r\n"
              "12/31/2010 11:59:00 PM, 0.125000000, 12/31/2010 11:59:00 PM, 32767.000000000, "
              "12/31/2010 11:59:00 PM, 0.000000000, 12/31/2010 11:59:00 PM, -32768.000000000\r\n"
              "1/1/2011 12:00:00 AM, 1024.500000000, , , , , 1/1/2011 12:00:00 AM, "
              "0.000000000\r\n");
    EXPECT_EQ(xml(), std::string(kXmlStart) +
                         "    <Channel id=\"1\" ptcount=\"2\">"
                         "    <DataPoint time=\"12/31/2010 11:59:00 PM\" data=\"0.125000000\"/>"
                         "    <DataPoint time=\"1/1/2011 12:00:00 AM\" data=\"1024.500000000\"/>"
                         "    </Channel>"
                         "    <Channel id=\"2\" ptcount=\"1\">"
                         "    <DataPoint time=\"12/31/2010 11:59:00 PM\" data=\"32767\"/>"
                         "    </Channel>"
                         "    <Channel id=\"3\" ptcount=\"1\">"
                         "    <DataPoint time=\"12/31/2010 11:59:00 PM\" data=\"0.000000000\"/>"
                         "    </Channel>"
                         "    <Channel id=\"4\" ptcount=\"2\">"
                         "    <DataPoint time=\"12/31/2010 11:59:00 PM\" data=\"-32768\"/>"
                         "    <DataPoint time=\"1/1/2011 12:00:00 AM\" data=\"0\"/>"
                         "    </Channel>"
                         "</Oxbeam>");
}

TEST_F(Export, WithoutHeader)
{
    ASSERT_NO_FATAL_FAILURE(parse(twoChannels(false)));
    EXPECT_EQ(csv(), kTwoChannelRows);
    EXPECT_EQ(xml(), std::string(kXmlStart) + kXmlTwoChannels + "</Oxbeam>");
}

TEST_F(Export, BadBlockGivesTheBannerAndTheWarningCode)
{
    LogBuilder b = twoChannels();
    // The last argument marks the block bad. Its record is left out, the CSV gains a banner after
    // the preamble, the XML gets none, and both return VFP_S_SUSPICIOUS.
    b.block(deviceSeconds(2005, 3, 14, 10, 0, 0), {{0, 1, 1, 99}}, true);
    ASSERT_NO_FATAL_FAILURE(parse(b));
    EXPECT_EQ(csv(VFP_S_SUSPICIOUS), std::string(kPreamble) +
                                         "*******ERROR(S) FOUND, CHECK THE LOGGER - ******\r\n" +
                                         kTwoChannelRows);
    EXPECT_EQ(xml(VFP_S_SUSPICIOUS),
              std::string(kXmlStart) + kXmlHeader + kXmlTwoChannels + "</Oxbeam>");
}

TEST_F(Export, ShortChannelsLeaveEmptyFields)
{
    LogBuilder b;
    b.header = false;
    // Channel 2 has three points and channel 1 only one, so the last two rows carry an empty ", "
    // pair in channel 1's place.
    b.block(deviceSeconds(2005, 3, 14, 12, 0, 0),
            {{0, 2, 0, 1}, {0, 1, 0, 5}, {0, 2, 0, 2}, {0, 2, 0, 3}});
    ASSERT_NO_FATAL_FAILURE(parse(b));
    EXPECT_EQ(csv(), "Time,Channel 2,Time,Channel 1\r\n"
                     "3/14/2005 12:00:00 PM, 1.000000000, 3/14/2005 12:00:00 PM, 5.000000000\r\n"
                     "3/14/2005 12:00:00 PM, 2.000000000, , \r\n"
                     "3/14/2005 12:00:00 PM, 3.000000000, , \r\n");
}

TEST_F(Export, ManyRowsReadAsIfWrittenAtOnce)
{
    LogBuilder b;
    // A 1 s tick with a step of 1 per record puts point r at 23:50:00 + (r + 1) s.
    b.tickTime = 1;
    std::vector<LogRecord> records;
    for (int r = 0; r < 1200; ++r)
        records.push_back({0, 1, 1, double(r - 600)});
    b.block(deviceSeconds(2005, 3, 14, 23, 50, 0), records);
    ASSERT_NO_FATAL_FAILURE(parse(b));

    std::string expectedCsv = std::string(kPreamble) + "Time,Channel 1\r\n";
    std::string expectedXml =
        std::string(kXmlStart) + kXmlHeader + "    <Channel id=\"1\" ptcount=\"1200\">";
    for (int r = 0; r < 1200; ++r) {
        // For r = 599, s = 85800 + 600 = 86400, which gives day 15, second 0, and so 12:00:00 AM.
        int s = 23 * 3600 + 50 * 60 + r + 1;
        int day = 14 + s / 86400;
        s %= 86400;
        int h = s / 3600;
        char time[40];
        std::snprintf(time, sizeof time, "3/%d/2005 %d:%02d:%02d %s", day,
                      h % 12 == 0 ? 12 : h % 12, s / 60 % 60, s % 60, h < 12 ? "AM" : "PM");
        expectedCsv += std::string(time) + ", " + std::to_string(r - 600) + ".000000000\r\n";
        expectedXml += std::string("    <DataPoint time=\"") + time + "\" data=\"" +
                       std::to_string(r - 600) + "\"/>";
    }
    expectedXml += "    </Channel></Oxbeam>";
    EXPECT_EQ(csv(), expectedCsv);
    EXPECT_EQ(xml(), expectedXml);
}

TEST_F(Export, WinterAndSummerZones)
{
    // In both winter and summer time, each time comes back as the wall-clock time passed to
    // deviceSeconds plus one 10 s tick.
    setZone("CET-1CEST,M3.5.0,M10.5.0/3");
    LogBuilder b;
    b.header = false;
    b.block(deviceSeconds(2005, 1, 15, 8, 0, 0), {{0, 1, 1, 1}});
    b.block(deviceSeconds(2005, 7, 1, 12, 0, 0), {{0, 1, 1, 2}});
    ASSERT_NO_FATAL_FAILURE(parse(b));
    EXPECT_EQ(csv(), "Time,Channel 1\r\n"
                     "1/15/2005 8:00:10 AM, 1.000000000\r\n"
                     "7/1/2005 12:00:10 PM, 2.000000000\r\n");
}

TEST_F(Export, TimesAcrossChangesOfTheClock)
{
    // Points a minute apart over two days around a change, in zones that change on the hour,
    // on the half hour and by half an hour, and one with a leap second; every time reads as
    // the zone itself gives it.
    const struct {
        const char *zone;
        std::uint32_t from;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", deviceSeconds(2005, 3, 26)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", deviceSeconds(2005, 10, 29)},
        {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", deviceSeconds(2005, 4, 2)},
        {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", deviceSeconds(2005, 10, 1)},
        {"NST3:30NDT,M4.1.0/0:01,M10.5.0/0:01", deviceSeconds(2005, 10, 29)},
        {"IST-5:30", deviceSeconds(2005, 6, 1)},
        {"right/UTC", deviceSeconds(2005, 12, 31)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        setZone(c.zone);
        LogBuilder b;
        b.header = false; // the tick time is 10 s
        // 2 × 24 × 60 records, each stepping 6 ticks of 10 s, give one point a minute for two
        // days.
        b.block(c.from, std::vector<LogRecord>(2 * 24 * 60, LogRecord{0, 1, 6, 1}));
        ASSERT_NO_FATAL_FAILURE(parse(b));
        std::string expected = "Time,Channel 1\r\n";
        // The expected text is built from the engine's own parsed times, so this checks how each
        // time is written in the zone, not how it was derived.
        const ChannelSlot &slot = engine->Slot(0);
        for (std::size_t i = 0; i < slot.times.size(); ++i) {
            std::time_t t = static_cast<std::time_t>(slot.times[i]);
            std::tm tm{};
            localtime_r(&t, &tm);
            char line[64];
            // localtime_r can report second 60 during a leap second; the export is expected to
            // show it as 59.
            std::snprintf(line, sizeof line, "%d/%d/%d %d:%02d:%02d %s, 1.000000000\r\n",
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                          tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, tm.tm_min,
                          std::min(tm.tm_sec, 59), tm.tm_hour < 12 ? "AM" : "PM");
            expected += line;
        }
        EXPECT_EQ(csv(), expected);
    }
}

TEST_F(Export, UserLocaleFromTheStore)
{
    setLocaleDefault(1);
    // With Locale Default 1, the user's list separator, decimal mark and negative format 3 apply.
    // The CSV then uses ";" between fields, "12,000000000", and a trailing minus as in
    // "7,000000000-".
    setInternational("sList", ";");
    setInternational("sDecimal", ",");
    setInternational("iNegNumber", "3");
    ASSERT_NO_FATAL_FAILURE(parse(twoChannels()));
    EXPECT_EQ(csv(),
              std::string(kPreamble) +
                  "Time;Channel 1;Time;Channel 2\r\n"
                  "3/14/2005 9:05:10 AM; 12,000000000; 3/14/2005 9:05:10 AM; 2,500000000\r\n"
                  "3/14/2005 9:05:20 AM; 7,000000000-; 3/14/2005 9:05:40 AM; 0,750000000-\r\n");
    EXPECT_EQ(localeDefault(), 1u);
    // After 5 is stored, an export puts the stored value back to 1. The XML uses the comma for
    // floats but writes the integer channel as "-7".
    setLocaleDefault(5);
    std::string x = xml();
    EXPECT_NE(x.find("data=\"2,500000000\""), std::string::npos);
    EXPECT_NE(x.find("data=\"-7\""), std::string::npos);
    EXPECT_EQ(localeDefault(), 1u);

    // Back to English: the user's values are not used.
    setLocaleDefault(0);
    // With 0 stored, the user's values are ignored and the output is English again.
    EXPECT_EQ(csv(), std::string(kPreamble) + kTwoChannelRows);
    EXPECT_EQ(localeDefault(), 0u);
}

TEST_F(Export, LocaleTextsAreEscapedInXmlOnly)
{
    setLocaleDefault(1);
    // The time format puts the AM designator in quotes, and the designator contains XML-special
    // characters. The CSV writes them raw; the XML escapes the quotes, <, & and >.
    setInternational("sTimeFormat", "h:mm \"tt\"");
    setInternational("s1159", "<a&m>");
    LogBuilder b;
    b.header = false;
    b.block(deviceSeconds(2005, 3, 14, 9, 5, 0), {{0, 1, 0, 4}});
    ASSERT_NO_FATAL_FAILURE(parse(b));
    EXPECT_EQ(csv(), "Time,Channel 1\r\n3/14/2005 9:05 \"<a&m>\", 4.000000000\r\n");
    EXPECT_NE(xml().find("time=\"3/14/2005 9:05 &quot;&lt;a&amp;m&gt;&quot;\" data=\"4\""),
              std::string::npos);
}

TEST_F(Export, NoChannels)
{
    LogBuilder b;
    b.block(deviceSeconds(2005, 3, 14), {});
    ASSERT_NO_FATAL_FAILURE(parse(b));
    // With no channels, the CSV holds the preamble and an empty header line, and the XML only the
    // header.
    EXPECT_EQ(engine->ChannelCount(), 0);
    EXPECT_EQ(csv(), std::string(kPreamble) + "\r\n");
    EXPECT_EQ(xml(), std::string(kXmlStart) + kXmlHeader + "</Oxbeam>");
}

TEST_F(Export, ValuesThatCannotBeFormatted)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A raw vector built by hand: nine leading words, then for each channel two words followed by
    // its points. Each point is four 16-bit words of time and four of the value's bits, lowest
    // first. The first of the two words, 5 and later 3, equals the number of points that follow.
    std::vector<USHORT> v = {7, 0, 0, 0, 0, 0, 0, 10, 2};
    auto point = [&v](LONGLONG t, double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<USHORT>(std::uint64_t(t) >> (16 * i)));
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<USHORT>(bits >> (16 * i)));
    };
    const LONGLONG t = 1110791107; // 3/14/2005 9:05:07 UTC
    v.push_back(5);
    v.push_back(0);
    // On integer channel 1, NaN and infinity leave the field empty, ±1e6 become 32767 and -32768,
    // and -3.9 becomes -3. On channel 2, NaN and 1e300 leave it empty while 1e50 prints in full.
    for (double x : {nan, inf, 1e6, -1e6, -3.9})
        point(t, x);
    v.push_back(3);
    v.push_back(1);
    for (double x : {nan, 1e300, 1e50})
        point(t, x);
    // The claimed count equals the vector's length.
    ASSERT_EQ(engine->PutRawBinaryData(v.data(), ULONG(v.size()), ULONG(v.size())), S_OK);
    EXPECT_EQ(csv(), "Time,Channel 1,Time,Channel 2\r\n"
                     "3/14/2005 9:05:07 AM, , 3/14/2005 9:05:07 AM, \r\n"
                     "3/14/2005 9:05:07 AM, , 3/14/2005 9:05:07 AM, \r\n"
                     "3/14/2005 9:05:07 AM, 32767.000000000, 3/14/2005 9:05:07 AM, "
                     "100000000000000007629769841091887003294964970946560.000000000\r\n"
                     "3/14/2005 9:05:07 AM, -32768.000000000, , \r\n"
                     "3/14/2005 9:05:07 AM, -3.000000000, , \r\n");
    std::string x = xml();
    EXPECT_NE(x.find("<Channel id=\"1\" ptcount=\"5\">    <DataPoint time=\"3/14/2005 9:05:07 AM\" "
                     "data=\"\"/>    <DataPoint time=\"3/14/2005 9:05:07 AM\" data=\"\"/>    "
                     "<DataPoint time=\"3/14/2005 9:05:07 AM\" data=\"32767\"/>"),
              std::string::npos)
        << x;
}

TEST_F(Export, DestinationProblems)
{
    ASSERT_NO_FATAL_FAILURE(parse(twoChannels()));
    // A folder carrying the output's name cannot be replaced by a file.
    std::filesystem::create_directories(dir + "/folder.csv");
    struct Case {
        std::string path;
        HRESULT hr;
    } cases[] = {
        {"", VFP_E_PATH_BLANK},
        {dir + "/a|b.csv", VFP_E_PATH_CHARS},
        {dir + "/out*.csv", VFP_E_NAME_CHARS},
        {dir + "/none/out.csv", VFP_E_BAD_PATH},
        {dir + "/folder.csv", VFP_E_ACCESS_DENIED},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(engine->SaveToCSVFormat(c.path), c.hr) << c.path;
        EXPECT_EQ(engine->SaveToXmlFormat(c.path), c.hr) << c.path;
    }
    // Failed opens are also logged with this prefix and text.
    EXPECT_TRUE(fake->logged({"***Error*** ", "File could not be opened."}));
    // /dev/full can be opened but fails every write, which must come back as VFP_E_WRITE.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(engine->SaveToCSVFormat("/dev/full"), VFP_E_WRITE);
        EXPECT_EQ(engine->SaveToXmlFormat("/dev/full"), VFP_E_WRITE);
    }
}

TEST_F(Export, AFileInAFolderThatMayNotBeWrittenIsRefusedForItsFolder)
{
    ASSERT_NO_FATAL_FAILURE(parse(twoChannels()));
    const std::string folder = telvane::test::makeTempDir("lockedfolder");
    telvane::test::writeFile(folder + "/out.csv", "keep");
    ASSERT_EQ(0, ::chmod((folder + "/out.csv").c_str(), 0666));
    // The other user reaches the folder and may write the file, not the folder.
    ASSERT_EQ(0, ::chmod(telvane::test::testDir().c_str(), 0711));
    ASSERT_EQ(0, ::chmod(folder.c_str(), ::geteuid() == 0 ? 0755 : 0555));
    // The save runs as another user, with the result reduced to 1 for VFP_E_DIRECTORY, 2 for
    // VFP_E_ACCESS_DENIED and 3 otherwise. Even the writable out.csv is refused, because its
    // folder may not be written.
    auto saved = [&](const std::string &name) {
        return telvane::test::runAsAnotherUser([&] {
            const HRESULT hr = engine->SaveToCSVFormat(folder + "/" + name);
            return hr == VFP_E_DIRECTORY ? 1 : hr == VFP_E_ACCESS_DENIED ? 2 : 3;
        });
    };
    const int existing = saved("out.csv");
    const int fresh = saved("new.csv");
    ::chmod(folder.c_str(), 0755);
    ::chmod(telvane::test::testDir().c_str(), 0700);
    EXPECT_EQ(existing, 1);
    EXPECT_EQ(fresh, 2);
    EXPECT_EQ(telvane::test::readFile(folder + "/out.csv"), "keep");
}

TEST_F(Export, AFailedExportKeepsTheOldFileWholeAndLeavesNothingNew)
{
    ASSERT_NO_FATAL_FAILURE(parse(twoChannels()));
    using Save = HRESULT (CLogFileParser::*)(const std::string &);
    const struct {
        const char *what;
        Save save;
    } exports[] = {{"csv", &CLogFileParser::SaveToCSVFormat},
                   {"xml", &CLogFileParser::SaveToXmlFormat}};
    const std::string old(5000, 'o');
    for (const auto &e : exports) {
        // The disk fills up before the first byte, inside the text, and at its end.
        for (std::size_t room : {std::size_t(0), std::size_t(40), std::size_t(150)}) {
            SCOPED_TRACE(std::string(e.what) + " with room " + std::to_string(room));
            const std::string folder =
                telvane::test::makeTempDir("full-" + std::string(e.what) + std::to_string(room));
            telvane::test::writeFile(folder + "/old.out", old);
            telvane::file::testing::WriteFault full(room);
            // Calls the chosen member function on the object engine points to.
            EXPECT_EQ((*engine.*e.save)(folder + "/old.out"), VFP_E_WRITE);
            EXPECT_EQ((*engine.*e.save)(folder + "/new.out"), VFP_E_WRITE);
            EXPECT_GT(full.Failures(), 0u);
            // Neither the replaced file nor the new name may show a partial write, and no
            // temporary file may remain in the folder.
            EXPECT_EQ(telvane::test::readFile(folder + "/old.out"), old);
            std::vector<std::string> names;
            for (const auto &f : std::filesystem::directory_iterator(folder))
                names.push_back(f.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"old.out"});
        }
    }
}

TEST_F(Export, ALinkAtTheDestinationIsReplacedNotFollowed)
{
    ASSERT_NO_FATAL_FAILURE(parse(twoChannels()));
    const std::string victim = dir + "/private.txt";
    telvane::test::writeFile(victim, "the user's own");
    // out.csv links to an existing file and out.xml to one that does not exist. Each export must
    // put a plain file where the link was, leave the target's text alone and create no target.
    std::filesystem::create_symlink(victim, dir + "/out.csv");
    std::filesystem::create_symlink(dir + "/not-yet.txt", dir + "/out.xml");
    EXPECT_EQ(csv(), std::string(kPreamble) + kTwoChannelRows);
    EXPECT_EQ(xml(), std::string(kXmlStart) + kXmlHeader + kXmlTwoChannels + "</Oxbeam>");
    EXPECT_FALSE(std::filesystem::is_symlink(dir + "/out.csv"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir + "/out.xml"));
    EXPECT_EQ(telvane::test::readFile(victim), "the user's own");
    EXPECT_FALSE(std::filesystem::exists(dir + "/not-yet.txt"));
}

} // namespace
