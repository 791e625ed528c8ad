// The log object: file text, open modes, states, the size rule and write failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "LogTestStamp.h"
#include "TestEnv.h"
#include "MsgLog.h"

using telvane::test::makeTempDir;
using telvane::test::readFile;
using telvane::test::writeFile;

namespace {

class MsgLogTest : public ::testing::Test {
protected:
    std::string dir = makeTempDir("msglog");
    std::string path = dir + "/debug.log";
    CMsgLog log{1, serverTestStamp};
};

TEST_F(MsgLogTest, MessageGetsHeaderAndTerminatorInTextMode)
{
    struct Case {
        std::string message;
        std::string stored;
    } cases[] = {
        {"abc", "abc\r\n\r\n"},                 // one empty line follows
        {"abc\n", "abc\r\n\r\n"},               // its own line end and one more
        {"abc\n\n", "abc\r\n\r\n\r\n"},         // two empty lines
        {"%d and %s%n", "%d and %s%n\r\n\r\n"}, // never read as a format
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(log.Open(path));
        ASSERT_EQ(log.WriteMessage(c.message), LogWrite::Written);
        EXPECT_EQ(readFile(path), std::string(kServerHeader) + c.stored) << c.message;
        // The count is the message plus the terminator bytes before line ends become CRLF; the
        // header is not counted. "abc" counts 3 + 2 = 5, the length of "abc\n\n", while "abc\n"
        // counts 4 + 1 = 5.
        EXPECT_EQ(log.GetBytesWritten(), c.message.size() + (c.message.back() == '\n' ? 1 : 2));
        log.Close();
    }
}

TEST_F(MsgLogTest, FormattedTextIsStoredAlone)
{
    ASSERT_TRUE(log.Open(path));
    EXPECT_EQ(log.WriteFormatted("first %s"), LogWrite::Written);
    EXPECT_EQ(log.WriteFormatted("second %d\n"), LogWrite::Written);
    EXPECT_EQ(log.WriteFormatted(""), LogWrite::Written);
    EXPECT_EQ(readFile(path), "first %ssecond %d\r\n");
    // 8 bytes of "first %s" plus 10 of "second %d\n" plus 0, counted before the single "\n"
    // becomes "\r\n"; the file holds 19 bytes.
    EXPECT_EQ(log.GetBytesWritten(), 18u);
}

TEST_F(MsgLogTest, EmptyMessageFailsAfterTheHeaderLine)
{
    ASSERT_TRUE(log.Open(path));
    EXPECT_EQ(log.WriteMessage(""), LogWrite::EmptyMessage);
    // The header line reaches the file before the empty message is refused.
    EXPECT_EQ(readFile(path), kServerHeader);
    EXPECT_EQ(log.GetBytesWritten(), 0u);
}

TEST_F(MsgLogTest, OnlyWritingModesOpen)
{
    // In the table, accepted modes start with w or a, then take at most one b or t, and a single +
    // before or after it. A leading b, a doubled letter, b with t, or a suffix is refused.
    struct Case {
        const char *mode;
        bool opens;
    } cases[] = {
        {"w", true},    {"a", true},   {"wb", true},
        {"wt", true},   {"w+", true},  {"a+", true},
        {"ab+", true},  {"a+b", true}, {"wt+", true},
        {"r", false},   {"r+", false}, {"rb", false},
        {"", false},    {"x", false},  {"wbt", false},
        {"ww", false},  {"wx", false}, {"w,ccs=UTF-8", false},
        {"w++", false}, {"bw", false},
    };
    for (const auto &c : cases) {
        // Each case gets its own log, so an open from an earlier case cannot make a later refusal
        // look started.
        CMsgLog fresh{2, serverTestStamp};
        EXPECT_EQ(fresh.OpenMode(path, c.mode), c.opens) << c.mode;
        EXPECT_EQ(fresh.IsStarted(), c.opens) << c.mode;
    }
}

TEST_F(MsgLogTest, BinaryModeKeepsLineFeedsAndAppendKeepsContent)
{
    writeFile(path, "old\n");
    ASSERT_TRUE(log.OpenMode(path, "ab"));
    ASSERT_EQ(log.WriteFormatted("x\ny\n"), LogWrite::Written);
    // Binary mode writes "\n" untranslated, append mode keeps "old\n", and WriteFormatted adds no
    // header.
    EXPECT_EQ(readFile(path), "old\nx\ny\n");
}

TEST_F(MsgLogTest, OpeningTheOpenPathAgainChangesNothing)
{
    ASSERT_TRUE(log.Open(path));
    log.WriteFormatted("kept");
    log.Stop();
    // The same file under another spelling counts as the open path: the call succeeds without
    // truncating "kept", and the log stays stopped.
    ASSERT_TRUE(log.Open(dir + "/./debug.log"));
    EXPECT_EQ(readFile(path), "kept");
    EXPECT_FALSE(log.IsStarted());
}

TEST_F(MsgLogTest, FailedOpenLeavesTheLogClosedWithItsPath)
{
    ASSERT_TRUE(log.Open(path));
    // A failed open still drops the earlier file but keeps the earlier path, which Reset then
    // reopens.
    EXPECT_FALSE(log.Open(dir + "/missing/x.log"));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.GetPath(), path);
    EXPECT_EQ(log.WriteMessage("lost"), LogWrite::Refused);
    EXPECT_TRUE(log.Reset()); // reopens the stored path
    EXPECT_TRUE(log.IsStarted());
}

