// The devices of a line answering hand-built frames, without a pty in between.

#include "SimLine.h"
#include "SimTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace telvane::sim {
namespace {

using test::hex;
using test::text;

// Each test case gets its own SimLine and its own clock. Time is passed to receive and poll by
// hand, so it never runs on its own.
class SimLineTest : public ::testing::Test {
protected:
    void SetUp() override { init(test::twoDeviceLine()); }
    // Replaces the line with a new one, dropping its tables, log and faults. The ASSERT only
    // leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE or check HasFatalFailure.
    void init(const SimConfig &config)
    {
        line = std::make_unique<SimLine>();
        std::string error;
        ASSERT_TRUE(line->init(config, error)) << error;
    }
    // Sends one frame and returns the single reply (empty when none).
    std::vector<std::uint8_t> ask(const std::vector<std::uint8_t> &frame)
    {
        // Moving the clock a second ahead before each frame puts silence in front of it. This lets
        // an RTU frame start cleanly after an earlier bad or short one.
        now += std::chrono::seconds(1);
        auto out = line->receive(frame, now);
        if (out.empty())
            return {};
        EXPECT_EQ(out.size(), 1u);
        return out.front().bytes;
    }
    // Precondition: the log holds at least one record.
    RequestRecord last() const { return line->log().records().back(); }

    std::unique_ptr<SimLine> line;
    SteadyClock::time_point now = SteadyClock::now();
};

TEST_F(SimLineTest, AnswersHandBuiltRtuRequests)
{
    struct Case {
        const char *what;
        const char *request;
        const char *reply;
    } cases[] = {
        {"one holding register", "01 03 00 00 00 01 84 0A", "01 03 02 12 34 B5 33"},
        {"two holding registers", "01 03 00 00 00 02 C4 0B", "01 03 04 12 34 56 78 81 07"},
        {"input register", "01 04 00 00 00 01 31 CA", "01 04 02 00 42 39 01"},
        {"coils", "01 01 00 00 00 0A BC 0D", "01 01 02 05 00 BA AC"},
        {"identification", "01 11 C0 2C", "01 11 0C D5 FF 01 03 00 1C 00 D7 02 FF FF 0A 60 5E"},
        {"controller on 255", "FF 11 80 4C", "FF 11 0C D5 FF 01 03 00 1C 00 D7 02 FF FF 0A 1E 1E"},
        {"record above 9999", "01 14 07 06 00 05 27 10 00 02 BF 94",
         "01 14 06 05 06 20 21 22 23 EB 79"},
        {"large block", "01 41 00 05 00 00 4E 20 04 BA DD", "01 41 04 20 21 22 23 F7 A2"},
        {"write coil", "01 05 00 01 FF 00 DD FA", "01 05 00 01 FF 00 DD FA"},
        {"write coils", "01 0F 00 00 00 0A 02 FF 03 E4 C9", "01 0F 00 00 00 0A D5 CC"},
        {"write registers", "01 10 00 00 00 02 04 00 0A 00 0B 92 6A", "01 10 00 00 00 02 41 C8"},
        // refusals
        {"unknown function", "01 07 41 E2", "01 87 01 82 30"},
        {"register that does not exist", "01 03 00 63 00 01 74 14", "01 83 02 C0 F1"},
        {"count of zero", "01 03 00 00 00 00 45 CA", "01 83 03 01 31"},
        {"file that does not exist", "01 14 07 06 00 09 00 00 00 01 E4 E5", "01 94 02 CF 01"},
    };
    for (const Case &c : cases) {
        // A new line for each case keeps writes from earlier cases out of later replies.
        ASSERT_NO_FATAL_FAILURE(init(test::twoDeviceLine()));
        EXPECT_EQ(ask(hex(c.request)), hex(c.reply)) << c.what;
        // Refused requests also log check "ok": the frame was sound, and only the request was
        // turned down.
        EXPECT_EQ(last().check, "ok") << c.what;
    }
}

TEST_F(SimLineTest, WritesLandInTheTables)
{
    ask(hex("01 0F 00 00 00 0A 02 FF 03 E4 C9"));
    for (std::uint32_t coil = 1; coil <= 10; ++coil)
        EXPECT_EQ(line->value(1, coil), 1) << coil;
    ask(hex("01 10 00 00 00 02 04 00 0A 00 0B 92 6A"));
    EXPECT_EQ(line->value(1, 40001), 0x000A);
    EXPECT_EQ(line->value(1, 40002), 0x000B);
}

TEST_F(SimLineTest, OnlyTheAddressedUnitAnswers)
{
    // Unit 9 is not on the line. Its request is still logged, with its unit and the result
    // "ignored".
    EXPECT_TRUE(ask(hex("09 03 00 00 00 01 85 42")).empty());
    EXPECT_EQ(last().result, "ignored");
    EXPECT_EQ(last().unit, 9);

    // Broadcast: carried out by every device, answered by none.
    EXPECT_TRUE(ask(hex("00 06 00 00 00 07 C9 D9")).empty());
    EXPECT_EQ(last().result, "broadcast");
    // Both units' reads return the broadcast value, showing the write reached each device.
    EXPECT_EQ(ask(hex("01 03 00 00 00 01 84 0A")), hex("01 03 02 00 07 F9 86"));
    EXPECT_EQ(ask(hex("02 03 00 00 00 01 84 39")), hex("02 03 02 00 07 BD 86"));
}

TEST_F(SimLineTest, BadChecksumGetsNoReplyAndTheLineResyncs)
{
    // A wrong CRC, with the next frame glued to it in the same burst: the device cannot
    // trust where that next frame starts, so it waits for silence.
    auto burst = hex("01 03 00 00 00 01 84 0B 01 03 00 00 00 01 84 0A");
    // The second frame in the burst is thrown away without a record, so the log holds one entry,
    // not two.
    EXPECT_TRUE(line->receive(burst, now).empty());
    auto records = line->log().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].check, "bad-checksum");
    EXPECT_EQ(records[0].result, "none");
    // After the silence the next request is served.
    EXPECT_EQ(ask(hex("01 03 00 00 00 01 84 0A")), hex("01 03 02 12 34 B5 33"));
}

