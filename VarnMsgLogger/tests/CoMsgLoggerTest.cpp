// The logger object clients call: attaching by path and id, sharing, and results.
#include <gtest/gtest.h>

#include <filesystem>

#include "LogTestStamp.h"
#include "TestEnv.h"
#include "CoMsgLogger.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;
using telvane::test::makeTempDir;
using telvane::test::readFile;

namespace {

// Each test gets a fresh temporary folder and its own started table with the fixed server stamp,
// so ids start anew and headers can be compared byte for byte.
class CoMsgLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { table.Start(); }
    ComPtr<CoMsgLogger> make() { return CoMsgLogger::make(table); }

    ULONG open(CoMsgLogger *o, const std::string &path, HRESULT expected = S_OK)
    {
        // Seeded with 77 so a test can see whether Open overwrote it; the failing cases expect 0.
        ULONG id = 77;
        EXPECT_EQ(o->Open(Bstr(path), &id), expected) << path;
        return id;
    }

    std::string dir = makeTempDir("comsglogger");
    std::string path = dir + "/debug.log";
    CMsgLogTable table{serverTestStamp};
};

// An object never attached to a log fails every call that needs one with E_FAIL and leaves the out
// values as they were. Close and Disconnect still succeed.
TEST_F(CoMsgLoggerTest, DetachedObjectFailsAllButAttachAndLeave)
{
    auto o = make();
    USHORT flag = 9;
    ULONG value = 9;
    Bstr name;
    EXPECT_EQ(o->Connect(0), E_FAIL);
    EXPECT_EQ(o->IsLogOpen(&flag), E_FAIL);
    EXPECT_EQ(o->IsLogStarted(&flag), E_FAIL);
    EXPECT_EQ(flag, 9);
    EXPECT_EQ(o->GetLogId(&value), E_FAIL);
    EXPECT_EQ(o->GetMaxLogFileSize_MB(&value), E_FAIL);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(o->GetLogFileName(name.put()), E_FAIL);
    EXPECT_EQ(name.get(), nullptr);
    EXPECT_EQ(o->LogMessage(Bstr("x")), E_FAIL);
    EXPECT_EQ(o->LogFormattedMessage(Bstr("x")), E_FAIL);
    EXPECT_EQ(o->StartLog(), E_FAIL);
    EXPECT_EQ(o->StopLog(), E_FAIL);
    EXPECT_EQ(o->Reset(), E_FAIL);
    EXPECT_EQ(o->SetMaxLogFileSize_MB(2), E_FAIL);
    EXPECT_EQ(o->Close(), S_OK);
    EXPECT_EQ(o->Disconnect(), S_OK);
}

