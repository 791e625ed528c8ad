// Receive takes what has arrived in one read: the caller still sees every byte in order,
// never more than it asked for, and one log line per receive.

#include <cstring>
#include <string>

#include "SerialPortFixture.h"
#include "DebugLogClient.h"

namespace {

std::string text(const BYTE *p, ULONG n)
{
    return std::string(reinterpret_cast<const char *>(p), n);
}

std::string pattern(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    return s;
}

} // namespace

using SerialReceiveChunks = SerialPortFixture;

TEST_F(SerialReceiveChunks, ALargeReplyArrivesWholeWithOneLogLine)
{
    engine->SetReadTimeOut(1000);
    settle();
    const std::string reply = pattern(521);
    ASSERT_TRUE(pty.write(reply));
    BYTE buf[521];
    ULONG count = sizeof buf;
    ASSERT_EQ(engine->Receive(&count, buf), S_OK);
    EXPECT_EQ(count, 521u);
    EXPECT_EQ(text(buf, count), reply);
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], CDebugLogClient::FormatHexDump("Receive: ", count, buf));
    EXPECT_EQ(stats().m_ulRcvdCnt, 1u);
}

TEST_F(SerialReceiveChunks, ReadsNeverTakeMoreThanAskedFor)
{
    engine->SetReadTimeOut(1000);
    settle();
    const std::string line = pattern(300);
    ASSERT_TRUE(pty.write(line));
    // Uneven pieces of what already waits on the line, each its own receive.
    const ULONG pieces[] = {1, 7, 100, 2, 190};
    std::string got;
    for (ULONG piece : pieces) {
        BYTE buf[200];
        std::memset(buf, 0xEE, sizeof buf);
        ULONG count = piece;
        ASSERT_EQ(engine->Receive(&count, buf), S_OK);
        ASSERT_EQ(count, piece);
        EXPECT_EQ(buf[piece], 0xEE) << "written past the count";
        got += text(buf, count);
    }
    EXPECT_EQ(got, line);
    EXPECT_EQ(stats().m_ulRcvdCnt, 5u);
}

TEST_F(SerialReceiveChunks, BytesAfterTheTerminatorStayOnTheLine)
{
    engine->SetReadTimeOut(1000);
    settle();
    ASSERT_TRUE(pty.write(":0103\r\nNEXT"));
    BYTE buf[32] = {};
    ULONG count = sizeof buf;
    ASSERT_EQ(engine->ReceiveUntil(&count, buf, '\n'), S_OK);
    EXPECT_EQ(text(buf, count), ":0103\r\n");
    count = 4;
    ASSERT_EQ(engine->Receive(&count, buf), S_OK);
    EXPECT_EQ(text(buf, count), "NEXT");
}