// An RTU frame ends once the bytes its function code needs have arrived, or when silence follows.
TEST_F(SimLineTest, FramesAreCutByLengthAndBySilence)
{
    // Two requests in one burst, the second split across reads.
    auto a = hex("01 03 00 00 00 01 84 0A 01 03 00 01");
    auto b = hex("00 01 D5 CA");
    auto out = line->receive(a, now);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, hex("01 03 02 12 34 B5 33"));
    // Only 1 ms passes, within the gap, so the four buffered bytes and these four make up one
    // frame.
    out = line->receive(b, now + std::chrono::milliseconds(1));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, hex("01 03 02 56 78 87 C6"));

    // A function code of unknown length is ended by silence, then refused.
    now += std::chrono::seconds(1);
    // The line cannot tell how long this function's frame is, so nothing is answered until poll
    // runs at the deadline.
    EXPECT_TRUE(line->receive(hex("01 44 00 13"), now).empty());
    ASSERT_TRUE(line->deadline());
    out = line->poll(*line->deadline());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, hex("01 C4 01 B3 00"));

    // A frame cut short is dropped at the silence.
    now += std::chrono::seconds(1);
    EXPECT_TRUE(line->receive(hex("01 03 00 00"), now).empty());
    // The short frame ends at the deadline with no reply and is logged as malformed.
    EXPECT_TRUE(line->poll(*line->deadline()).empty());
    EXPECT_EQ(last().check, "malformed");
}

TEST_F(SimLineTest, AnswersAsciiFrames)
{
    ASSERT_NO_FATAL_FAILURE(init(test::twoDeviceLine(Framing::Ascii)));
    EXPECT_EQ(ask(text(":010300000001FB\r\n")), text(":0103021234B4\r\n"));
    // Bytes before ':' are skipped.
    EXPECT_EQ(ask(text("noise:0111EE\r\n")), text(":01110CD5FF0103001C00D702FFFF0A0D\r\n"));
    // Frames split over reads.
    EXPECT_TRUE(ask(text(":0103000")).empty());
    // The two halves arrive a second apart, since ask moves the clock, yet they still form one
    // frame. Silence does not cut an ASCII frame here.
    EXPECT_EQ(ask(text("00001FB\r\n")), text(":0103021234B4\r\n"));

    struct Bad {
        const char *frame;
        const char *check;
    } bad[] = {{":010300000001fb\r\n", "malformed"}, // lower-case hex
               {":010300000001FC\r\n", "bad-checksum"},
               {":01030000001FB\r\n", "malformed"}, // odd digit count
               {":FB\r\n", "malformed"}};
    // Each bad ASCII frame gets no reply. Lower-case digits and an odd digit count are malformed,
    // while sound hex with the wrong LRC is a bad checksum.
    for (const Bad &b : bad) {
        EXPECT_TRUE(ask(text(b.frame)).empty()) << b.frame;
        EXPECT_EQ(last().check, b.check) << b.frame;
    }
}