TEST_F(MsgLogTest, StartStopCloseAndReset)
{
    // Start needs an open file, while Stop succeeds even on a log never opened.
    EXPECT_FALSE(log.Start());
    EXPECT_TRUE(log.Stop());
    EXPECT_FALSE(log.IsStarted());
    EXPECT_EQ(log.WriteFormatted("x"), LogWrite::Refused);

    ASSERT_TRUE(log.Open(path));
    EXPECT_TRUE(log.IsStarted());
    log.WriteFormatted("before");
    EXPECT_TRUE(log.Stop());
    EXPECT_EQ(log.WriteMessage("dropped"), LogWrite::Refused);
    EXPECT_TRUE(log.Reset());
    EXPECT_TRUE(log.IsStarted());
    // Reset empties the file, so "before" is gone.
    EXPECT_EQ(readFile(path), "");
    EXPECT_TRUE(log.Close());
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.GetPath(), path);
    // Start on a closed log fails even though the path is kept; only Reset reopens it.
    EXPECT_FALSE(log.Start());
}

TEST_F(MsgLogTest, LimitSurvivesAndZeroIsRefused)
{
    EXPECT_EQ(log.GetMaxSizeMB(), 1u);
    // A limit of zero is refused and leaves 1 MB in place. A set limit outlives Reset and Close.
    EXPECT_FALSE(log.SetMaxSizeMB(0));
    EXPECT_TRUE(log.SetMaxSizeMB(3));
    ASSERT_TRUE(log.Open(path));
    log.Reset();
    log.Close();
    EXPECT_EQ(log.GetMaxSizeMB(), 3u);
}

TEST_F(MsgLogTest, ResetsJustOverTheLimitNotAtIt)
{
    ASSERT_TRUE(log.Open(path));
    // A message counts with its terminator, the header line does not.
    std::string message(1048576 - 2, 'x');
    ASSERT_EQ(log.WriteMessage(message), LogWrite::Written);
    EXPECT_EQ(log.GetBytesWritten(), 1048576u);
    EXPECT_EQ(readFile(path).size(), std::string(kServerHeader).size() + message.size() + 4);

    // One more byte makes 1048577, over the limit: the file is emptied, the count returns to 0,
    // and "y" itself is not kept.
    ASSERT_EQ(log.WriteFormatted("y"), LogWrite::Written);
    EXPECT_EQ(log.GetBytesWritten(), 0u);
    EXPECT_EQ(readFile(path), ""); // the crossing entry goes with the reset
    EXPECT_TRUE(log.IsStarted());
    log.WriteFormatted("next");
    EXPECT_EQ(readFile(path), "next");
}

