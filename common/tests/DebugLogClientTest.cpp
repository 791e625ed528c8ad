// The debug-log client against an in-process logger object: entry layouts as they
// land in the file, attachment rules, the entry lock and the validity test.
#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "CoMsgLogger.h"
#include "DebugLogClient.h"
#include "SysInfo.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;
using telvane::test::makeTempDir;
using telvane::test::readFile;

namespace {

// Client thread 0x61C ends its entry at 09:05:07.042, the server writes at .045.
LogStamp clientStamp()
{
    // Fixed stamps keep the file text the same on every run. Client lines carry this stamp, while
    // the logger's own "Time:" lines carry serverStamp, which is handed to the table at its
    // construction.
    return LogStamp{0x61C, LogTime{2005, 3, 14, 9, 5, 7, 42}};
}
LogStamp serverStamp()
{
    return LogStamp{0xF20, LogTime{2005, 3, 14, 9, 5, 7, 45}};
}

class DebugLogClientTest : public ::testing::Test {
protected:
    // Starts the shared table, then has an owner object open the file; its id is what clients
    // connect to, and the owner keeps the log open through each test.
    void SetUp() override
    {
        table.Start();
        owner = CoMsgLogger::make(table);
        ULONG id = 0;
        ASSERT_EQ(owner->Open(Bstr(path), &id), S_OK);
        logId = id;
    }

    DebugLogHooks hooks(LogStampSource stamp = clientStamp)
    {
        DebugLogHooks h;
        // Every logger object a client creates bumps created, so tests can count one object per
        // attach attempt.
        h.createLogger = [this](REFIID iid, void **ppv) {
            ++created;
            return CoMsgLogger::make(table)->QueryInterface(iid, ppv);
        };
        h.stamp = stamp;
        return h;
    }

