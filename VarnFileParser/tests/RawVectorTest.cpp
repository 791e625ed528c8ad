/*
 * Checks the raw word vector a parser produces and accepts. It covers the layout for a known
 * two-channel log and a round trip into a second parser that must give the same header, vector and
 * CSV. It also covers rejection of malformed vectors without any change to the parser, a vector
 * with no header, and a channel too long for the vector. vectorOf and csvOf take snapshots that
 * the tests compare before and after each call.
 */
#include "IVarnFileParser.h"
#include "ParserFixture.h"

namespace {

using Words = std::vector<USHORT>;

class RawVector : public ParserFixture {
protected:
    // Header serial 001A2B3C4D5E, channels 1 and 2 with three float points each.
    static LogBuilder example()
    {
        LogBuilder b;
        b.block(deviceSeconds(2005, 3, 14, 9, 5, 0), {{1, 1, 1, 1.5},
                                                      {1, 2, 0, -2.25},
                                                      {1, 1, 1, 3},
                                                      {1, 2, 0, 4},
                                                      {1, 1, 1, 5.5},
                                                      {1, 2, 0, 6}});
        return b;
    }
    Words vectorOf(CLogFileParser &e)
    {
        Words w;
        EXPECT_EQ(e.GetRawBinaryData(w), S_OK);
        return w;
    }
    std::string csvOf(CLogFileParser &e, const std::string &name)
    {
        EXPECT_TRUE(SUCCEEDED(e.SaveToCSVFormat(dir + "/" + name)));
        return telvane::test::readFile(dir + "/" + name);
    }
};

TEST_F(RawVector, ExampleLayoutAndRoundTrip)
{
    auto [open, parse] = openAndParse(example().build());
    ASSERT_EQ(parse, S_OK);
    Words w = vectorOf(*engine);
    // The size is 9 header words, then for each channel 2 words plus 8 per point (4 for the time,
    // 4 for the value): 9 + 2 × (2 + 3 × 8) = 61.
    ASSERT_EQ(w.size(), 61u);
    // Words 2 to 4 hold the serial 001A2B3C4D5E as byte pairs, low byte first (00 1A gives
    // 0x1A00). Word 8 is the channel count, and words 9 and 10 are the first channel's point count
    // and data type.
    EXPECT_EQ(Words(w.begin(), w.begin() + 11),
              (Words{7, 1, 0x1A00, 0x3C2B, 0x5E4D, 258, 77, 10, 2, 3, 1}));
    // The first point: its time, then its value as a double, least significant word first.
    LONGLONG t = engine->Slot(0).times[0];
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w[11 + i], USHORT(std::uint64_t(t) >> (16 * i)));
    // 1.5 as an IEEE double is 0x3FF8000000000000, so only the top of its four words is nonzero.
    EXPECT_EQ(Words(w.begin() + 15, w.begin() + 19), (Words{0, 0, 0, 0x3FF8}));
    // The second channel's two-word head starts after 11 + 3 × 8 = 35 words.
    EXPECT_EQ(w[35], 3);
    EXPECT_EQ(w[36], 1);

    CLogFileParser copy;
    // The second argument is the word count the caller claims and the third is how many words the
    // buffer holds. The failing cases show that a length below the count is refused.
    ASSERT_EQ(copy.PutRawBinaryData(w.data(), ULONG(w.size()), ULONG(w.size())), S_OK);
    EXPECT_TRUE(copy.Parsed());
    std::string serial;
    USHORT device = 0, manuf = 0, tick = 0;
    ASSERT_EQ(copy.GetLogHeaderData(&serial, &device, &manuf, &tick), S_OK);
    EXPECT_EQ(serial, "001A2B3C4D5E");
    EXPECT_EQ(device, 258);
    EXPECT_EQ(manuf, 77);
    EXPECT_EQ(tick, 10);
    EXPECT_EQ(vectorOf(copy), w);
    // Equal CSV output shows the copy holds the same times and values, not only the same words.
    EXPECT_EQ(csvOf(copy, "copy.csv"), csvOf(*engine, "original.csv"));
}