TEST_F(MsgLogTest, LimitsOf4096MBAndMoreStillReset)
{
    ASSERT_TRUE(log.SetMaxSizeMB(4096));
    ASSERT_TRUE(log.OpenMode("/dev/null", "wb"));
    std::string chunk(16 * 1048576, 'z');
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(log.WriteFormatted(chunk), LogWrite::Written);
    // 256 chunks of 16 MiB count 2^32 bytes, a value that needs more than 32 bits.
    EXPECT_EQ(log.GetBytesWritten(), 4096ull * 1048576); // exactly at the limit: kept
    ASSERT_EQ(log.WriteFormatted("!"), LogWrite::Written);
    EXPECT_EQ(log.GetBytesWritten(), 0u);
    EXPECT_TRUE(log.IsStarted());
}

TEST_F(MsgLogTest, WriteErrorsFailTheCall)
{
    ASSERT_TRUE(log.Open("/dev/full"));
    // /dev/full opens but every write fails with no space, so nothing is counted and the log stays
    // started.
    EXPECT_EQ(log.WriteMessage("no room"), LogWrite::Failed);
    EXPECT_EQ(log.WriteFormatted("no room"), LogWrite::Failed);
    EXPECT_EQ(log.GetBytesWritten(), 0u);
    EXPECT_TRUE(log.IsStarted());
}

TEST_F(MsgLogTest, TheLogIsTheUsersAloneAndALinkAtItsPathIsRefused)
{
    // Whatever the umask lets through, a new log is readable by its owner only.
    {
        // With the umask at 0, any restriction on a new file comes from the log itself.
        telvane::test::ScopedUmask open(0);
        for (const char *mode : {"w", "a", "wb+"}) {
            const std::string fresh =
                dir + "/fresh-" + std::string(mode[1] ? "b" : "") + mode[0] + ".log";
            ASSERT_TRUE(log.OpenMode(fresh, mode)) << mode;
            struct stat st {};
            ASSERT_EQ(0, ::stat(fresh.c_str(), &st));
            EXPECT_EQ(0600u, st.st_mode & 07777) << mode;
            log.Close();
        }
    }

    const std::string victim = dir + "/private.txt";
    writeFile(victim, "the user's own");
    struct Case {
        const char *what;
        std::string linkTo;
    } cases[] = {{"link to a file", victim}, {"dangling link", dir + "/not-yet.txt"}};
    for (const Case &c : cases) {
        const std::string linked = dir + "/linked.log";
        std::filesystem::remove(linked);
        // The old link is removed first because create_symlink fails when the name already exists.
        std::filesystem::create_symlink(c.linkTo, linked);
        for (const char *mode : {"w", "a"}) {
            EXPECT_FALSE(log.OpenMode(linked, mode)) << c.what << mode;
            EXPECT_EQ(ELOOP, log.OpenError()) << c.what;
            EXPECT_FALSE(log.IsOpen());
        }
    }
    EXPECT_EQ(readFile(victim), "the user's own");
    // Neither mode followed the dangling link to create its target.
    EXPECT_FALSE(std::filesystem::exists(dir + "/not-yet.txt"));

    // A link put in place of an open log is refused when the log is emptied and reopened.
    ASSERT_TRUE(log.Open(path));
    std::filesystem::remove(path);
    std::filesystem::create_symlink(victim, path);
    // Reset reopens by path, meets the link put in place of the log, and fails with ELOOP instead
    // of emptying the file it points to.
    EXPECT_FALSE(log.Reset());
    EXPECT_EQ(ELOOP, log.OpenError());
    EXPECT_EQ(readFile(victim), "the user's own");
}

} // namespace
