// Reply checks and value extraction of CModbusMsg.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "FrameOracle.h"
#include "ModbusMsg.h"

using namespace modbus_test;

namespace {

// A request in the given framing whose frame has been produced.
CModbusMsg readRegs(USHORT dev, USHORT addr, USHORT count, ModbusMsgFormat framing = e_mbMsg_RTU)
{
    // Builds a holding-register read and renders its request frame in the given framing; the ASCII
    // and IP tests pass their framing here and then load replies in it. The helper returns a
    // value, so it uses EXPECT rather than ASSERT.
    CModbusMsg msg;
    EXPECT_EQ(S_OK, msg.InitReadHoldingRegs(dev, addr, count));
    BYTE buf[kModbusBufSize];
    USHORT cap = sizeof(buf);
    USHORT expected = 0;
    // cap carries the buffer size in and the frame length out; the expected reply length is not
    // used.
    EXPECT_EQ(S_OK, msg.GetRequestFrame(framing, buf, &cap, &expected));
    return msg;
}

HRESULT load(CModbusMsg &msg, const std::vector<BYTE> &reply)
{
    // LoadResponse gets the byte count and a pointer into the caller's vector, which keeps owning
    // the bytes.
    return msg.LoadResponse(reply.size(), reply.data());
}

void produceFrame(CModbusMsg &msg, ModbusMsgFormat framing = e_mbMsg_RTU)
{
    // Returns void so that ASSERT_EQ, which gtest allows only in void functions, can stop the test
    // when the frame cannot be produced.
    BYTE buf[kModbusBufSize];
    USHORT cap = sizeof(buf);
    USHORT expected = 0;
    ASSERT_EQ(S_OK, msg.GetRequestFrame(framing, buf, &cap, &expected));
}

} // namespace

// Checks are expected in this order: at least five bytes, then CRC, address, function, exception,
// and lengths last. Each case is built to fail at exactly one step.
TEST(ModbusLoadResponse, ChecksRunInOrder)
{
    // Two registers of device 1 from address 1: 01 03 04 <4 bytes> CRC.
    const std::vector<BYTE> good = rtu({1, 3, 4, 0x00, 0x01, 0x00, 0x02});
    std::vector<BYTE> badCrc = good;
    // Flipping every bit of the last CRC byte leaves the data intact but breaks the checksum.
    badCrc.back() ^= 0xFF;
    struct Case {
        const char *name;
        std::vector<BYTE> reply;
        HRESULT expected;
    } cases[] = {
        {"good", good, S_OK},
        {"shorter than 5", {1, 3, 4, 0}, MBAPI_E_RESPONSE_INCOMPLETE},
        {"bad crc", badCrc, MBAPI_E_RESPONSE_CRC},
        {"other device", rtu({2, 3, 4, 0, 1, 0, 2}), MBAPI_E_RESPONSE_ADDRESS},
        {"other function", rtu({1, 4, 4, 0, 1, 0, 2}), MBAPI_E_RESPONSE_FUNCTION},
        {"crc checked before address",
         [&] {
             auto r = rtu({2, 3, 4, 0, 1, 0, 2});
             // The device-2 reply gets its CRC first and then has a data byte changed, so both the
             // address and the CRC are wrong. CRC still wins, which shows it is checked first.
             r[3] ^= 1;
             return r;
         }(),
         MBAPI_E_RESPONSE_CRC},
        {"exception", rtu({1, 0x83, 2}), MBAPI_E_RESPONSE_EXCEPTION},
        // Length fields that disagree with the frame or the request.
        {"byte count above the frame", rtu({1, 3, 6, 0, 1, 0, 2}), MBAPI_E_RESPONSE_FORMATTING},
        {"byte count below the frame", rtu({1, 3, 2, 0, 1, 0, 2}), MBAPI_E_RESPONSE_FORMATTING},
        {"fewer registers than asked", rtu({1, 3, 2, 0, 1}), MBAPI_E_RESPONSE_FORMATTING},
        {"padded exception", rtu({1, 0x83, 2, 0}), MBAPI_E_RESPONSE_FORMATTING},
        {"longer than the buffer", std::vector<BYTE>(600, 1), MBAPI_E_RESPONSE_CRC},
    };
    for (const Case &c : cases) {
        CModbusMsg msg = readRegs(1, 1, 2);
        EXPECT_EQ(c.expected, load(msg, c.reply)) << c.name;
        // Only an accepted reply and an exception reply are stored on the message; every other
        // failure leaves it without a response.
        bool stored = c.expected == S_OK || c.expected == MBAPI_E_RESPONSE_EXCEPTION;
        EXPECT_EQ(stored, msg.HasResponse()) << c.name;
        EXPECT_EQ(c.expected == MBAPI_E_RESPONSE_EXCEPTION, msg.IsException()) << c.name;
    }
}