TEST_F(SimLineTest, ReplyFaults)
{
    struct Case {
        const char *fault;
        const char *reply; // empty: none sent
        const char *result;
    } cases[] = {
        {"drop", "", "dropped"},
        {"corrupt", "01 03 02 12 34 B5 CC", "reply"},
        {"exception:6", "01 83 06 C1 32", "exception:6"},
        {"byte-count", "01 03 03 12 34 E4 F3", "reply"},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(init(test::twoDeviceLine()));
        std::string error;
        // A fault with no selector fires once.
        ASSERT_TRUE(line->injectFault(c.fault, error)) << error;
        EXPECT_EQ(ask(hex("01 03 00 00 00 01 84 0A")), hex(c.reply)) << c.fault;
        EXPECT_EQ(last().result, c.result) << c.fault;
        // The log names only the fault kind, without its parameter: "exception:6" is logged as
        // "exception".
        EXPECT_EQ(last().faults, std::string(c.fault).substr(0, std::string(c.fault).find(':')))
            << c.fault;
        // next:1 is spent: the following request is answered plainly.
        EXPECT_EQ(ask(hex("01 03 00 00 00 01 84 0A")), hex("01 03 02 12 34 B5 33")) << c.fault;
    }
}

TEST_F(SimLineTest, DroppedRequestIsStillCarriedOut)
{
    std::string error;
    ASSERT_TRUE(line->injectFault("drop", error));
    EXPECT_TRUE(ask(hex("01 10 00 00 00 02 04 00 0A 00 0B 92 6A")).empty());
    // The write lands even though its reply is dropped.
    EXPECT_EQ(line->value(1, 40001), 0x000A);
}

TEST_F(SimLineTest, FaultSelectors)
{
    std::string error;
    auto frame = hex("01 03 00 00 00 01 84 0A");
    // request:3 hits only the third frame of the log; next:2 with a unit filter only unit 1.
    ASSERT_TRUE(line->injectFault("drop=request:3", error));
    ASSERT_TRUE(line->injectFault("late:250=unit:1,next:2", error));
    now += std::chrono::seconds(1);
    // The request to unit 2 is outside late's unit:1 filter, so it goes out on time and uses up
    // none of late's two firings.
    EXPECT_TRUE(line->receive(hex("02 03 00 00 00 01 84 39"), now).front().delayMs == 0);
    auto out = line->receive(frame, now);
    EXPECT_EQ(out.front().delayMs, 250u);
    // The third logged request matches both faults. Dropped and late, it sends nothing, and the
    // log lists "drop,late" in that order.
    EXPECT_TRUE(line->receive(frame, now).empty());           // request 3: dropped, and late
    EXPECT_EQ(line->receive(frame, now).front().delayMs, 0u); // late spent after two
    EXPECT_EQ(line->log().records()[2].faults, "drop,late");

    // fc:17 matches function 0x11. always keeps it firing on every match, while other functions
    // are answered as usual.
    ASSERT_TRUE(line->injectFault("exception:4=fc:17,always", error));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(hex("01 11 C0 2C")), hex("01 91 04 4C 53"));
    EXPECT_EQ(ask(frame), hex("01 03 02 12 34 B5 33"));
    // clearFaults removes every fault, including ones marked always.
    line->clearFaults();
    EXPECT_EQ(ask(hex("01 11 C0 2C")).size(), 17u);

    // addr: only requests for that data address.
    ASSERT_TRUE(line->injectFault("exception:2=addr:1,always", error));
    // addr:1 matches only requests for data address 1, so the read at address 0 below is answered
    // plainly.
    EXPECT_EQ(ask(hex("01 03 00 01 00 01 D5 CA")), hex("01 83 02 C0 F1"));
    EXPECT_EQ(ask(frame), hex("01 03 02 12 34 B5 33"));
    line->clearFaults();
}