    std::string dir = makeTempDir("client");
    std::string path = dir + "/debug.log";
    CMsgLogTable table{serverStamp};
    ComPtr<CoMsgLogger> owner;
    ULONG logId = 0;
    int created = 0;
};

TEST_F(DebugLogClientTest, EntryLayoutsOfBothVariants)
{
    const std::string server = "00000F20 - Time: 03/14/2005 09:05:07:45\r\n";
    // Single-line formatted mode puts stamp and text on one line. Otherwise each message the
    // logger gets is preceded by its server line, and the entry ends with two empty lines. The
    // basic variant sends its own time line as a separate message, so the server line appears
    // twice.
    struct Case {
        LogClientVariant variant;
        bool modesOn;
        std::string file;
    } cases[] = {
        {LogClientVariant::Full, true, "0000061C - 03/14/2005 09:05:07:42 Port opened \r\n"},
        {LogClientVariant::Full, false,
         server + "0000061C - 03/14/2005 09:05:07:42\r\nPort opened \r\n\r\n\r\n"},
        {LogClientVariant::Basic, false,
         server + "0000061C - Time: 03/14/2005 09:05:07:42\r\n\r\n" + server +
             "Port opened \r\n\r\n\r\n"},
    };
    for (const auto &c : cases) {
        // Empties the shared file so each case compares only its own entry.
        ASSERT_EQ(owner->Reset(), S_OK);
        CDebugLogClient client(c.variant, hooks());
        ASSERT_TRUE(client.Connect(logId));
        client.SetSingleLineMode(c.modesOn);
        client.SetUseFormattedMessage(c.modesOn);
        client.AppendText("Port opened").EndEntry(kLogFlush);
        EXPECT_EQ(readFile(path), c.file);
    }
}

TEST_F(DebugLogClientTest, AppendsFormatTheirValues)
{
    CDebugLogClient client(LogClientVariant::Full, hooks());
    ASSERT_TRUE(client.Connect(logId));
    client.SetSingleLineMode(true);
    client.SetUseFormattedMessage(true);
    // Each append adds its value and a blank: bools print T or F, floats in shortest form, the hex
    // byte as two uppercase digits, and text containing % is written as is, not used as a format.
    client.AppendBool(true).AppendBool(false).AppendInt(-5).AppendUInt(4000000000u).AppendLong(-7);
    client.AppendULong(4294967295u).AppendFloat(1.5f).AppendDouble(0.1).AppendHexByte(0x0A);
    client.AppendText("%d %s").AppendString("end").EndEntry(kLogFlush);
    EXPECT_EQ(readFile(path), "0000061C - 03/14/2005 09:05:07:42 T F -5 4000000000 -7 4294967295 "
                              "1.5 0.1 0A %d %s end \r\n");
}

TEST_F(DebugLogClientTest, MillisecondsPrintWithAtLeastTwoDigits)
{
    // Milliseconds use at least two digits, so 7 prints "07" and 345 prints all three; the thread
    // id is eight uppercase hex digits.
    EXPECT_EQ(FormatLogTime(LogTime{2005, 3, 14, 9, 5, 7, 7}), "03/14/2005 09:05:07:07");
    EXPECT_EQ(FormatLogTime(LogTime{2005, 12, 1, 23, 59, 59, 345}), "12/01/2005 23:59:59:345");
    EXPECT_EQ(FormatThreadId(0x61C), "0000061C");
}

TEST_F(DebugLogClientTest, EmptyEntriesAndDiscardSendNothing)
{
    CDebugLogClient client(LogClientVariant::Full, hooks());
    ASSERT_TRUE(client.Connect(logId));
    // An entry with no text, with only null text, or ended with kLogDiscard writes nothing to the
    // file.
    client.EndEntry(kLogFlush);
    client.AppendText(nullptr).EndEntry(kLogFlush);
    client.AppendText("dropped").EndEntry(kLogDiscard);
    EXPECT_EQ(readFile(path), "");
}

TEST_F(DebugLogClientTest, NullTextDoesNotHoldTheEntryLock)
{
    CDebugLogClient client(LogClientVariant::Full, hooks());
    ASSERT_TRUE(client.Connect(logId));
    client.SetSingleLineMode(true);
    client.SetUseFormattedMessage(true);
    // The entry stays unstarted after a null text, so a second thread can still begin and finish
    // its own entry.
    client.AppendText(nullptr);
    std::thread other([&] { client.AppendText("other").EndEntry(kLogFlush); });
    other.join(); // would block for good if the null append had entered the lock
    EXPECT_EQ(readFile(path), "0000061C - 03/14/2005 09:05:07:42 other \r\n");
}

TEST_F(DebugLogClientTest, AttachedClientNeverSwitchesLogs)
{
    CDebugLogClient client(LogClientVariant::Full, hooks());
    EXPECT_TRUE(client.Connect(logId));
    // Reconnecting to the same id reuses the attached object, so created stays 1. Another id, or
    // opening another file, fails and leaves the client on its first log.
    EXPECT_TRUE(client.Connect(logId));
    EXPECT_EQ(created, 1);
    EXPECT_FALSE(client.Connect(logId + 1));
    ULONG id = 0;
    EXPECT_FALSE(client.Open(dir + "/other.log", &id));
    EXPECT_EQ(client.GetLogId(), logId);
    EXPECT_EQ(client.GetLogFileName(), path);
    // Queries go to the attached log, so they report the owner's file, size and open state.
    EXPECT_EQ(client.GetMaxLogFileSize_MB(), 1u);
    EXPECT_TRUE(client.IsLogOpen());
}

TEST_F(DebugLogClientTest, UnknownIdLeavesTheClientDetached)
{
    CDebugLogClient client(LogClientVariant::Basic, hooks());
    // Id 0 names no log. The failed attempt still made one object, which is not kept, so the next
    // Connect makes a second.
    EXPECT_FALSE(client.Connect(0));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(client.GetLogId(), 0u);
    EXPECT_FALSE(client.IsLogOpen());
    client.AppendText("lost").EndEntry(kLogFlush);
    EXPECT_EQ(readFile(path), "");
    EXPECT_TRUE(client.Connect(logId)); // a later attempt creates a new object
    EXPECT_EQ(created, 2);
}

TEST_F(DebugLogClientTest, DetachedClientQueries)
{
    CDebugLogClient client(LogClientVariant::Full, hooks());
    // With no log attached, Close and Reset report success, and the getters give zero or empty
    // without creating any logger object.
    EXPECT_TRUE(client.Close());
    EXPECT_TRUE(client.Reset());
    EXPECT_EQ(client.GetLogId(), 0u);
    EXPECT_EQ(client.GetLogFileName(), "");
    EXPECT_EQ(client.GetMaxLogFileSize_MB(), 0u);
    EXPECT_FALSE(client.IsLogOpen());
    EXPECT_EQ(created, 0);
    ULONG id = 0;
    EXPECT_FALSE(client.Open("", &id));
}

TEST_F(DebugLogClientTest, CloseSendsLogClosedAndClosesForEveryone)
{
    // A formatted client's "Log Closed" lands bare; unformatted clients get the logger's stamp
    // line before it and two line ends after it.
    struct Case {
        LogClientVariant variant;
        bool formatted;
        std::string file;
    } cases[] = {
        {LogClientVariant::Full, true, "Log Closed"},
        {LogClientVariant::Full, false,
         "00000F20 - Time: 03/14/2005 09:05:07:45\r\nLog Closed\r\n\r\n"},
        {LogClientVariant::Basic, false,
         "00000F20 - Time: 03/14/2005 09:05:07:45\r\nLog Closed\r\n\r\n"},
    };
    for (const auto &c : cases) {
        ULONG id = 0;
        ASSERT_EQ(owner->Open(Bstr(path), &id), S_OK);
        ASSERT_EQ(owner->Reset(), S_OK);
        CDebugLogClient client(c.variant, hooks());
        ASSERT_TRUE(client.Connect(id));
        client.SetUseFormattedMessage(c.formatted);
        // Close shuts the file for every holder, so the owner then reports it closed too; each
        // case reopens it at the top of the loop.
        EXPECT_TRUE(client.Close());
        EXPECT_EQ(client.GetLogId(), 0u);
        EXPECT_EQ(readFile(path), c.file);
        USHORT open = 9;
        ASSERT_EQ(owner->IsLogOpen(&open), S_OK);
        EXPECT_EQ(open, 0);
    }
}

TEST_F(DebugLogClientTest, DisconnectLeavesTheFileOpenForOthers)
{
    CDebugLogClient client(LogClientVariant::Basic, hooks());
    ASSERT_TRUE(client.Connect(logId));
    // Disconnect drops only this client's link; the owner still sees the log open.
    client.Disconnect();
    EXPECT_EQ(client.GetLogId(), 0u);
    USHORT open = 0;
    ASSERT_EQ(owner->IsLogOpen(&open), S_OK);
    EXPECT_EQ(open, 1);
}

TEST_F(DebugLogClientTest, ResetEmptiesTheSharedFile)
{
    CDebugLogClient client(LogClientVariant::Basic, hooks());
    ASSERT_TRUE(client.Connect(logId));
    // Reset acts on the shared file, so the earlier entry is gone for every holder.
    client.AppendText("x").EndEntry(kLogFlush);
    EXPECT_TRUE(client.Reset());
    EXPECT_EQ(readFile(path), "");
}

TEST_F(DebugLogClientTest, DestroyedClientFailsEverything)
{
    // Placement storage lets the test call methods on the object after its destructor ran, to
    // check what the validity test does to each call.
    alignas(CDebugLogClient) unsigned char storage[sizeof(CDebugLogClient)];
    auto *client = new (storage) CDebugLogClient(LogClientVariant::Full, hooks());
    ASSERT_TRUE(client->Connect(logId));
    client->~CDebugLogClient();
    // After destruction every call fails or does nothing. AppendText still returns the client for
    // chaining, and no second logger object is created.
    EXPECT_FALSE(client->IsValid());
    EXPECT_FALSE(client->Connect(logId));
    EXPECT_FALSE(client->IsLogOpen());
    EXPECT_EQ(client->GetLogId(), 0u);
    EXPECT_FALSE(client->Reset());
    EXPECT_FALSE(client->Close());
    EXPECT_EQ(&client->AppendText("x"), client);
    client->EndEntry(kLogFlush);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(created, 1);
}

TEST_F(DebugLogClientTest, AddressesOutsideUserSpaceAreInvalid)
{
    int local = 0;
    EXPECT_TRUE(IsValidUserAddress(&local));
    // 0x10000 passes as a user address, while null, 0xFFFF just below it, and the all-ones address
    // fail.
    EXPECT_TRUE(IsValidUserAddress(reinterpret_cast<const void *>(0x10000)));
    EXPECT_FALSE(IsValidUserAddress(nullptr));
    // NOLINTBEGIN(performance-no-int-to-ptr): addresses no mapping can hold
    EXPECT_FALSE(IsValidUserAddress(reinterpret_cast<const void *>(0xFFFF)));
    EXPECT_FALSE(IsValidUserAddress(reinterpret_cast<const void *>(~std::uintptr_t(0))));
    // NOLINTEND(performance-no-int-to-ptr)
    auto heap = std::make_unique<CDebugLogClient>();
    EXPECT_TRUE(heap->IsValid()); // far above the old 2 GB limit on this platform
}

TEST_F(DebugLogClientTest, ThreadsNeverInterleaveEntries)
{
    constexpr int kThreads = 8, kEntries = 500;
    // CurrentLogStamp gives real thread ids and times, so entries here are told apart only by
    // their text.
    CDebugLogClient client(LogClientVariant::Full, hooks(CurrentLogStamp));
    ASSERT_TRUE(client.Connect(logId));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEntries; ++i)
                client.AppendText("thread").AppendInt(t).AppendText("entry").AppendInt(i).EndEntry(
                    kLogFlush);
        });
    for (auto &th : threads)
        th.join();
    // Multi-line: every entry is server line, client line, text, two empty lines.
    std::string text = readFile(path);
    // next[t] is the entry number expected next from thread t. Each block must name the right
    // number and hold exactly two newlines, one after each stamp line, so text from another entry
    // could not have slipped inside.
    std::vector<int> next(kThreads, 0);
    std::size_t pos = 0;
    int entries = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n\r\n\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::string entry = text.substr(pos, end - pos);
        int t = -1, i = -1;
        // The entry text follows the last line break of the block.
        std::size_t body = entry.rfind("\r\n");
        ASSERT_EQ(std::sscanf(entry.c_str() + body + 2, "thread %d entry %d ", &t, &i), 2) << entry;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]++) << entry;
        EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 2) << entry;
        ++entries;
        // Skips the six-byte terminator, three \r\n pairs.
        pos = end + 6;
    }
    EXPECT_EQ(entries, kThreads * kEntries);
}