// Close shuts the file for every client, but the log stays in the table while b and c hold it: b
// reads it as closed, cannot write, and still sees its path. Releasing b leaves c's reference, and
// c's Disconnect removes the log, so a's Close gave up a's reference too.
TEST_F(CoMsgLoggerTest, CloseByOneClientClosesTheLogForAll)
{
    auto a = make(), b = make(), c = make();
    ULONG id = open(a.get(), path);
    ASSERT_EQ(b->Connect(id), S_OK);
    ASSERT_EQ(c->Connect(id), S_OK);
    EXPECT_EQ(b->Connect(id), S_OK);
    EXPECT_EQ(b->Connect(id + 1), E_FAIL);
    ASSERT_EQ(a->Close(), S_OK);
    USHORT flag = 9;
    EXPECT_EQ(b->IsLogOpen(&flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(b->LogMessage(Bstr("late")), E_FAIL);
    Bstr name;
    ASSERT_EQ(b->GetLogFileName(name.put()), S_OK);
    EXPECT_EQ(name.utf8(), path);
    EXPECT_EQ(table.FindById(id) != nullptr, true);
    b = nullptr;
    EXPECT_NE(table.FindById(id), nullptr);
    c->Disconnect();
    EXPECT_EQ(table.FindById(id), nullptr);
}

// The relative spelling reaches the same log and id, and the second open keeps a's entry. Each \n
// goes into the file as \r\n.
TEST_F(CoMsgLoggerTest, SameFileOpenedTwiceIsSharedAndEmptiedOnce)
{
    auto a = make(), b = make();
    ULONG id = open(a.get(), path);
    ASSERT_EQ(a->LogFormattedMessage(Bstr("from a\n")), S_OK);
    std::string relative = std::filesystem::relative(path).string();
    EXPECT_EQ(open(b.get(), relative), id);
    ASSERT_EQ(b->LogFormattedMessage(Bstr("from b\n")), S_OK);
    EXPECT_EQ(readFile(path), "from a\r\nfrom b\r\n");
}

// A failed Open on another path returns 0 but leaves the object on its log. Opening the first path
// again gives the same id and keeps the file's content.
TEST_F(CoMsgLoggerTest, AttachedObjectDoesNotMoveToAnotherPath)
{
    auto a = make();
    ULONG id = open(a.get(), path);
    EXPECT_EQ(open(a.get(), dir + "/other.log", E_FAIL), 0u);
    EXPECT_EQ(open(a.get(), path), id);
    EXPECT_EQ(a->LogFormattedMessage(Bstr("still here")), S_OK);
    EXPECT_EQ(readFile(path), "still here");
}

TEST_F(CoMsgLoggerTest, LimitBelongsToTheLog)
{
    auto a = make(), b = make();
    ULONG id = open(a.get(), path);
    ASSERT_EQ(b->Connect(id), S_OK);
    EXPECT_EQ(a->SetMaxLogFileSize_MB(0), E_FAIL);
    EXPECT_EQ(a->SetMaxLogFileSize_MB(2), S_OK);
    ULONG mb = 0;
    EXPECT_EQ(b->GetMaxLogFileSize_MB(&mb), S_OK);
    EXPECT_EQ(mb, 2u);
}

// An empty text returns E_UNEXPECTED although the stamp header was written. A stopped log refuses
// with E_FAIL, and Reset empties the file. On /dev/full the open succeeds and each write fails.
TEST_F(CoMsgLoggerTest, WriteResults)
{
    auto a = make();
    open(a.get(), path);
    EXPECT_EQ(a->LogMessage(Bstr("")), E_UNEXPECTED);
    EXPECT_EQ(readFile(path), kServerHeader);
    EXPECT_EQ(a->StopLog(), S_OK);
    USHORT started = 9;
    EXPECT_EQ(a->IsLogStarted(&started), S_OK);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(a->LogMessage(Bstr("x")), E_FAIL);
    EXPECT_EQ(a->StartLog(), S_OK);
    EXPECT_EQ(a->LogMessage(Bstr("x")), S_OK);
    EXPECT_EQ(a->Reset(), S_OK);
    EXPECT_EQ(readFile(path), "");

    auto full = make();
    ULONG id = 0;
    ASSERT_EQ(full->OpenMode(Bstr("/dev/full"), Bstr("w"), &id), S_OK);
    EXPECT_EQ(full->LogMessage(Bstr("no room")), E_FAIL);
    EXPECT_EQ(full->LogFormattedMessage(Bstr("no room")), E_FAIL);
}

// A refused mode sets the id to 0 yet leaves the object attached to a log, which a later good open
// reuses, so the table ends with one log.
TEST_F(CoMsgLoggerTest, FailedOpenStaysAttachedAndRetriesOnTheSameLog)
{
    auto a = make();
    ULONG id = 77;
    EXPECT_EQ(a->OpenMode(Bstr(path), Bstr("r"), &id), E_FAIL);
    EXPECT_EQ(id, 0u);
    ULONG attachedId = 0;
    ASSERT_EQ(a->GetLogId(&attachedId), S_OK);
    EXPECT_EQ(a->OpenMode(Bstr(dir + "/missing/x.log"), Bstr("w"), &id), E_FAIL);
    EXPECT_EQ(open(a.get(), path), attachedId);
    EXPECT_EQ(table.Count(), 1u);
}

// b, still connected to first after a's Close, opens the path c holds. It joins c's log, its
// entries interleave with c's in call order, and first goes away with b's reference.
TEST_F(CoMsgLoggerTest, ReopeningOnAHeldPathJoinsTheHolder)
{
    auto a = make(), b = make(), c = make();
    ULONG first = open(a.get(), dir + "/first.log");
    ASSERT_EQ(b->Connect(first), S_OK);
    ASSERT_EQ(a->Close(), S_OK);
    ULONG second = open(c.get(), path);
    ASSERT_NE(first, second);

    EXPECT_EQ(open(b.get(), path), second);
    ASSERT_EQ(c->LogFormattedMessage(Bstr("c1 ")), S_OK);
    ASSERT_EQ(b->LogFormattedMessage(Bstr("b1 ")), S_OK);
    ASSERT_EQ(c->LogFormattedMessage(Bstr("c2")), S_OK);
    EXPECT_EQ(readFile(path), "c1 b1 c2");
    EXPECT_EQ(table.FindById(first), nullptr); // b held the last reference on it
}

// A link at the path fails with the Win32 stopped-on-symlink code and the target stays untouched,
// while a missing folder still gives E_FAIL.
TEST_F(CoMsgLoggerTest, ALinkAtTheLogPathIsRefusedAsSuch)
{
    const std::string victim = dir + "/private.txt";
    telvane::test::writeFile(victim, "the user's own");
    std::filesystem::create_symlink(victim, path);
    const HRESULT link = HRESULT_FROM_WIN32(ERROR_STOPPED_ON_SYMLINK);
    auto a = make();
    EXPECT_EQ(open(a.get(), path, link), 0u);
    ULONG id = 77;
    EXPECT_EQ(a->OpenMode(Bstr(path), Bstr("a"), &id), link);
    // Other failures keep their plain code.
    EXPECT_EQ(a->OpenMode(Bstr(dir + "/missing/x.log"), Bstr("w"), &id), E_FAIL);
    EXPECT_EQ(readFile(victim), "the user's own");

    // The same when a link takes the place of an open log before it is reset.
    auto b = make();
    // Replacing an open log's file with a link makes Reset fail the same way, again without
    // touching the target.
    const std::string other = dir + "/other.log";
    open(b.get(), other);
    std::filesystem::remove(other);
    std::filesystem::create_symlink(victim, other);
    EXPECT_EQ(b->Reset(), link);
    EXPECT_EQ(readFile(victim), "the user's own");
}

} // namespace