// The random mode: each kind fires about as often as asked, the same seed gives the same
// faults, and a late fault is as late as its delay.
TEST_F(SimLineTest, RandomFaultsFollowTheirSeed)
{
    // Each run starts a new line and sends 2000 identical requests a second apart. It records the
    // fault list of each, so runs can be compared draw by draw.
    auto run = [&](const char *fault) {
        init(test::twoDeviceLine());
        // init's ASSERT only returns from init, so the lambda checks for a fatal failure itself.
        if (HasFatalFailure())
            return std::vector<std::string>{};
        std::string error;
        EXPECT_TRUE(line->injectFault(fault, error)) << error;
        std::vector<std::string> seen;
        for (int i = 0; i < 2000; ++i) {
            now += std::chrono::seconds(1);
            auto out = line->receive(hex("01 03 00 00 00 01 84 0A"), now);
            if (!out.empty() && out.front().delayMs) {
                EXPECT_EQ(out.front().delayMs, 300u);
            }
            seen.push_back(line->log().records().back().faults);
        }
        return seen;
    };
    std::vector<std::string> a = run("random:5=seed:7,delay:300");
    // The same seed gives the same list, with spaces around '=' and ',' allowed.
    EXPECT_EQ(a, run("random:5 = seed:7, delay:300"));
    EXPECT_NE(a, run("random:5=seed:8,delay:300"));
    for (const char *kind : {"drop", "corrupt", "late", "byte-count"}) {
        long n = std::count_if(a.begin(), a.end(), [&](const std::string &f) {
            return ("," + f + ",").find("," + std::string(kind) + ",") != std::string::npos;
        });
        // At 5 % of 2000 requests each kind should fire about 100 times, and the bounds 50 and 160
        // leave room for chance.
        EXPECT_GT(n, 50) << kind; // 5 % of 2000 is 100
        EXPECT_LT(n, 160) << kind;
    }
    // Limited to late replies: the late ones of the same draws, and nothing else.
    std::vector<std::string> late = run("random:5=seed:7,delay:300,only:late");
    ASSERT_EQ(a.size(), late.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool wasLate = ("," + a[i] + ",").find(",late,") != std::string::npos;
        EXPECT_EQ(wasLate ? "late" : "-", late[i]) << i;
    }
    // Requests a device does not answer draw nothing.
    ASSERT_NO_FATAL_FAILURE(init(test::twoDeviceLine()));
    std::string error;
    // Even at 100 %, the unit:2 filter leaves a unit 1 request untouched.
    ASSERT_TRUE(line->injectFault("random:100=unit:2", error)) << error;
    EXPECT_EQ(ask(hex("01 03 00 00 00 01 84 0A")), hex("01 03 02 12 34 B5 33"));
}

TEST(SimFaultTextTest, RefusesWhatItCannotRead)
{
    const char *bad[] = {
        "explode",         "late",        "exception",      "exception:0",
        "drop:3",          "drop=next:0", "drop=sometimes", "corrupt=fc:200",
        "late:abc",        "random",      "random:0",       "random:101",
        "random:1=next:2", "drop=seed:4", "late:5=delay:9", "random:1=only:exception",
        "drop=only:late"};
    // Every bad text must fail and leave a message. Among them: random needs a rate from 1 to 100,
    // and seed, delay and only are refused on other kinds.
    for (const char *faultText : bad) {
        Fault f;
        std::string error;
        EXPECT_FALSE(parseFault(faultText, f, error)) << faultText;
        EXPECT_FALSE(error.empty()) << faultText;
    }
    Fault f;
    std::string error;
    // Spaces are allowed and the parameter may be hex: 0x06 is read as 6. next:4 sets a count of
    // 4.
    ASSERT_TRUE(parseFault("exception:0x06 = unit:2, fc:3, next:4", f, error)) << error;
    EXPECT_EQ(f.kind, FaultKind::Exception);
    EXPECT_EQ(f.param, 6u);
    EXPECT_EQ(f.unit, 2);
    EXPECT_EQ(f.function, 3);
    EXPECT_EQ(f.count, 4u);
}

} // namespace
} // namespace telvane::sim