TEST_F(DebugLogClientTest, OpeningALogWritesTheStartHeader)
{
    std::string own = dir + "/own.log";
    CDebugLogClient client(LogClientVariant::Full, hooks());
    ULONG id = 0;
    // Opening, unlike connecting, writes the start header; the id differs from the owner's because
    // this is another file.
    ASSERT_TRUE(client.Open(own, &id));
    EXPECT_NE(id, logId);
    std::string exeDir = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
    struct sysinfo si {};
    ASSERT_EQ(sysinfo(&si), 0);
    // RAM is rounded up to whole megabytes: adding 1048575 before the division turns any remainder
    // into one more MB.
    unsigned long long mb =
        (static_cast<unsigned long long>(si.totalram) * si.mem_unit + 1048575) / 1048576;
    std::string header =
        "Product: " + exeDir + "\r\n" + "File version: 3.1.0.7, Product version: 3.1\r\n" +
        "03/14/2005 09:05:07\r\n" + "Log started or reset - Max Size(MB): 1\r\n" +
        "Operating System: " + GetOsProductName() + "\r\n" + "Version: " + GetOsVersionText() +
        "\r\n" + "CPU: " + GetCpuDescription() + "\tRAM: " + std::to_string(mb) + " MB\r\n\r\n";
    EXPECT_EQ(readFile(own), header);
    EXPECT_FALSE(GetOsProductName().empty());
    EXPECT_FALSE(GetOsVersionText().empty());
    EXPECT_FALSE(GetCpuDescription().empty());

    // Attached: the same file by another spelling is fine and sends nothing more.
    EXPECT_TRUE(client.Open(dir + "/./own.log", &id));
    EXPECT_FALSE(client.Open(path, &id));
    EXPECT_EQ(readFile(own), header);
    EXPECT_EQ(created, 1);

    // A second opener shares the file: it is not emptied and gets its own header.
    CDebugLogClient second(LogClientVariant::Full, hooks());
    ULONG again = 0;
    // A second client opening the same path gets the same id, and its header is appended to the
    // first rather than replacing it.
    ASSERT_TRUE(second.Open(own, &again));
    EXPECT_EQ(again, id);
    EXPECT_EQ(readFile(own), header + header);
}