TEST(ModbusLoadResponse, StateChecks)
{
    CModbusMsg fresh;
    const std::vector<BYTE> reply = rtu({1, 3, 2, 0, 1});
    // A message with no request refuses any reply.
    EXPECT_EQ(MBAPI_E_NOT_LOADED, load(fresh, reply));

    CModbusMsg msg = readRegs(1, 1, 1);
    EXPECT_EQ(S_OK, load(msg, reply));
    // A second reply is refused until DiscardResponse drops the first.
    EXPECT_EQ(MBAPI_E_RESPONSE_ALREADY_LOADED, load(msg, reply));
    msg.DiscardResponse();
    EXPECT_FALSE(msg.HasResponse());
    EXPECT_EQ(S_OK, load(msg, reply));

    // A new request clears the reply.
    ASSERT_EQ(S_OK, msg.InitReadHoldingRegs(1, 1, 1));
    EXPECT_FALSE(msg.HasResponse());
}

// In "good", response length 6 counts the file-length byte and five more. File length 5 counts
// reference type 6 and four data bytes, that is two registers. Each bad case breaks one of these
// links.
TEST(ModbusLoadResponse, FileRecordLengthsAgree)
{
    // 01 14 <resp len> <file resp len> 06 <2n data>: two registers.
    struct Case {
        const char *name;
        std::vector<BYTE> reply;
        HRESULT expected;
    } cases[] = {
        {"good", rtu({1, 20, 6, 5, 6, 0xA1, 0xA2, 0xB1, 0xB2}), S_OK},
        {"reference type", rtu({1, 20, 6, 5, 7, 0xA1, 0xA2, 0xB1, 0xB2}),
         MBAPI_E_RESPONSE_FORMATTING},
        {"lengths disagree", rtu({1, 20, 6, 3, 6, 0xA1, 0xA2, 0xB1, 0xB2}),
         MBAPI_E_RESPONSE_FORMATTING},
        {"short record", rtu({1, 20, 4, 3, 6, 0xA1, 0xA2}), MBAPI_E_RESPONSE_FORMATTING},
        {"lying response length", rtu({1, 20, 8, 7, 6, 0xA1, 0xA2, 0xB1, 0xB2}),
         MBAPI_E_RESPONSE_FORMATTING},
        {"zero file length", rtu({1, 20, 1, 0, 6}), MBAPI_E_RESPONSE_FORMATTING},
    };
    for (const Case &c : cases) {
        CModbusMsg msg;
        // Two registers are asked for, so four data bytes are the only record length accepted.
        ASSERT_EQ(S_OK, msg.InitReadFileRecord(1, 3, 1, 2));
        ASSERT_NO_FATAL_FAILURE(produceFrame(msg));
        EXPECT_EQ(c.expected, load(msg, c.reply)) << c.name;
        if (c.expected == S_OK) {
            USHORT len = 0;
            EXPECT_EQ(S_OK, msg.GetDataLength(&len));
            EXPECT_EQ(4, len);
            BYTE data[4];
            USHORT cap = 3;
            // A buffer that is too small fails and reports the needed size, 4, through cap.
            EXPECT_EQ(MBAPI_E_RESPONSE_BUFFER_SMALL, msg.GetData(data, &cap));
            EXPECT_EQ(4, cap);
            cap = sizeof(data);
            ASSERT_EQ(S_OK, msg.GetData(data, &cap));
            EXPECT_EQ((std::vector<BYTE>{0xA1, 0xA2, 0xB1, 0xB2}),
                      std::vector<BYTE>(data, data + 4));
        }
    }
}

