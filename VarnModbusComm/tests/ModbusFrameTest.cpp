// Checksums, request layouts, reply sizes and packet sizing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FrameOracle.h"
#include "ModbusMsg.h"

using namespace modbus_test;

namespace {

// Checks the byte-level building blocks of Modbus framing. It covers CRC-16 and LRC checksums, the
// literal RTU, ASCII and TCP request layouts produced by CModbusMsg, the address and size limits
// its builders enforce, expected reply lengths and per-packet data counts, frame conversions, and
// exception names. hexBytes and frameOf turn a literal hex string and a built request into byte
// vectors so the two can be compared directly. Most tests are case tables that pass each row's
// name or inputs to the failure message.
std::vector<BYTE> hexBytes(const std::string &hex)
{
    std::vector<BYTE> out;
    // Reads two digits every three characters, so the input must be single-space separated: "0E
    // 84" gives 0x0E at 0 and 0x84 at 3; a stray last character is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
        out.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<BYTE> frameOf(CModbusMsg &msg, ModbusMsgFormat framing, USHORT *expected = nullptr)
{
    BYTE buf[kModbusBufSize];
    // Passes in the buffer size and gets back the frame's length, which bounds the returned bytes.
    USHORT cap = sizeof(buf);
    USHORT exp = 0;
    EXPECT_EQ(S_OK, msg.GetRequestFrame(framing, buf, &cap, &exp));
    if (expected)
        *expected = exp;
    return {buf, buf + cap};
}

} // namespace

TEST(ModbusChecksum, CrcCheckValues)
{
    const std::string text = "123456789";
    // 0x4B37 is the standard CRC-16/MODBUS check value for the ASCII digits 1 to 9.
    EXPECT_EQ(0x4B37, ModbusCrc16(reinterpret_cast<const BYTE *>(text.data()), text.size()));

    BYTE frame[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    // The CRC 0x0A84 is appended low byte first, giving 84 then 0A.
    ModbusAppendCrc(frame, 6);
    EXPECT_EQ(0x84, frame[6]);
    EXPECT_EQ(0x0A, frame[7]);

    // Against the bitwise reference over every single byte value.
    for (int v = 0; v < 256; ++v) {
        BYTE b = static_cast<BYTE>(v);
        EXPECT_EQ(bitwiseCrc({b}), ModbusCrc16(&b, 1)) << v;
    }
    // An empty input returns the initial register value unchanged.
    EXPECT_EQ(0xFFFF, ModbusCrc16(nullptr, 0));
}

TEST(ModbusChecksum, LrcAndHexPairs)
{
    char out[2];
    ModbusHexByte(0x0A, out);
    EXPECT_EQ("0A", std::string(out, 2));
    ModbusHexByte(0xFF, out);
    EXPECT_EQ("FF", std::string(out, 2));

    struct Case {
        std::string text;
        std::string lrc;
    } cases[] = {
        {":010300000001", "FB"}, // with the colon
        {"010300000001", "FB"},  // without
        {":1103006B0003", "7E"}, // the classic example
        {":", "00"},             // nothing to add
        {":FFFF", "02"},         // the sum wraps
    };
    // The LRC is the two's complement of the sum of the hex-pair bytes, skipping the colon:
    // 01+03+00+00+00+01 = 5 gives FB, and FF+FF = 1FE wraps to FE, giving 02.
    for (const Case &c : cases) {
        ModbusLrc(c.text.data(), c.text.size(), out);
        EXPECT_EQ(c.lrc, std::string(out, 2)) << c.text;
    }
}

TEST(ModbusRequestBuilders, RtuAndAsciiFramesMatchTheLiteralBytes)
{
    const BYTE coils10[10] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
    const BYTE on[1] = {1};
    const USHORT three[1] = {3};
    const USHORT twoRegs[2] = {0x000A, 0x0102};
    const BYTE record[4] = {0x12, 0x34, 0x56, 0x78};
    const BYTE block[3] = {0xAA, 0xBB, 0xCC};
    struct Case {
        const char *name;
        std::function<HRESULT(CModbusMsg &)> init;
        std::string rtu;
        std::string ascii;
    } cases[] = {
        {"read coils", [](CModbusMsg &m) { return m.InitReadCoils(0x11, 20, 37); },
         "11 01 00 13 00 25 0E 84", ":110100130025B6\r\n"},
        {"read inputs", [](CModbusMsg &m) { return m.InitReadDiscreteInputs(0x11, 197, 22); },
         "11 02 00 C4 00 16 BA A9", ":110200C4001613\r\n"},
        {"read holding", [](CModbusMsg &m) { return m.InitReadHoldingRegs(1, 1, 10); },
         "01 03 00 00 00 0A C5 CD", ":01030000000AF2\r\n"},
        {"read input regs", [](CModbusMsg &m) { return m.InitReadInputRegs(0x11, 9, 1); },
         "11 04 00 08 00 01 B2 98", ":110400080001E2\r\n"},
        {"write coil", [&](CModbusMsg &m) { return m.InitWriteCoils(0x11, 173, 1, on); },
         "11 05 00 AC FF 00 4E 8B", ":110500ACFF003F\r\n"},
        {"write reg", [&](CModbusMsg &m) { return m.InitWriteRegs(0x11, 2, 1, three); },
         "11 06 00 01 00 03 9A 9B", ":110600010003E5\r\n"},
        {"write coils", [&](CModbusMsg &m) { return m.InitWriteCoils(0x11, 20, 10, coils10); },
         "11 0F 00 13 00 0A 02 CD 01 BF 0B", ":110F0013000A02CD01F3\r\n"},
        {"write regs", [&](CModbusMsg &m) { return m.InitWriteRegs(0x11, 2, 2, twoRegs); },
         "11 10 00 01 00 02 04 00 0A 01 02 C6 F0", ":11100001000204000A0102CB\r\n"},
        {"write reg block",
         [](CModbusMsg &m) {
             const BYTE raw[4] = {0x00, 0x0A, 0x01, 0x02};
             return m.InitWriteRegBlock(0x11, 2, 2, raw);
         },
         "11 10 00 01 00 02 04 00 0A 01 02 C6 F0", ":11100001000204000A0102CB\r\n"},
        {"report slave id", [](CModbusMsg &m) { return m.InitReportSlaveId(0x11); }, "11 11 CD EC",
         ":1111DE\r\n"},
        {"read file record", [](CModbusMsg &m) { return m.InitReadFileRecord(1, 4, 2, 2); },
         "01 14 07 06 00 04 00 01 00 02 D8 E5", ":01140706000400010002D7\r\n"},
        {"write file record",
         [&](CModbusMsg &m) { return m.InitWriteFileRecord(1, 4, 7, 2, record); },
         "01 15 0B 06 00 04 00 06 00 02 12 34 56 78 34 32", ":01150B0600040006000212345678B9\r\n"},
        {"read large block", [](CModbusMsg &m) { return m.InitReadLargeBlock(1, 2, 257, 32); },
         "01 41 00 02 00 00 01 00 20 93 66", ":0141000200000100209B\r\n"},
        {"write large block",
         [&](CModbusMsg &m) { return m.InitWriteLargeBlock(1, 8, 1, 3, block); },
         "01 42 00 08 00 00 00 00 03 AA BB CC F2 B9", ":014200080000000003AABBCC81\r\n"},
    };
    for (const Case &c : cases) {
        CModbusMsg msg;
        ASSERT_EQ(S_OK, c.init(msg)) << c.name;
        EXPECT_EQ(hexBytes(c.rtu), frameOf(msg, e_mbMsg_RTU)) << c.name;
        EXPECT_EQ(bytesOf(c.ascii), frameOf(msg, e_mbMsg_ASCII)) << c.name;
        // The message remembers the framing of its last GetRequestFrame call, ASCII here.
        EXPECT_EQ(e_mbMsg_ASCII, msg.Framing()) << c.name;
    }
}

TEST(ModbusRequestBuilders, IpFrameWrapsTheRequestWithoutItsCrc)
{
    CModbusMsg msg;
    ASSERT_EQ(S_OK, msg.InitReadHoldingRegs(1, 1, 10));
    USHORT expected = 0;
    // The TCP frame is a 6-byte header of transaction 0, protocol 0 and length 6 (unit plus five
    // PDU bytes), then the request with no CRC.
    EXPECT_EQ(hexBytes("00 00 00 00 00 06 01 03 00 00 00 0A"), frameOf(msg, e_mbMsg_IP, &expected));
    // The reply needs a 7-byte header, the function code and a byte count, plus 20 bytes for ten
    // registers.
    EXPECT_EQ(9 + 20, expected);
}

TEST(ModbusRequestBuilders, RejectsBadAddressesAndOversizedFrames)
{
    std::vector<USHORT> regs(128, 0x1234);
    std::vector<BYTE> data(600, 0x55);
    struct Case {
        const char *name;
        std::function<HRESULT(CModbusMsg &)> init;
        HRESULT expected;
    } cases[] = {
        {"device 248", [](CModbusMsg &m) { return m.InitReadHoldingRegs(248, 1, 1); },
         MBAPI_E_INVALID_DEVICE_ADDRESS},
        {"device 256", [](CModbusMsg &m) { return m.InitReportSlaveId(256); },
         MBAPI_E_INVALID_DEVICE_ADDRESS},
        {"device 0", [](CModbusMsg &m) { return m.InitReadHoldingRegs(0, 1, 1); }, S_OK},
        {"device 255", [](CModbusMsg &m) { return m.InitReadHoldingRegs(255, 1, 1); }, S_OK},
        {"data address 0", [](CModbusMsg &m) { return m.InitReadCoils(1, 0, 1); },
         MBAPI_E_INVALID_DATA_ADDRESS},
        {"data address 10000", [](CModbusMsg &m) { return m.InitReadInputRegs(1, 10000, 1); },
         MBAPI_E_INVALID_DATA_ADDRESS},
        {"data address 9999", [](CModbusMsg &m) { return m.InitReadInputRegs(1, 9999, 1); }, S_OK},
        {"record 0", [](CModbusMsg &m) { return m.InitReadFileRecord(1, 1, 0, 1); },
         MBAPI_E_INVALID_DATA_ADDRESS},
        {"offset 0", [](CModbusMsg &m) { return m.InitReadLargeBlock(1, 1, 0, 1); },
         MBAPI_E_INVALID_DATA_ADDRESS},
        {"127 registers", [&](CModbusMsg &m) { return m.InitWriteRegs(1, 1, 127, regs.data()); },
         S_OK},
        {"128 registers", [&](CModbusMsg &m) { return m.InitWriteRegs(1, 1, 128, regs.data()); },
         MBAPI_E_INVALID_BUFFER_SIZE},
        {"128 register block",
         [&](CModbusMsg &m) { return m.InitWriteRegBlock(1, 1, 128, data.data()); },
         MBAPI_E_INVALID_BUFFER_SIZE},
        {"124 record registers",
         [&](CModbusMsg &m) { return m.InitWriteFileRecord(1, 1, 1, 124, data.data()); }, S_OK},
        {"125 record registers",
         [&](CModbusMsg &m) { return m.InitWriteFileRecord(1, 1, 1, 125, data.data()); },
         MBAPI_E_INVALID_BUFFER_SIZE},
        {"256 block bytes",
         [&](CModbusMsg &m) { return m.InitWriteLargeBlock(1, 1, 1, 256, data.data()); },
         MBAPI_E_INVALID_BUFFER_SIZE},
        {"2041 coils",
         [&](CModbusMsg &m) {
             std::vector<BYTE> coils(2041, 1);
             return m.InitWriteCoils(1, 1, 2041, coils.data());
         },
         MBAPI_E_INVALID_BUFFER_SIZE},
    };
    for (const Case &c : cases) {
        CModbusMsg msg;
        EXPECT_EQ(c.expected, c.init(msg)) << c.name;
        // A refused build leaves the message uninitialised, so it cannot be framed afterwards.
        EXPECT_EQ(SUCCEEDED(c.expected), msg.IsInitialized()) << c.name;
    }
}

TEST(ModbusRequestBuilders, FrameNeedsInitialisationAndRoom)
{
    CModbusMsg msg;
    BYTE buf[kModbusBufSize];
    USHORT cap = sizeof(buf);
    USHORT expected = 0;
    EXPECT_EQ(MBAPI_E_NOT_INITIALIZED, msg.GetRequestFrame(e_mbMsg_RTU, buf, &cap, &expected));

    ASSERT_EQ(S_OK, msg.InitReadHoldingRegs(1, 1, 1));
    cap = 4;
    EXPECT_EQ(MBAPI_E_INVALID_BUFFER_SIZE, msg.GetRequestFrame(e_mbMsg_RTU, buf, &cap, &expected));
    // On a short buffer the needed size is written back: 8 for this RTU request.
    EXPECT_EQ(8, cap);
    cap = 16;
    EXPECT_EQ(MBAPI_E_INVALID_BUFFER_SIZE,
              msg.GetRequestFrame(e_mbMsg_ASCII, buf, &cap, &expected));
    // ASCII takes a colon, 12 hex characters for six bytes, 2 for the LRC and CRLF: 17.
    EXPECT_EQ(17, cap);

    // 127 registers make a 263-byte request: too long for ASCII in 521 bytes.
    std::vector<USHORT> regs(127, 0);
    ASSERT_EQ(S_OK, msg.InitWriteRegs(1, 1, 127, regs.data()));
    cap = sizeof(buf);
    // Without its CRC the request is 261 bytes, which becomes 2 × 261 + 5 = 527 ASCII characters.
    EXPECT_EQ(MBAPI_E_FORMATTING, msg.GetRequestFrame(e_mbMsg_ASCII, buf, &cap, &expected));
}

TEST(ModbusFrameSizes, ExpectedReplyLengths)
{
    struct Case {
        ModbusMsgFormat framing;
        BYTE fc;
        USHORT count;
        int expected;
    } cases[] = {
        {e_mbMsg_RTU, 3, 10, 25},    {e_mbMsg_ASCII, 3, 10, 51}, {e_mbMsg_IP, 3, 10, 29},
        {e_mbMsg_RTU, 4, 1, 7},      {e_mbMsg_RTU, 1, 1, 6},     {e_mbMsg_RTU, 2, 9, 7},
        {e_mbMsg_ASCII, 1, 16, 15},  {e_mbMsg_RTU, 5, 1, 8},     {e_mbMsg_RTU, 6, 1, 8},
        {e_mbMsg_ASCII, 6, 1, 17},   {e_mbMsg_RTU, 15, 10, 8},   {e_mbMsg_RTU, 16, 2, 8},
        {e_mbMsg_RTU, 17, 0, 17},    {e_mbMsg_ASCII, 17, 0, 35}, {e_mbMsg_IP, 17, 0, 21},
        {e_mbMsg_RTU, 20, 121, 249}, {e_mbMsg_RTU, 21, 2, 16},   {e_mbMsg_RTU, 65, 244, 249},
        {e_mbMsg_ASCII, 65, 10, 31}, {e_mbMsg_RTU, 66, 3, 9},    {e_mbMsg_RTU, 99, 5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, ModbusExpectedResponseLength(c.framing, c.fc, c.count))
            << int(c.fc) << "/" << c.framing << "/" << c.count;
}

TEST(ModbusFrameSizes, BroadcastWritesExpectNoReply)
{
    const USHORT value[1] = {7};
    CModbusMsg write;
    ASSERT_EQ(S_OK, write.InitWriteRegs(0, 1, 1, value));
    USHORT expected = 99;
    frameOf(write, e_mbMsg_RTU, &expected);
    // A write to address 0 expects no reply at all.
    EXPECT_EQ(0, expected);

    CModbusMsg read;
    ASSERT_EQ(S_OK, read.InitReadHoldingRegs(0, 1, 1));
    frameOf(read, e_mbMsg_RTU, &expected);
    // A read from address 0 still expects a normal reply.
    EXPECT_EQ(7, expected);

    CModbusMsg coil;
    const BYTE on[1] = {1};
    ASSERT_EQ(S_OK, coil.InitWriteCoils(1, 1, 1, on));
    frameOf(coil, e_mbMsg_RTU, &expected);
    EXPECT_EQ(8, expected); // the echo of the request
}

TEST(ModbusFrameSizes, MaxDataCount)
{
    struct Case {
        ULONG packet;
        BYTE fc;
        ModbusMsgFormat framing;
        USHORT expected;
    } cases[] = {
        {255, 20, e_mbMsg_RTU, 121}, // 255 - 12 = 243 bytes
        {255, 65, e_mbMsg_RTU, 122}, // 244 bytes per large block
        {255, 21, e_mbMsg_RTU, 121},  {255, 66, e_mbMsg_RTU, 122},
        {255, 20, e_mbMsg_ASCII, 57},                              // (255 - 25) / 2 / 2
        {255, 3, e_mbMsg_RTU, 123},   {1000, 3, e_mbMsg_RTU, 127}, // cut to 255 bytes
        {255, 1, e_mbMsg_RTU, 1976},                               // coils: 247 x 8
        {255, 15, e_mbMsg_RTU, 1968}, {12, 20, e_mbMsg_RTU, 0},    // nothing left
        {13, 20, e_mbMsg_RTU, 0},                                  // one byte is no register
        {14, 20, e_mbMsg_RTU, 1},     {0, 3, e_mbMsg_RTU, 0},
        {26, 20, e_mbMsg_ASCII, 0}, // one byte halves to nothing
        {255, 20, e_mbMsg_IP, 119},
    };
    // The bounds show that a packet too small to hold the overhead, or one leaving a single byte,
    // gives 0 registers.
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, ModbusMaxDataCount(c.packet, c.fc, c.framing))
            << c.packet << "/" << int(c.fc) << "/" << c.framing;
}

TEST(ModbusFrameConversion, MbapAndAsciiRoundTrips)
{
    const std::vector<BYTE> request = rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
    BYTE out[kModbusBufSize];
    std::size_t len = 0;
    ASSERT_EQ(S_OK, ModbusRtuToMbap(request.data(), request.size(), out, sizeof(out), &len));
    // The 8-byte RTU frame loses its 2-byte CRC and gains a 6-byte header: 6 + 6 = 12.
    ASSERT_EQ(12u, len);
    BYTE back[kModbusBufSize];
    std::size_t backLen = 0;
    ASSERT_EQ(S_OK, ModbusMbapToRtu(out, len, back, sizeof(back), &backLen));
    EXPECT_EQ(request, std::vector<BYTE>(back, back + backLen));

    char text[kModbusBufSize];
    ASSERT_EQ(S_OK, ModbusRtuToAscii(request.data(), request.size(), text, sizeof(text), &len));
    ASSERT_EQ(S_OK, ModbusAsciiToRtu(text, len, back, sizeof(back), &backLen));
    EXPECT_EQ(request, std::vector<BYTE>(back, back + backLen));

    // A one-byte frame is refused, as is an output buffer of 26 characters.
    EXPECT_EQ(MBAPI_E_FORMATTING, ModbusRtuToAscii(request.data(), 1, text, sizeof(text), &len));
    EXPECT_EQ(MBAPI_E_FORMATTING, ModbusRtuToAscii(request.data(), request.size(), text, 26, &len));
    // An odd number of hex digits, a non-hex character and a TCP frame shorter than its header are
    // each refused.
    EXPECT_EQ(MBAPI_E_FORMATTING, ModbusAsciiToRtu(":0\r\n", 4, back, sizeof(back), &backLen));
    EXPECT_EQ(MBAPI_E_FORMATTING, ModbusAsciiToRtu(":0G03FB\r\n", 9, back, sizeof(back), &backLen));
    EXPECT_EQ(MBAPI_E_FORMATTING, ModbusMbapToRtu(out, 5, back, sizeof(back), &backLen));
}

TEST(ModbusExceptionNames, Table)
{
    const char *names[] = {"No Error",           "Illegal Function",     "Illegal Data Address",
                           "Illegal Data Value", "Slave Device Failure", "Acknowledge",
                           "Slave Device Busy",  "Negative Acknowledge", "Memory Parity Error"};
    for (BYTE code = 0; code < 9; ++code)
        EXPECT_STREQ(names[code], ModbusExceptionName(code));
    // Any code past the eight listed gets the same fallback name.
    EXPECT_STREQ("Unknown Error", ModbusExceptionName(9));
    EXPECT_STREQ("Unknown Error", ModbusExceptionName(255));
}