TEST_F(RawVector, EveryFailureLeavesTheParserAsItWas)
{
    auto [open, parse] = openAndParse(example().build());
    ASSERT_EQ(parse, S_OK);
    const Words good = vectorOf(*engine);
    const std::string csv = csvOf(*engine, "before.csv");

    auto with = [&good](auto change) {
        Words w = good;
        change(w);
        return w;
    };
    // "eight words" is one short of the nine-word headerless vector that a later test shows is
    // accepted. A claimed third channel, or a point count of 4 at word 35, would need words past
    // the 61 given.
    struct Case {
        const char *what;
        Words words;
        ULONG count;
        ULONG length;
    } cases[] = {
        {"count 0", good, 0, ULONG(good.size())},
        {"format code 6", with([](Words &w) { w[0] = 6; }), 61, 61},
        {"eight words", Words(good.begin(), good.begin() + 8), 8, 8},
        {"17 channels", with([](Words &w) { w[8] = 17; }), 61, 61},
        {"points past the end", with([](Words &w) { w[35] = 4; }), 61, 61},
        {"vector shorter than the count", good, 61, 60},
        {"data type 2", with([](Words &w) { w[10] = 2; }), 61, 61},
        {"a third channel claimed", with([](Words &w) { w[8] = 3; }), 61, 61},
    };
    for (const auto &c : cases) {
        // Each case must fail with VFP_E_BAD_DATA and leave the vector and the CSV exactly as
        // before, so nothing may change until the whole vector is accepted.
        EXPECT_EQ(engine->PutRawBinaryData(c.words.data(), c.count, c.length), VFP_E_BAD_DATA)
            << c.what;
        EXPECT_EQ(vectorOf(*engine), good) << c.what;
        EXPECT_EQ(csvOf(*engine, "after.csv"), csv) << c.what;
    }
    // A null buffer fails the same way and writes the error line to the fake log.
    EXPECT_EQ(engine->PutRawBinaryData(nullptr, 61, 61), VFP_E_BAD_DATA);
    EXPECT_TRUE(
        fake->logged({"***Error*** ", "Cannot proceed. The Binary vector is badly formatted."}));

    // After a rejected vector, a parser that never parsed stays unparsed with no channels.
    CLogFileParser fresh;
    Words bad = with([](Words &w) { w[35] = 4; });
    EXPECT_EQ(fresh.PutRawBinaryData(bad.data(), 61, 61), VFP_E_BAD_DATA);
    EXPECT_FALSE(fresh.Parsed());
    EXPECT_EQ(fresh.ChannelCount(), 0);
}

TEST_F(RawVector, VectorWithoutHeaderKeepsTheHeaderFields)
{
    auto [open, parse] = openAndParse(example().build());
    ASSERT_EQ(parse, S_OK);
    // Nine words: format 7, header flag 0, three serial words, the two words 9 and 9, tick 4 and
    // no channels.
    Words w = {7, 0, 0x1111, 0x2222, 0x3333, 9, 9, 4, 0};
    ASSERT_EQ(engine->PutRawBinaryData(w.data(), 9, 9), S_OK);
    EXPECT_FALSE(engine->HasHeader());
    EXPECT_EQ(engine->TickTime(), 4);
    EXPECT_EQ(engine->ChannelCount(), 0);
    // The old serial survives in SerialNumber. Yet GetLogHeaderData refuses, and the vector
    // written back has zeros where the serial and the two words after it were.
    EXPECT_EQ(engine->SerialNumber(), "001A2B3C4D5E");
    std::string serial;
    USHORT a, b, c;
    EXPECT_EQ(engine->GetLogHeaderData(&serial, &a, &b, &c), VFP_E_NO_HEADER);
    EXPECT_EQ(vectorOf(*engine), (Words{7, 0, 0, 0, 0, 0, 0, 4, 0}));
}

TEST_F(RawVector, LongChannelsAreNotCut)
{
    LogBuilder b;
    b.header = false;
    // 65536 points is one more than a USHORT count word can hold. So the vector must be refused,
    // while XML, which writes the count as text, keeps every point.
    b.block(deviceSeconds(2005, 3, 14), std::vector<LogRecord>(65536, LogRecord{0, 1, 0, 3}));
    auto [open, parse] = openAndParse(b.build());
    ASSERT_EQ(parse, S_OK);
    ASSERT_EQ(engine->Slot(0).times.size(), 65536u);
    Words w;
    EXPECT_EQ(engine->GetRawBinaryData(w), VFP_E_BAD_DATA);
    ASSERT_EQ(engine->SaveToXmlFormat(dir + "/long.xml"), S_OK);
    std::string xml = telvane::test::readFile(dir + "/long.xml");
    EXPECT_NE(xml.find("<Channel id=\"1\" ptcount=\"65536\">"), std::string::npos);
    std::size_t points = 0;
    // Counts occurrences by restarting each search one character past the previous match.
    for (auto at = xml.find("<DataPoint"); at != std::string::npos;
         at = xml.find("<DataPoint", at + 1))
        ++points;
    EXPECT_EQ(points, 65536u);
}

} // namespace