TEST(ModbusLoadResponse, WriteAndLargeBlockReplyLengths)
{
    const USHORT value[1] = {5};
    CModbusMsg write;
    ASSERT_EQ(S_OK, write.InitWriteRegs(1, 1, 1, value));
    ASSERT_NO_FATAL_FAILURE(produceFrame(write));
    // A function-6 reply must echo four bytes after the function code; three are rejected.
    EXPECT_EQ(MBAPI_E_RESPONSE_FORMATTING, load(write, rtu({1, 6, 0, 0, 0})));
    EXPECT_EQ(S_OK, load(write, rtu({1, 6, 0, 0, 0, 5})));

    CModbusMsg large;
    // The reply's count must match the request's 3: a count of 2 with two bytes is rejected, while
    // 3 with three bytes is accepted.
    ASSERT_EQ(S_OK, large.InitReadLargeBlock(1, 2, 1, 3));
    ASSERT_NO_FATAL_FAILURE(produceFrame(large));
    EXPECT_EQ(MBAPI_E_RESPONSE_FORMATTING, load(large, rtu({1, 65, 2, 9, 8})));
    EXPECT_EQ(S_OK, load(large, rtu({1, 65, 3, 9, 8, 7})));
    BYTE data[3];
    USHORT cap = sizeof(data);
    ASSERT_EQ(S_OK, large.GetData(data, &cap));
    EXPECT_EQ(3, cap);
    // data[2] is the last of the three bytes, 7.
    EXPECT_EQ(7, data[2]);
}

TEST(ModbusLoadResponse, AsciiReplies)
{
    CModbusMsg msg = readRegs(1, 1, 1, e_mbMsg_ASCII);
    // ascii() builds the text frame, and bytesOf turns it into the bytes LoadResponse takes.
    EXPECT_EQ(S_OK, load(msg, bytesOf(ascii({1, 3, 2, 0x12, 0x34}))));
    USHORT v = 0;
    EXPECT_EQ(S_OK, msg.ExtractUShort(1, &v));
    EXPECT_EQ(0x1234, v);

    // The exception reply is 11 characters, shorter than any data reply.
    CModbusMsg exc = readRegs(1, 1, 1, e_mbMsg_ASCII);
    std::vector<BYTE> exception = bytesOf(ascii({1, 0x83, 2}));
    // ':' + six hex digits for three bytes + two LRC digits + CR LF = 11.
    ASSERT_EQ(11u, exception.size());
    EXPECT_EQ(MBAPI_E_RESPONSE_EXCEPTION, load(exc, exception));
    BYTE code = 0;
    EXPECT_EQ(S_OK, exc.GetExceptionCode(&code));
    EXPECT_EQ(2, code);

    CModbusMsg shortMsg = readRegs(1, 1, 1, e_mbMsg_ASCII);
    // Seven characters hold only device and function, too few for any reply.
    EXPECT_EQ(MBAPI_E_RESPONSE_INCOMPLETE, load(shortMsg, bytesOf(":0183\r\n")));

    // Lower-case LRC digits fail the checksum; lower-case data digits are read.
    CModbusMsg lower = readRegs(1, 1, 1, e_mbMsg_ASCII);
    // The LRC of 01 03 02 00 01 is 0x100 − 7 = 0xF9. Written in lower case, it fails the checksum
    // check although the value is right.
    EXPECT_EQ(MBAPI_E_RESPONSE_CRC, load(lower, bytesOf(":0103020001f9\r\n")));
    CModbusMsg lowerData = readRegs(1, 1, 1, e_mbMsg_ASCII);
    // Bytes 01 03 02 AB CD sum to 0x17E, so the LRC is 0x82, and the lower-case data digits are
    // accepted.
    EXPECT_EQ(S_OK, load(lowerData, bytesOf(":010302abcd82\r\n")));
}

