// The open-log table: ids, sharing by file, and the lifetime of a log.
#include <gtest/gtest.h>

#include <filesystem>

#include "LogTestStamp.h"
#include "TestEnv.h"
#include "MsgLogTable.h"

using telvane::test::makeTempDir;
using telvane::test::readFile;

namespace {

// Each test uses its own started table, so ids begin at 1.
class MsgLogTableTest : public ::testing::Test {
protected:
    void SetUp() override { table.Start(); }
    std::string dir = makeTempDir("table");
    CMsgLogTable table{serverTestStamp};
};

// Ids come from a counter: after both logs are released the next one gets 3, and id 1 finds
// nothing.
TEST_F(MsgLogTableTest, IdsCountUpAndAreNeverReused)
{
    CMsgLog *a = table.AttachByPath(dir + "/a.log");
    CMsgLog *b = table.AttachByPath(dir + "/b.log");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetId(), 1u);
    EXPECT_EQ(b->GetId(), 2u);
    table.Release(a);
    table.Release(b);
    EXPECT_EQ(table.Count(), 0u);
    CMsgLog *c = table.AttachByPath(dir + "/a.log");
    EXPECT_EQ(c->GetId(), 3u);
    EXPECT_EQ(table.FindById(1), nullptr);
    table.Release(c);
}

TEST_F(MsgLogTableTest, TwoSpellingsOfOneFileShareALog)
{
    // ./x.log and the absolute path name one file in the working folder, so both attach the one
    // log, which then holds two references.
    std::string absolute = std::filesystem::current_path().string() + "/x.log";
    CMsgLog *a = table.AttachByPath("./x.log");
    ASSERT_TRUE(a->Open("./x.log"));
    a->WriteFormatted("first");
    CMsgLog *b = table.AttachByPath(absolute);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(b->Open(absolute)); // shared, not emptied
    EXPECT_EQ(readFile(absolute), "first");
    CMsgLog *other = table.AttachByPath(dir + "/y.log");
    EXPECT_NE(other, a);
    table.Release(a);
    table.Release(b);
    table.Release(other);
}

TEST_F(MsgLogTableTest, LastReleaseClosesAndRemoves)
{
    CMsgLog *a = table.AttachByPath(dir + "/a.log");
    ASSERT_TRUE(a->Open(dir + "/a.log"));
    ULONG id = a->GetId();
    // AttachById adds a second reference: the first Release keeps the log findable, and the second
    // removes it.
    EXPECT_EQ(table.AttachById(id), a);
    table.Release(a);
    EXPECT_EQ(table.FindById(id), a);
    table.Release(a);
    EXPECT_EQ(table.FindById(id), nullptr);
    EXPECT_EQ(table.Count(), 0u);
}

TEST_F(MsgLogTableTest, StoppedTableFindsAndCreatesNothing)
{
    CMsgLog *a = table.AttachByPath(dir + "/a.log");
    // The log stays in the list while the table is stopped, yet lookups return null. Release
    // itself does not check the flag.
    table.Stop();
    EXPECT_EQ(table.FindById(a->GetId()), nullptr);
    EXPECT_EQ(table.FindOrCreate(dir + "/b.log"), nullptr);
    EXPECT_EQ(table.AttachByPath(dir + "/b.log"), nullptr);
    table.Start();
    table.Release(a);
}

TEST_F(MsgLogTableTest, HolderLookupSkipsTheAskingLog)
{
    CMsgLog *a = table.AttachByPath(dir + "/a.log");
    ASSERT_TRUE(a->Open(dir + "/a.log"));
    // Asking as a itself finds no holder. A successful AttachHolder adds a reference to a, hence a
    // is released twice.
    EXPECT_EQ(table.AttachHolder(dir + "/a.log", a), nullptr);
    CMsgLog *b = table.AttachByPath(dir + "/b.log");
    EXPECT_EQ(table.AttachHolder(dir + "/a.log", b), a);
    table.Release(a);
    table.Release(a);
    table.Release(b);
}

} // namespace