TEST_F(DebugLogClientTest, RefusedOpenLeavesTheClientDetached)
{
    CDebugLogClient client(LogClientVariant::Full, hooks());
    ULONG id = 5;
    // Mode "r" is refused and a path inside a missing folder fails; either way the client keeps
    // log id 0.
    EXPECT_FALSE(client.OpenMode(dir + "/x.log", "r", &id));
    EXPECT_FALSE(client.Open(dir + "/missing/x.log", &id));
    EXPECT_EQ(client.GetLogId(), 0u);
    CDebugLogClient basic(LogClientVariant::Basic, hooks());
    EXPECT_FALSE(basic.Open(dir + "/x.log", &id)); // the basic variant only connects
}

TEST(FormatHexDumpTest, LinesOf51Then50)
{
    // Byte values start at 0xF0 and wrap past 0xFF to 00, 01 and so on.
    std::vector<BYTE> bytes(120);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(i + 0xF0);
    // Builds the expected "%02X " groups for the n bytes starting at from.
    auto groups = [](std::size_t from, std::size_t n) {
        std::string s;
        for (std::size_t i = from; i < from + n; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned>((i + 0xF0) & 0xFF));
            s += b;
        }
        return s;
    };
    EXPECT_EQ(CDebugLogClient::FormatHexDump("Rx:", 0, bytes.data()), "Rx:\n");
    EXPECT_EQ(CDebugLogClient::FormatHexDump("Rx:", 50, bytes.data()), "Rx:\n" + groups(0, 50));
    EXPECT_EQ(CDebugLogClient::FormatHexDump("Rx:", 51, bytes.data()),
              "Rx:\n" + groups(0, 51) + "\n");
    EXPECT_EQ(CDebugLogClient::FormatHexDump("Rx:", 120, bytes.data()),
              "Rx:\n" + groups(0, 51) + "\n" + groups(51, 50) + "\n" + groups(101, 19));
    EXPECT_EQ(CDebugLogClient::FormatHexDump("", 2, bytes.data()), "\nF0 F1 ");
}

} // namespace