TEST(ModbusLoadResponse, IpReplies)
{
    CModbusMsg msg = readRegs(1, 1, 1, e_mbMsg_IP);
    // The six header bytes end with length 5, covering unit 1, function 3, byte count 2 and two
    // data bytes; no CRC follows in this framing.
    EXPECT_EQ(S_OK, load(msg, {0, 0, 0, 0, 0, 5, 1, 3, 2, 0xBE, 0xEF}));
    USHORT v = 0;
    EXPECT_EQ(S_OK, msg.ExtractUShort(1, &v));
    EXPECT_EQ(0xBEEF, v);

    CModbusMsg shortMsg = readRegs(1, 1, 1, e_mbMsg_IP);
    // Length 3 with only unit and function present makes eight bytes in all, too short even for an
    // exception.
    EXPECT_EQ(MBAPI_E_RESPONSE_INCOMPLETE, load(shortMsg, {0, 0, 0, 0, 0, 3, 1, 0x83}));
}

TEST(ModbusLoadResponse, ExceptionReplyIsKept)
{
    CModbusMsg msg = readRegs(1, 1, 1);
    EXPECT_EQ(MBAPI_E_RESPONSE_EXCEPTION, load(msg, rtu({1, 0x83, 2})));
    BYTE code = 0;
    EXPECT_EQ(S_OK, msg.GetExceptionCode(&code));
    EXPECT_EQ(2, code);
    EXPECT_STREQ("Illegal Data Address", ModbusExceptionName(code));
    SHORT v = 0;
    // Value extraction from a stored exception reply returns the exception result rather than a
    // value.
    EXPECT_EQ(MBAPI_E_RESPONSE_EXCEPTION, msg.ExtractShort(1, &v));

    CModbusMsg normal = readRegs(1, 1, 1);
    // Before any reply the code is unavailable; after a normal reply the call fails with E_FAIL.
    EXPECT_EQ(MBAPI_E_RESPONSE_NOT_LOADED, normal.GetExceptionCode(&code));
    ASSERT_EQ(S_OK, load(normal, rtu({1, 3, 2, 0, 1})));
    EXPECT_EQ(E_FAIL, normal.GetExceptionCode(&code));
}

TEST(ModbusExtract, RegistersAndWordOrder)
{
    // Registers 10..13 of device 1: 0x0001, 0x0002, 0x3F80, 0x0000.
    CModbusMsg msg = readRegs(1, 10, 4);
    ASSERT_EQ(S_OK, load(msg, rtu({1, 3, 8, 0x00, 0x01, 0x00, 0x02, 0x3F, 0x80, 0x00, 0x00})));

    UINT u = 0;
    // With swap false the first register is the low word (0x0001 | 0x0002 << 16); with true it is
    // the high word.
    EXPECT_EQ(S_OK, msg.ExtractUInt(10, false, &u));
    EXPECT_EQ(0x00020001u, u);
    EXPECT_EQ(S_OK, msg.ExtractUInt(10, true, &u));
    EXPECT_EQ(0x00010002u, u);

    FLOAT f = 0;
    // 0x3F80 followed by 0x0000, first register high, gives 0x3F800000, which is 1.0 in IEEE-754
    // single precision. Unswapped, the value is 0x00003F80, a tiny denormal.
    EXPECT_EQ(S_OK, msg.ExtractFloat(12, true, &f));
    EXPECT_EQ(1.0f, f);
    EXPECT_EQ(S_OK, msg.ExtractFloat(12, false, &f));
    EXPECT_NE(1.0f, f);

    INT i = 0;
    EXPECT_EQ(S_OK, msg.ExtractInt(11, false, &i));
    // Register 11 (0x0002) is the low word and register 12 (0x3F80) the high word.
    EXPECT_EQ(static_cast<INT>(0x3F800002u), i);

    SHORT s = 0;
    EXPECT_EQ(S_OK, msg.ExtractShort(12, &s));
    EXPECT_EQ(0x3F80, s);

    // The register after the last one, and one before the first.
    USHORT us = 77;
    // 14 lies one past the four registers 10–13, and a failure also zeroes the output.
    EXPECT_EQ(MBAPI_E_RESPONSE_GET_REQUEST, msg.ExtractUShort(14, &us));
    EXPECT_EQ(0, us);
    EXPECT_EQ(MBAPI_E_RESPONSE_GET_REQUEST, msg.ExtractUShort(9, &us));
    u = 77;
    // 13 is inside the reply, but a 32-bit value also needs 14.
    EXPECT_EQ(MBAPI_E_RESPONSE_GET_REQUEST, msg.ExtractUInt(13, false, &u));
    EXPECT_EQ(0u, u);
    BYTE bit = 0;
    // Bits cannot be taken from a register reply.
    EXPECT_EQ(MBAPI_E_RESPONSE_GET_REQUEST, msg.ExtractBit(10, &bit));
}

