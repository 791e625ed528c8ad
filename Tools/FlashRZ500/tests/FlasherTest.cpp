/*
 * Tests CFlasher directly against BootLoaderSim on a pty: the page layout and rate of a successful
 * flash, the progress counters, which step and address a failure records, the refusal of damaged
 * firmware files before any erase, and the lines written to the shared debug log. Each case builds
 * a fresh Target and CFlasher, calling CommInitialized, IsValidID and FlashDevice in that order,
 * as the component does. Most cases flash the image from WorkedExampleImage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "FlashFixture.h"
#include "Flasher.h"
#include "LogLines.h"

using namespace flashtest;
using telvane::sim::BootLoaderConfig;
using telvane::sim::BootLoaderSim;

namespace {

// Matches the simulator's default ID code, so IsValidID passes against a default Target.
const FlashIdCode kId = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Starts the simulator on construction; a start failure is recorded but the test goes on.
struct Target {
    BootLoaderSim sim;
    explicit Target(const BootLoaderConfig &cfg = {}) : sim(cfg) { EXPECT_TRUE(sim.start()); }
};

// Data at 0x0F0000-0x0F01FF and 0x0F0400-0x0F04FF: three present pages, five sent.
std::string WorkedExampleImage(std::vector<BYTE> &low, std::vector<BYTE> &high)
{
    // Distinct seeds give the two blocks different contents, so a swapped page would be caught.
    low = Pattern(0x200, 1);
    high = Pattern(0x100, 2);
    return WriteSRecords("worked.mot", {{0x0F0000, low}, {0x0F0400, high}});
}

// The real port, calling back after each write.
class WatchedPort : public CSerialPort {
public:
    // Called after every write, while the flasher is still inside FlashDevice, so it sees the
    // counters between steps.
    std::function<void()> afterWrite;
    DWORD Write(const void *buffer, DWORD count) override
    {
        const DWORD written = CSerialPort::Write(buffer, count);
        if (afterWrite)
            afterWrite();
        return written;
    }
};

} // namespace

// Checks the final line rate, the five pages with their contents, a single erase, and that the
// programming progress only ever rises.
TEST(Flasher, FlashesEveryPageAtTheRequestedRate)
{
    Target t;
    std::vector<BYTE> low, high;
    const std::string file = WorkedExampleImage(low, high);
    // The progress at every write to the target: each state it goes through, however
    // slowly a loaded machine runs the test.
    auto watched = std::make_unique<WatchedPort>();
    WatchedPort &port = *watched;
    // The flasher takes ownership of the port, so the test keeps a reference taken before the
    // move.
    CFlasher flasher(kId, FastTiming(), std::move(watched));
    std::vector<std::pair<DWORD, DWORD>> seen;
    port.afterWrite = [&] {
        std::pair<DWORD, DWORD> p{flasher.GetProgressDone(), flasher.GetProgressTotal()};
        // Only changed pairs are kept, so the list holds each distinct state once, however many
        // writes repeat it.
        if (seen.empty() || seen.back() != p)
            seen.push_back(p);
    };
    // Another thread reads the counters meanwhile, as the component's status query does.
    std::atomic<bool> running{true};
    // Concurrent reads of the counters while FlashDevice runs, as a status query from another
    // thread would make.
    std::thread poll([&] {
        while (running) {
            (void)flasher.GetProgressDone();
            (void)flasher.GetProgressTotal();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // A new flasher reports a total of 0 before any step has run.
    EXPECT_EQ(flasher.GetProgressTotal(), 0u);
    ASSERT_TRUE(flasher.CommInitialized(t.sim.comName()));
    ASSERT_TRUE(flasher.IsValidID());
    ASSERT_TRUE(flasher.FlashDevice(file, 57600));
    running = false;
    poll.join();

    EXPECT_EQ(t.sim.rate(), 57600u);
    CCommSettings line;
    // The host side must have switched to the requested rate too, not only the target.
    ASSERT_TRUE(flasher.GetPort().GetSettings(line));
    EXPECT_EQ(line.m_baudRate, 57600u);

    auto pages = t.sim.programmed();
    ASSERT_EQ(pages.size(), 5u);
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pages[i].first, 0x0F0000u + 0x100u * i);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(pages[0].second[i], low[i]);
        ASSERT_EQ(pages[1].second[i], low[256 + i]);
        // Pages 2 and 3 (0x0F0200 and 0x0F0300) hold no data in the file and are sent filled with
        // 0xFF.
        ASSERT_EQ(pages[2].second[i], 0xFF);
        ASSERT_EQ(pages[3].second[i], 0xFF);
        ASSERT_EQ(pages[4].second[i], high[i]);
    }
    EXPECT_EQ(t.sim.pageContent(0x0F0400)[17], high[17]);
    EXPECT_EQ(t.sim.eraseCount(), 1u);

    // Total is 0x4FF = 1279, the offset of the last byte; done is 0x400 = 1024, the offset of the
    // last page written.
    EXPECT_EQ(flasher.GetProgressTotal(), 1279u);
    EXPECT_EQ(flasher.GetProgressDone(), 1024u);
    // Programming counts the offset of the page last written.
    std::vector<DWORD> programming;
    // Done stays at 50 from the erase until the first page is written.
    for (auto [done, total] : seen)
        if (total == 1279 && !(programming.empty() && done == 50))
            programming.push_back(done);
    ASSERT_FALSE(programming.empty());
    for (std::size_t i = 1; i < programming.size(); ++i)
        EXPECT_GT(programming[i], programming[i - 1]);
}

// 4800 is not a rate the flasher offers, so the line stays at the rate the synchronisation used,
// and the flash still succeeds.
TEST(Flasher, RateOutsideTheTableKeepsTheLineAt9600)
{
    Target t;
    const std::string file = WriteSRecords("one.mot", {{0x0FFF00, Pattern(256, 3)}});
    CFlasher flasher(kId, FastTiming());
    ASSERT_TRUE(flasher.CommInitialized(t.sim.comName()));
    ASSERT_TRUE(flasher.IsValidID());
    ASSERT_TRUE(flasher.FlashDevice(file, 4800));
    EXPECT_EQ(t.sim.rate(), 9600u);
    // A single page at the top: total 255, done 0.
    EXPECT_EQ(flasher.GetProgressTotal(), 255u);
    EXPECT_EQ(flasher.GetProgressDone(), 0u);
    ASSERT_EQ(t.sim.programmed().size(), 1u);
    EXPECT_EQ(t.sim.programmed()[0].first, 0x0FFF00u);
}

TEST(Flasher, Failures)
{
    struct Case {
        const char *name;
        telvane::sim::BootLoaderFaults faults;
        bool initOk, idOk, flashOk;
        std::size_t pagesProgrammed;
        unsigned erases;
    };
    telvane::sim::BootLoaderFaults wrongId;
    wrongId.wrongId = true;
    telvane::sim::BootLoaderFaults eraseError;
    eraseError.eraseError = true;
    telvane::sim::BootLoaderFaults programError;
    programError.programErrorPage = 3;
    telvane::sim::BootLoaderFaults noEchoAtNewRate;
    noEchoAtNewRate.noEchoAtNewRate = {0xB3};
    // Each row gives the expected result of each step, the pages the simulator accepted, and its
    // erase count.
    const Case cases[] = {
        {"wrong ID", wrongId, true, false, false, 0, 0},
        {"erase error", eraseError, true, true, false, 0, 0},
        {"program error on page 3", programError, true, true, false, 2, 1},
        {"no echo at the new rate", noEchoAtNewRate, true, true, false, 0, 0},
    };
    std::vector<BYTE> low, high;
    const std::string file = WorkedExampleImage(low, high);
    for (const auto &c : cases) {
        BootLoaderConfig cfg;
        cfg.faults = c.faults;
        Target t(cfg);
        CFlasher flasher(kId, FastTiming());
        bool init = flasher.CommInitialized(t.sim.comName());
        bool id = init && flasher.IsValidID();
        // The && chain runs a step only when the previous one passed, as the component does.
        bool flashed = id && flasher.FlashDevice(file, 57600);
        EXPECT_EQ(init, c.initOk) << c.name;
        EXPECT_EQ(id, c.idOk) << c.name;
        EXPECT_EQ(flashed, c.flashOk) << c.name;
        EXPECT_EQ(t.sim.programmed().size(), c.pagesProgrammed) << c.name;
        EXPECT_EQ(t.sim.eraseCount(), c.erases) << c.name;
    }
}

TEST(Flasher, KeepsTheStepThatFailed)
{
    struct Case {
        const char *name;
        telvane::sim::BootLoaderFaults faults;
        bool badFile;
        FlashStep step;
        DWORD address;
    };
    telvane::sim::BootLoaderFaults none, wrongId, eraseError, programError, noEchoAtNewRate;
    wrongId.wrongId = true;
    eraseError.eraseError = true;
    programError.programErrorPage = 3;
    noEchoAtNewRate.noEchoAtNewRate = {0xB3};
    // A success leaves FlashStep::None. A program error on page 3 records that page's address,
    // 0x0F0200 (pages 1 and 2 went through). Other failures record address 0.
    const Case cases[] = {
        {"flashed", none, false, FlashStep::None, 0},
        {"wrong ID", wrongId, false, FlashStep::IdCheck, 0},
        {"no echo at the new rate", noEchoAtNewRate, false, FlashStep::BaudChange, 0},
        {"file that does not load", none, true, FlashStep::ImageLoad, 0},
        {"erase error", eraseError, false, FlashStep::Erase, 0},
        {"program error on page 3", programError, false, FlashStep::ProgramPage, 0x0F0200},
    };
    std::vector<BYTE> low, high;
    const std::string file = WorkedExampleImage(low, high);
    const std::string badFile = telvane::test::testDir() + "/bad.mot";
    // A file the flasher refuses at the ImageLoad step.
    telvane::test::writeFile(badFile, "S1050000010200\n");
    for (const auto &c : cases) {
        BootLoaderConfig cfg;
        cfg.faults = c.faults;
        Target t(cfg);
        CFlasher flasher(kId, FastTiming());
        const bool done = flasher.CommInitialized(t.sim.comName()) && flasher.IsValidID() &&
                          flasher.FlashDevice(c.badFile ? badFile : file, 57600);
        EXPECT_EQ(done, c.step == FlashStep::None) << c.name;
        EXPECT_STREQ(FlashStepName(flasher.LastFailure().step), FlashStepName(c.step)) << c.name;
        EXPECT_EQ(flasher.LastFailure().address, c.address) << c.name;
    }

    // No boot loader on the line: the synchronisation fails; the next call starts afresh.
    CFlasher flasher(kId, FastTiming());
    EXPECT_FALSE(flasher.CommInitialized("COM250"));
    EXPECT_EQ(flasher.LastFailure().step, FlashStep::Sync);
    EXPECT_FALSE(flasher.FlashDevice("", 9600));
    EXPECT_EQ(flasher.LastFailure().step, FlashStep::BaudChange);
}

// After the page error, the command log shows exactly one status command and no further page.
TEST(Flasher, ProgramErrorStopsWithoutTheFinalStatusRead)
{
    BootLoaderConfig cfg;
    cfg.faults.programErrorPage = 3;
    Target t(cfg);
    std::vector<BYTE> low, high;
    const std::string file = WorkedExampleImage(low, high);
    CFlasher flasher(kId, FastTiming());
    ASSERT_TRUE(flasher.CommInitialized(t.sim.comName()));
    ASSERT_TRUE(flasher.IsValidID());
    EXPECT_FALSE(flasher.FlashDevice(file, 19200));
    auto log = t.sim.commandLog();
    auto error = std::find_if(log.begin(), log.end(), [](const std::string &l) {
        // The simulator's log line for the refused third page, at 0x0F0200.
        return l.find("41 page 0F0200 error") == 0;
    });
    ASSERT_NE(error, log.end());
    std::vector<std::string> after(error + 1, log.end());
    EXPECT_EQ(CountContaining(after, "70 status"), 1);
    EXPECT_EQ(CountContaining(after, "41 page"), 0);
}

TEST(Flasher, NoTargetFailsSynchronisation)
{
    CFlasher flasher(kId, FastTiming());
    EXPECT_FALSE(flasher.CommInitialized("COM250"));
    // A failed synchronisation leaves the progress on the 100-point scale at 25 of 100.
    EXPECT_EQ(flasher.GetProgressDone(), 25u);
    EXPECT_EQ(flasher.GetProgressTotal(), 100u);
}

TEST(Flasher, FileThatDoesNotLoadErasesNothing)
{
    Target t;
    telvane::test::writeFile(telvane::test::testDir() + "/bad.mot", "S1050000010200\n");
    CFlasher flasher(kId, FastTiming());
    ASSERT_TRUE(flasher.CommInitialized(t.sim.comName()));
    ASSERT_TRUE(flasher.IsValidID());
    EXPECT_FALSE(flasher.FlashDevice(telvane::test::testDir() + "/bad.mot", 57600));
    // A flasher never synchronised fails FlashDevice as well, and neither run sends an A7 command
    // or erases anything.
    CFlasher fresh(kId, FastTiming());
    EXPECT_FALSE(fresh.FlashDevice("", 57600));
    EXPECT_EQ(t.sim.eraseCount(), 0u);
    EXPECT_EQ(CountContaining(t.sim.commandLog(), "A7"), 0);
}

TEST(Flasher, DamagedFileIsRefusedBeforeTheTargetIsErased)
{
    // Lines of the file: the header, then S224 records of 32 bytes from 0x0F0000.
    const std::string good = WriteSRecords("good.mot", {{0x0F0000, Pattern(0x200, 7)}});
    const std::string text = telvane::test::readFile(good);
    const std::size_t line3 = text.find('\n', text.find('\n') + 1) + 1;
    const std::size_t none = std::string::npos;
    // The same file with a count record of its 16 data records, and with line 3 deleted.
    std::string counted = text;
    // 0x200 bytes in 32-byte records make 16 data records, which the count record S5030010EC
    // states as 0x0010. Its checksum is ~(0x03 + 0x00 + 0x10) & 0xFF = 0xEC.
    counted.insert(counted.find("S804"), "S5030010EC\n");
    std::string deleted = counted;
    deleted.erase(line3, counted.find('\n', line3) + 1 - line3);
    struct Case {
        const char *name;
        std::size_t at; // the changed character in the file; none: no file
        char to;        // 0: another hex digit
        const char *logLine;
        std::string whole = {}; // the file's text instead
    };
    const Case cases[] = {
        {"a changed data digit", line3 + 20, 0, "Firmware file refused (line 3: wrong checksum)"},
        {"a changed address digit", line3 + 8, '6',
         "Firmware file refused (line 3: wrong checksum)"},
        {"a byte count too small", line3 + 2, '1',
         "Firmware file refused (line 3: wrong checksum)"},
        {"a byte count too large", line3 + 3, '5',
         "Firmware file refused (line 3: the line ends before the bytes its count promises)"},
        {"a line that is not a record", line3, 'X',
         "Firmware file refused (line 3: the line does not begin with S)"},
        {"a changed type digit", line3 + 1, '4',
         "Firmware file refused (line 3: a record type that no S-record writer produces)"},
        {"a deleted data line", 0, 0,
         "Firmware file refused (line 17: the record count differs from the data records before "
         "it)",
         deleted},
        {"a missing file", none, 0, "Firmware file refused (the file cannot be opened)"},
    };
    for (const auto &c : cases) {
        const std::string file = telvane::test::testDir() + "/damaged.mot";
        // Removed first, so the missing-file case finds no file left from an earlier case.
        std::remove(file.c_str());
        if (!c.whole.empty()) {
            telvane::test::writeFile(file, c.whole);
        } else if (c.at != none) {
            std::string damaged = text;
            char &ch = damaged.at(c.at);
            // With no replacement given, the digit flips between '0' and '1', which keeps it a
            // valid hex digit.
            ch = c.to ? c.to : (ch == '0' ? '1' : '0');
            telvane::test::writeFile(file, damaged);
        }
        Target t;
        LogLines log;
        CFlasher flasher(kId, FastTiming());
        flasher.SetLogTap(log.tap());
        ASSERT_TRUE(flasher.CommInitialized(t.sim.comName())) << c.name;
        ASSERT_TRUE(flasher.IsValidID()) << c.name;
        EXPECT_FALSE(flasher.FlashDevice(file, 57600)) << c.name;
        EXPECT_EQ(flasher.LastFailure().step, FlashStep::ImageLoad) << c.name;
        EXPECT_TRUE(log.contains(c.logLine)) << c.name;
        // Even a refused file ends with the flasher's closing log line.
        EXPECT_EQ(log.lines().back(), "FlashDevice Done") << c.name;
        EXPECT_EQ(t.sim.eraseCount(), 0u) << c.name;
        EXPECT_TRUE(t.sim.programmed().empty()) << c.name;
        EXPECT_EQ(CountContaining(t.sim.commandLog(), "41 page"), 0) << c.name;
    }
}

// Drives the port by hand after synchronisation, without the flasher's erase, against a target
// whose memory starts at 0x00.
TEST(Flasher, ProgramWithoutEraseIsRefusedByTheTarget)
{
    // The simulator itself: a page that asks a 0 bit to become 1 fails.
    BootLoaderConfig cfg;
    cfg.initialFill = 0x00;
    Target t(cfg);
    CFlasher flasher(kId, FastTiming());
    ASSERT_TRUE(flasher.CommInitialized(t.sim.comName()));
    ASSERT_TRUE(flasher.IsValidID());
    CSerialDevice &port = flasher.GetPort();
    // The page command byte, two address bytes, then 256 bytes of 0xFF: 259 in all.
    BYTE page[259] = {0x41, 0x00, 0x0F};
    std::memset(page + 3, 0xFF, 256);
    port.Write(page, sizeof page);
    const BYTE status = 0x70;
    port.Write(&status, 1);
    BYTE s[2] = {};
    ASSERT_EQ(port.Read(s, 2), 2u);
    // Both status bytes are expected to carry these bits after the refused page.
    EXPECT_EQ(s[0] & 0x10, 0x10);
    EXPECT_EQ(s[1] & 0x0C, 0x0C);
}

// Two flashes log through the shared debug logger: one successful, one that fails at the rate
// change. The entries must appear in order, nothing may be logged after DisconnectLog, and the ID
// code must never appear.
TEST(Flasher, WritesItsProgressLinesIntoTheSharedLog)
{
    ASSERT_TRUE(telvane::test::registerBinary("VarnMsgLogger"));
    ASSERT_TRUE(telvane::test::registerBinary("libVarnMsgLoggerPS.so"));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        // An ID code whose bytes cannot occur in the log by chance, in any form it could take.
        const FlashIdCode secret = {0xA7, 0x3C, 0x5E, 0x91, 0x2B, 0xD4, 0x68};
        BootLoaderConfig keyed;
        std::copy(secret.begin(), secret.end(), keyed.idCode.begin());
        const std::string path = telvane::test::makeTempDir("log") + "/debug.log";
        // The test owns the log file; the flashers join it by the id that Open returns.
        CDebugLogClient owner(LogClientVariant::Full);
        ULONG id = 0;
        ASSERT_TRUE(owner.Open(path, &id));
        std::vector<BYTE> low, high;
        const std::string file = WorkedExampleImage(low, high);
        {
            Target t(keyed);
            CFlasher flasher(secret, FastTiming());
            ASSERT_EQ(flasher.ConnectLog(id), S_OK);
            ASSERT_TRUE(flasher.CommInitialized(t.sim.comName()));
            ASSERT_TRUE(flasher.IsValidID());
            ASSERT_TRUE(flasher.FlashDevice(file, 38400));
            EXPECT_EQ(flasher.DisconnectLog(), S_OK);
            // Logged after detaching; the check on "not written" below proves it was dropped.
            flasher.Log("not written once detached");
        }
        {
            BootLoaderConfig cfg = keyed;
            // With this fault the flash at 115200 fails at the rate change, giving the last
            // expected line.
            cfg.faults.noEchoAtNewRate = {0xB4};
            Target t(cfg);
            CFlasher flasher(secret, FastTiming());
            ASSERT_EQ(flasher.ConnectLog(id), S_OK);
            ASSERT_TRUE(flasher.CommInitialized(t.sim.comName()));
            ASSERT_TRUE(flasher.IsValidID());
            EXPECT_FALSE(flasher.FlashDevice(file, 115200));
        }
        const std::string text = telvane::test::readFile(path);
        const char *expected[] = {
            "Comm Initializing...", "CommInitialized Done",
            "FlashDevice...",       "FlashDevice Done",
            "Comm Initializing...", "CommInitialized Done",
            "FlashDevice...",       "Comm Error in FlashDevice (No Baud Rate)"};
        std::size_t at = 0;
        for (const char *line : expected) {
            // Each line is an entry of its own: the text, a blank and the entry's end.
            std::size_t found = text.find(std::string(line) + " \r\n", at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << text;
            // Searching on from one past each match keeps the lines in order while allowing
            // repeats.
            at = found + 1;
        }
        EXPECT_EQ(text.find("not written"), std::string::npos);
        // The ID code is a key: it never reaches the log, as bytes or as hex digits.
        std::string raw(secret.begin(), secret.end()), packed, spaced;
        for (BYTE b : secret) {
            char digits[4];
            std::snprintf(digits, sizeof digits, "%02X", b);
            packed += digits;
            spaced += spaced.empty() ? digits : std::string(" ") + digits;
        }
        std::string upper = text;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        EXPECT_EQ(text.find(raw), std::string::npos);
        EXPECT_EQ(upper.find(packed), std::string::npos);
        EXPECT_EQ(upper.find(spaced), std::string::npos);
        owner.Close();
    }
    CoUninitialize();
}