TEST(ModbusExtract, BlockIsAlwaysTerminated)
{
    CModbusMsg msg = readRegs(1, 1, 3);
    ASSERT_EQ(S_OK, load(msg, rtu({1, 3, 6, 'A', 'B', 'C', 'D', 'E', 'F'})));
    BYTE block[6];
    // Three registers give six bytes, and the terminating zero overwrites the last of them, so
    // "ABCDEF" becomes "ABCDE".
    ASSERT_EQ(S_OK, msg.ExtractBlock(1, 3, block));
    EXPECT_EQ(0, std::memcmp(block, "ABCDE\0", 6));
    // Registers 2 and 3 give "CDEF", which ends as "CDE" plus the zero.
    ASSERT_EQ(S_OK, msg.ExtractBlock(2, 2, block));
    EXPECT_EQ(0, std::memcmp(block, "CDE\0", 4));

    std::memset(block, 0x55, sizeof(block));
    // Registers 2 to 4 run past the reply, and the failure still zeroes all six bytes of the
    // buffer.
    EXPECT_EQ(MBAPI_E_RESPONSE_GET_REQUEST, msg.ExtractBlock(2, 3, block));
    EXPECT_EQ(std::vector<BYTE>(6, 0), std::vector<BYTE>(block, block + 6));
}

TEST(ModbusExtract, Bits)
{
    CModbusMsg msg;
    ASSERT_EQ(S_OK, msg.InitReadCoils(1, 100, 10));
    ASSERT_NO_FATAL_FAILURE(produceFrame(msg));
    // Bits come least significant first: 0xCD = 1100 1101 gives 1,0,1,1,0,0,1,1 for coils 100–107,
    // and 0x01 gives 1,0 for 108 and 109.
    ASSERT_EQ(S_OK, load(msg, rtu({1, 1, 2, 0xCD, 0x01})));
    const BYTE expected[10] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
    for (USHORT i = 0; i < 10; ++i) {
        BYTE bit = 9;
        EXPECT_EQ(S_OK, msg.ExtractBit(100 + i, &bit));
        EXPECT_EQ(expected[i], bit) << i;
    }
    BYTE bit = 0;
    // Bits 10-15 of the last byte lie inside the reply; 16 does not.
    EXPECT_EQ(S_OK, msg.ExtractBit(115, &bit));
    // The limit is set by the bytes received, not by the 10 coils asked for.
    EXPECT_EQ(MBAPI_E_RESPONSE_GET_REQUEST, msg.ExtractBit(116, &bit));
    SHORT s = 0;
    // Register values cannot be taken from a coil reply.
    EXPECT_EQ(MBAPI_E_RESPONSE_GET_REQUEST, msg.ExtractShort(100, &s));
}

TEST(ModbusExtract, NeedsALoadedReadReply)
{
    CModbusMsg msg = readRegs(1, 1, 1);
    SHORT s = 0;
    // The request frame exists, but no reply has been loaded.
    EXPECT_EQ(MBAPI_E_RESPONSE_NOT_LOADED, msg.ExtractShort(1, &s));

    const USHORT value[1] = {1};
    CModbusMsg write;
    ASSERT_EQ(S_OK, write.InitWriteRegs(1, 1, 1, value));
    ASSERT_NO_FATAL_FAILURE(produceFrame(write));
    ASSERT_EQ(S_OK, load(write, rtu({1, 6, 0, 0, 0, 1})));
    // A write reply carries no data, so neither a value nor a data length can be taken from it.
    EXPECT_EQ(MBAPI_E_RESPONSE_GET_REQUEST, write.ExtractShort(1, &s));
    USHORT len = 0;
    EXPECT_EQ(MBAPI_E_RESPONSE_GET_REQUEST, write.GetDataLength(&len));
}

TEST(ModbusExtract, SlaveIdBlock)
{
    // Byte count 12: D5, a byte not looked at, the run indicator and nine bytes of fields.
    auto reply = [](BYTE marker, BYTE run, std::vector<BYTE> extra = {}) {
        // After the run byte come manufacturer 0x07, instrument 0x001C = 28, version 0x041A =
        // 1050, template 0x02, in-buffer 0xFF, out-buffer 0x80 and response time 0x05. The
        // two-byte fields are high byte first.
        std::vector<BYTE> b = {1,    17,   12,   marker, 0x00, run,  0x07, 0x00,
                               0x1C, 0x04, 0x1A, 0x02,   0xFF, 0x80, 0x05};
        b.insert(b.end(), extra.begin(), extra.end());
        // The count byte is recomputed from the size, so the extra byte in the last case yields a
        // consistent count of 13 rather than a mismatch.
        b[2] = static_cast<BYTE>(b.size() - 3);
        return rtu(b);
    };
    struct Case {
        const char *name;
        std::vector<BYTE> reply;
        HRESULT expected;
    } cases[] = {
        {"standard", reply(0xD5, 1), S_OK},
        {"marker D4", reply(0xD4, 1), MBAPI_E_RESPONSE_ID_BLOCK},
        {"not running", reply(0xD5, 0), MBAPI_E_RESPONSE_ID_BLOCK},
        {"18 bytes", reply(0xD5, 1, {0}), MBAPI_E_RESPONSE_ID_BLOCK},
    };
    for (const Case &c : cases) {
        CModbusMsg msg;
        ASSERT_EQ(S_OK, msg.InitReportSlaveId(1));
        ASSERT_NO_FATAL_FAILURE(produceFrame(msg));
        // Every reply loads; only ExtractSlaveId judges the block, and marker D4, run byte 0 and a
        // count of 13 each fail it.
        ASSERT_EQ(S_OK, load(msg, c.reply)) << c.name;
        USHORT mfg = 0, inst = 0, tmpl = 0, in = 0, out = 0, resp = 0;
        FLOAT ver = 0;
        EXPECT_EQ(c.expected, msg.ExtractSlaveId(&mfg, &inst, &ver, &tmpl, &in, &out, &resp))
            << c.name;
        if (c.expected == S_OK) {
            EXPECT_EQ(7, mfg);
            EXPECT_EQ(28, inst);
            EXPECT_FLOAT_EQ(10.50f, ver); // 0x041A = 1050
            EXPECT_EQ(2, tmpl);
            // 255 and 128 are the single unsigned bytes 0xFF and 0x80.
            EXPECT_EQ(255, in);
            EXPECT_EQ(128, out);
            EXPECT_EQ(5, resp);
            USHORT len = 0;
            EXPECT_EQ(S_OK, msg.GetDataLength(&len));
            EXPECT_EQ(12, len);
        }
    }
}
