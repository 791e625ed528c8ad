// Register, string, time and identification access against the simulator over a pty.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "SimLineFixture.h"

using namespace modbus_test;
using telvane::com::Bstr;
using telvane::com::TaskMem;

namespace {

// Fixture for every test below. GetParam() supplies the framing (RTU or ASCII, per the
// instantiation at the end), and each test starts the simulated line itself with config() before
// it uses core or sim.
class ModbusLineRegisterTest : public SimLineTest {
protected:
    // Builds the default simulator setup for the given framing and seeds device 0 with three
    // things: boundary registers, a zeroed scratch area at 40100–40119, and the identification
    // values that the location, serial and slave-ID tests read back.
    static telvane::sim::SimConfig config(ModbusMsgFormat framing)
    {
        telvane::sim::SimConfig c = defaultConfig(framing);
        auto &d = c.devices[0];
        // Every number listed is odd, so n & 1 puts 1 in the first and last entry of each of the
        // four tables; for example 49999 & 1 = 1.
        for (std::uint32_t n : {1u, 9999u, 10001u, 19999u, 30001u, 39999u, 40001u, 49999u})
            d.registers[n] = static_cast<std::uint16_t>(n & 1);
        // Zeroes the scratch area that the string, word-order and time tests write into. It must
        // run before the two string seeds below, because 40101 has to stay zero for the "AB" case.
        for (std::uint32_t n = 40100; n < 40120; ++n)
            d.registers[n] = 0;
        d.registers[40100] = 0x4142; // "AB", then two zero bytes
        d.registers[40102] = 0x4100; // "A", zero, "BC"
        d.registers[40103] = 0x4243;
        // LocationAndSerialNumber later overwrites this through 8 registers at 49939 and reads it
        // back with ReadLocation.
        d.location = "Pump house north"; // 16 characters, no zero
        // Read back by ReadSerialNumber as the upper-case hex pairs "12 34 56 78 9A BC".
        d.serialNumber = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
        d.manufacturerId = 7;
        // Reported by the slave-ID read as 10.5, that is 1050 / 100.
        d.versionX100 = 1050;
        d.templateVersion = 3;
        // The slave-ID test checks the reported buffer sizes only against these two as upper
        // bounds, so they are limits, not exact expectations.
        d.inBufferSize = 200;
        d.outBufferSize = 128;
        d.maxResponseTime = 9;
        return c;
    }

    // The requests' function codes and first data addresses, from the request log.
    std::vector<std::pair<int, int>> requests() const
    {
        // The log gives the function code separately; the address comes from bytes 2 and 3 of the
        // raw request, so ASCII requests are first turned back into bytes.
        std::vector<std::pair<int, int>> out;
        for (const auto &r : sim->requestLog()) {
            std::vector<BYTE> b = r.request;
            if (GetParam() == e_mbMsg_ASCII) {
                std::string text(b.begin(), b.end());
                b.clear();
                // Skips the leading ':' and stops before the last four characters (two LRC digits
                // and CR LF). For the 17-character ":010300000001FB\r\n", i runs 1, 3, …, 11 (i +
                // 4 < 17), giving the six bytes 01 03 00 00 00 01 and no LRC byte.
                for (std::size_t i = 1; i + 4 < text.size(); i += 2)
                    b.push_back(static_cast<BYTE>(std::stoul(text.substr(i, 2), nullptr, 16)));
            }
            // Bytes 2 and 3 are the big-endian first address after device and function; for 40001
            // they are 00 00, so the address is 0. Frames shorter than 4 bytes get -1.
            out.emplace_back(r.function, b.size() >= 4 ? (b[2] << 8 | b[3]) : -1);
        }
        return out;
    }
};

// Sets TZ for one test.
class TimeZone {
public:
    // setenv with overwrite 1 replaces any TZ already set. tzset makes the C library reread it;
    // without that call, local-time conversions could keep the old zone.
    explicit TimeZone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Always restores "UTC", not the TZ held before, so whatever runs after the guard sees UTC.
    ~TimeZone()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// POSIX TZ rule: standard time CET one hour east of UTC (the format inverts the sign), and summer
// time CEST from the last Sunday of March (M3.5.0, default 02:00) to the last Sunday of October at
// 03:00.
constexpr const char *kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

} // namespace

// Register reads use the 30001 and 40001 tables and bit reads use 1–9999 and 10001–19999. Numbers
// just outside a range must fail; 40000, bit 0 and bit 10000 yield MBAPI_E_INVALID_DATA_ADDRESS,
// while the other bad numbers yield MBCOMM_E_INVALID_DATA_ADDR.
TEST_P(ModbusLineRegisterTest, RegisterNumbering)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    SHORT s = 0;
    BYTE b = 0;
    struct Case {
        const char *name;
        std::function<HRESULT()> call;
        HRESULT expected;
    } cases[] = {
        {"40001", [&] { return core->ReadShort(1, 40001, &s); }, S_OK},
        {"49999", [&] { return core->ReadShort(1, 49999, &s); }, S_OK},
        {"30001", [&] { return core->ReadShort(1, 30001, &s); }, S_OK},
        {"39999", [&] { return core->ReadShort(1, 39999, &s); }, S_OK},
        {"40000", [&] { return core->ReadShort(1, 40000, &s); }, MBAPI_E_INVALID_DATA_ADDRESS},
        {"30000", [&] { return core->ReadShort(1, 30000, &s); }, MBCOMM_E_INVALID_DATA_ADDR},
        {"50000", [&] { return core->ReadShort(1, 50000, &s); }, MBCOMM_E_INVALID_DATA_ADDR},
        {"9999 as a register", [&] { return core->ReadShort(1, 9999, &s); },
         MBCOMM_E_INVALID_DATA_ADDR},
        {"coil 1", [&] { return core->ReadBit(1, 1, &b); }, S_OK},
        {"coil 9999", [&] { return core->ReadBit(1, 9999, &b); }, S_OK},
        {"input 10001", [&] { return core->ReadBit(1, 10001, &b); }, S_OK},
        {"input 19999", [&] { return core->ReadBit(1, 19999, &b); }, S_OK},
        {"bit 0", [&] { return core->ReadBit(1, 0, &b); }, MBAPI_E_INVALID_DATA_ADDRESS},
        {"bit 10000", [&] { return core->ReadBit(1, 10000, &b); }, MBAPI_E_INVALID_DATA_ADDRESS},
        {"bit 20000", [&] { return core->ReadBit(1, 20000, &b); }, MBCOMM_E_INVALID_DATA_ADDR},
        {"write coil 10000", [&] { return core->WriteBit(1, 10000, 1); },
         MBCOMM_E_INVALID_DATA_ADDR},
        {"write 40000", [&] { return core->WriteShort(1, 40000, 1); }, MBCOMM_E_INVALID_DATA_ADDR},
        {"write 30001", [&] { return core->WriteShort(1, 30001, 1); }, MBCOMM_E_INVALID_DATA_ADDR},
        {"write 50000", [&] { return core->WriteShort(1, 50000, 1); }, MBCOMM_E_INVALID_DATA_ADDR},
    };
    // Cases run in array order, so the valid ones reach the log in the order the expected list
    // gives.
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, c.call()) << c.name;

    // Only the valid numbers reached the line, each at its table's own address.
    std::vector<std::pair<int, int>> expected = {{3, 0}, {3, 9998}, {4, 0}, {4, 9998},
                                                 {1, 0}, {1, 9998}, {2, 0}, {2, 9998}};
    // Each table's numbers go out relative to its first number: 40001 → 0 and 49999 − 40001 = 9998
    // with function 3, the 30001 table with function 4, coils with function 1 and inputs with
    // function 2. No rejected call adds an entry.
    EXPECT_EQ(expected, requests());
}

TEST_P(ModbusLineRegisterTest, ValuesAndWordOrder)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    // -2 travels as its 16-bit two's complement, 0xFFFE, which ReadUShort and ReadShort then see
    // as 65534 and -2.
    EXPECT_EQ(S_OK, core->WriteShort(1, 40110, -2));
    EXPECT_EQ(0xFFFE, sim->value(1, 40110));
    USHORT us = 0;
    EXPECT_EQ(S_OK, core->ReadUShort(1, 40110, &us));
    EXPECT_EQ(0xFFFE, us);
    SHORT s = 0;
    EXPECT_EQ(S_OK, core->ReadShort(1, 40110, &s));
    EXPECT_EQ(-2, s);
    EXPECT_EQ(S_OK, core->WriteUShort(1, 40111, 0xBEEF));
    EXPECT_EQ(0xBEEF, sim->value(1, 40111));

    // 7 checks that a non-zero setting other than 1 turns word swap on; GetWordSwap reports it as
    // 0xFF, not as the value passed.
    for (BYTE swap : {0, 7}) {
        ASSERT_EQ(S_OK, core->SetWordSwap(swap));
        BYTE enabled = 1;
        EXPECT_EQ(S_OK, core->GetWordSwap(&enabled));
        EXPECT_EQ(swap ? 0xFF : 0, enabled);
        EXPECT_EQ(S_OK, core->WriteInt(1, 40112, 0x12345678));
        // Without swap, the low word 0x5678 goes to the lower register; with swap, the high word
        // 0x1234 does. Reads undo the same order, so the values round-trip either way.
        EXPECT_EQ(swap ? 0x1234 : 0x5678, sim->value(1, 40112));
        EXPECT_EQ(swap ? 0x5678 : 0x1234, sim->value(1, 40113));
        INT i = 0;
        EXPECT_EQ(S_OK, core->ReadInt(1, 40112, &i));
        EXPECT_EQ(0x12345678, i);
        EXPECT_EQ(S_OK, core->WriteUInt(1, 40114, 0xFEDCBA98u));
        UINT u = 0;
        EXPECT_EQ(S_OK, core->ReadUInt(1, 40114, &u));
        EXPECT_EQ(0xFEDCBA98u, u);
        EXPECT_EQ(S_OK, core->WriteFloat(1, 40116, -12.5f));
        FLOAT f = 0;
        EXPECT_EQ(S_OK, core->ReadFloat(1, 40116, &f));
        EXPECT_EQ(-12.5f, f);
        // The last reply read again.
        EXPECT_EQ(S_OK, core->GetRespFloat(40116, &f));
        EXPECT_EQ(-12.5f, f);
        // A float at 40117 would also need 40118, which the last reply (40116–40117) does not
        // cover.
        EXPECT_EQ(MBAPI_E_RESPONSE_GET_REQUEST, core->GetRespFloat(40117, &f));
    }
    // Coil 9999 was seeded with 1, so reading 0 back shows that the write reached the simulator.
    ASSERT_EQ(S_OK, core->WriteBit(1, 9999, 0));
    EXPECT_EQ(0, sim->value(1, 9999));
    BYTE bit = 1;
    EXPECT_EQ(S_OK, core->ReadBit(1, 9999, &bit));
    EXPECT_EQ(0, bit);
    // Takes the bit from the reply of the ReadBit above, without another request.
    EXPECT_EQ(S_OK, core->GetRespBit(9999, &bit));
    EXPECT_EQ(0, bit);
}

TEST_P(ModbusLineRegisterTest, StringsKeepTheirZeros)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    Bstr text;
    // The count is in registers: two registers give four characters, and the zeros inside the
    // registers are kept in the returned string.
    ASSERT_EQ(S_OK, core->ReadString(1, 40100, 2, text.put()));
    EXPECT_EQ(std::u16string(u"AB\0\0", 4), std::u16string(text.view()));
    ASSERT_EQ(S_OK, core->ReadString(1, 40102, 2, text.put()));
    EXPECT_EQ(std::u16string(u"A\0BC", 4), std::u16string(text.view()));
    // The last reply as a string stops at the first zero.
    ASSERT_EQ(S_OK, core->GetRespString(40102, 2, text.put()));
    // 40102 holds 'A' and then a zero, so GetRespString returns only "A" where ReadString gave all
    // four characters.
    EXPECT_EQ(u"A", std::u16string(text.view()));
    // Both 261 registers and zero registers are refused with E_FAIL.
    EXPECT_EQ(E_FAIL, core->GetRespString(40102, 261, text.put()));
    EXPECT_EQ(E_FAIL, core->GetRespString(40102, 0, text.put()));

    // Written into zeroed registers, cut at the count.
    ASSERT_EQ(S_OK, core->WriteString(1, 40104, 3, Bstr("Hello")));
    // Three registers take six bytes, high byte first: "He" = 0x4865, "ll" = 0x6C6C, and "o" plus
    // a zero pad byte = 0x6F00.
    EXPECT_EQ(0x4865, sim->value(1, 40104));
    EXPECT_EQ(0x6C6C, sim->value(1, 40105));
    EXPECT_EQ(0x6F00, sim->value(1, 40106));
    // Two registers take only "ABCD"; 40106 is not written and keeps 0x6F00 from the write before.
    ASSERT_EQ(S_OK, core->WriteString(1, 40104, 2, Bstr("ABCDEFG")));
    EXPECT_EQ(0x4344, sim->value(1, 40105));
    EXPECT_EQ(0x6F00, sim->value(1, 40106));
    // A count of zero sends no request, so the log size stays as it was.
    std::size_t before = sim->requestLog().size();
    EXPECT_EQ(S_OK, core->WriteString(1, 40104, 0, Bstr("X")));
    EXPECT_EQ(before, sim->requestLog().size());

    // Null output pointers are refused for block reads and writes alike.
    EXPECT_EQ(E_POINTER, core->ReadBlock(1, 40104, 3, nullptr));
    TaskMem<BYTE> block;
    // 261 registers are 522 data bytes, more than one Modbus frame can hold.
    EXPECT_EQ(MBCOMM_E_MESSAGE_TOO_LARGE, core->ReadBlock(1, 40001, 261, block.put()));
    EXPECT_EQ(E_POINTER, core->WriteBlock(1, 40104, 2, nullptr));
}

TEST_P(ModbusLineRegisterTest, LocationAndSerialNumber)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    Bstr text;
    ASSERT_EQ(S_OK, core->ReadLocation(1, text.put()));
    EXPECT_EQ("Pump house north", text.utf8());
    // Writing eight registers (16 bytes) at 49939 changes what ReadLocation returns. The zero
    // padding after "Tank 3" is not part of the result.
    ASSERT_EQ(S_OK, core->WriteString(1, 49939, 8, Bstr("Tank 3")));
    ASSERT_EQ(S_OK, core->ReadLocation(1, text.put()));
    EXPECT_EQ("Tank 3", text.utf8());
    ASSERT_EQ(S_OK, core->ReadSerialNumber(1, text.put()));
    // The six serial bytes come back as upper-case hex pairs separated by single spaces.
    EXPECT_EQ("12 34 56 78 9A BC", text.utf8());
}

TEST_P(ModbusLineRegisterTest, BcdTime)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    // The same write and read run in UTC and in central-European time, so a BCD time must be
    // stored exactly as given, with no zone conversion.
    for (const char *tz : {"UTC", kCentralEurope}) {
        TimeZone zone(tz);
        ASSERT_EQ(S_OK, core->WriteTimeBCD(1, 40100, 2024, 5, 6, 7, 8, 9));
        // Fields are packed as BCD digits: year 2024 → 0x2024, month and day 5, 6 → 0x0506, hour
        // and minute → 0x0708, and seconds alone in the low byte → 0x0009.
        EXPECT_EQ(0x2024, sim->value(1, 40100));
        EXPECT_EQ(0x0506, sim->value(1, 40101));
        EXPECT_EQ(0x0708, sim->value(1, 40102));
        EXPECT_EQ(0x0009, sim->value(1, 40103));
        USHORT y, mo, d, h, mi, s;
        ASSERT_EQ(S_OK, core->ReadTimeBCD(1, 40100, &y, &mo, &d, &h, &mi, &s));
        EXPECT_EQ((std::vector<USHORT>{2024, 5, 6, 7, 8, 9}),
                  (std::vector<USHORT>{y, mo, d, h, mi, s}));
    }
    // Year 12024 has five digits and does not fit the four BCD digits of one register.
    EXPECT_EQ(E_INVALIDARG, core->WriteTimeBCD(1, 40100, 12024, 5, 6, 7, 8, 9));
}

TEST_P(ModbusLineRegisterTest, SecondsTimeInWinterAndSummer)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    TimeZone zone(kCentralEurope);
    // Low word at reg and high word at reg + 1, so count(40110) rebuilds the 32-bit seconds value.
    auto count = [&](USHORT reg) {
        return UINT(*sim->value(1, reg)) | (UINT(*sim->value(1, reg + 1)) << 16);
    };
    // Plants a seconds value in 40110/40111 in the same word order and returns what ReadTime
    // decodes from it.
    auto readTime = [&](UINT seconds) {
        sim->setValue(1, 40110, LOWORD(seconds));
        sim->setValue(1, 40111, HIWORD(seconds));
        USHORT y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        EXPECT_EQ(S_OK, core->ReadTime(1, 40110, &y, &mo, &d, &h, &mi, &s));
        return std::vector<USHORT>{y, mo, d, h, mi, s};
    };

    // Winter: seconds of local standard time since 2000, both ways.
    ASSERT_EQ(S_OK, core->WriteTime(1, 40110, 2024, 1, 15, 12, 0, 0));
    // 2024-01-01 is 24·365 + 6 leap days = 8766 days after 2000-01-01. Adding 14 days and 12 h
    // gives 8780·86400 + 43200 = 758635200, the wall-clock time with no UTC offset taken off.
    EXPECT_EQ(758635200u, count(40110));
    EXPECT_EQ((std::vector<USHORT>{2024, 1, 15, 12, 0, 0}), readTime(758635200u));

    // Summer: the write adds its hour to the standard-time count.
    ASSERT_EQ(S_OK, core->WriteTime(1, 40110, 2024, 7, 15, 12, 0, 0));
    // Wall-clock 2024-07-15 12:00 counts 8962·86400 + 43200 = 774360000; the expected value is
    // that plus 3600.
    EXPECT_EQ(774363600u, count(40110));
    // A count that falls in the summer hour before midnight stays on its own date.
    EXPECT_EQ((std::vector<USHORT>{2024, 7, 15, 23, 30, 0}), readTime(774397800u));
    // 774397800 is 81000 s (22:30) into 2024-07-15 and reads back as 23:30. One hour more is 23:30
    // in the count and reads as 00:30 on the 16th.
    EXPECT_EQ((std::vector<USHORT>{2024, 7, 16, 0, 30, 0}), readTime(774397800u + 3600));

    // Month 13 fails with E_UNEXPECTED, unlike the E_INVALIDARG of the BCD write.
    EXPECT_EQ(E_UNEXPECTED, core->WriteTime(1, 40110, 2024, 13, 1, 0, 0, 0));
}

TEST_P(ModbusLineRegisterTest, SlaveIdReads)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    USHORT len = 0;
    BYTE unused = 0x5A;
    // The generic read reports the reply's byte count, 12, and leaves the other output byte as it
    // was, 0x5A.
    ASSERT_EQ(S_OK, core->ReadGenericSlaveId(1, &len, &unused));
    EXPECT_EQ(12, len);
    EXPECT_EQ(0x5A, unused);

    SlaveIdInfo info{};
    ASSERT_EQ(S_OK, core->ReadVarnStdSlaveId(1, &info));
    EXPECT_EQ(1, info.m_usDevAddr);
    EXPECT_EQ(7, info.m_usMfgId);
    EXPECT_EQ(28, info.m_usInstId);
    // versionX100 of 1050 divided by 100.
    EXPECT_FLOAT_EQ(10.5f, info.m_fInstrumentSoftwareVer);
    EXPECT_EQ(3, info.m_usTemplateVer);
    // Only bounds are checked: the reported sizes may be below the configured ones, but the output
    // size must not be zero.
    EXPECT_LE(info.m_usDevInBufSize, 200);
    EXPECT_LE(info.m_usDevOutBufSize, 128);
    EXPECT_GT(info.m_usDevOutBufSize, 0);
    EXPECT_EQ(9, info.m_usMaxRespTime);
}

TEST_P(ModbusLineRegisterTest, DiscoveryThroughTheGatewayMap)
{
    telvane::sim::SimConfig c = config(GetParam());
    // Device 1 answers with this address list, but only 1 and 2 exist on the line.
    c.devices[0].gateway = std::vector<std::uint8_t>{1, 2, 17, 200}; // 17 and 200 are absent
    ASSERT_NO_FATAL_FAILURE(startLine(std::move(c)));
    // A short read time-out keeps the waits on the two silent addresses brief.
    ASSERT_EQ(S_OK, core->SetReadTimeOut(100));
    UINT count = 0;
    TaskMem<SlaveIdInfo> devices;
    ASSERT_EQ(S_OK, core->DiscoverDevices(&count, devices.put()));
    ASSERT_EQ(2u, count);
    // Devices come back in map order, each with its own slave-ID fields.
    EXPECT_EQ(1, devices[0].m_usDevAddr);
    EXPECT_EQ(7, devices[0].m_usMfgId);
    EXPECT_EQ(2, devices[1].m_usDevAddr);

    // A new object starts from device 0, which no one answers: the map comes from 255.
    CModbusCore fresh(fastClock);
    // Opens the simulator's port directly with the same framing, so the new object shares the line
    // but none of the fixture core's state.
    ASSERT_EQ(S_OK,
              fresh.OpenSerial(static_cast<USHORT>(sim->comNumber()), kBaud, 8, 0, 1, GetParam()));
    ASSERT_EQ(S_OK, fresh.SetReadTimeOut(100));
    // Still finds both devices, although this object has never been given device 1.
    ASSERT_EQ(S_OK, fresh.DiscoverDevices(&count, devices.put()));
    EXPECT_EQ(2u, count);
}

TEST_P(ModbusLineRegisterTest, ExceptionIsReportedWithoutRetry)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    // Two retries are allowed, yet the exception reply must not be retried.
    ASSERT_EQ(S_OK, core->SetRetry(2));
    // The injected fault answers the next request with exception 2 instead of data; the read after
    // it is answered normally.
    ASSERT_TRUE(sim->injectFault("exception:2=next:1"));
    SHORT s = 0;
    EXPECT_EQ(E_FAIL, core->ReadShort(1, 40001, &s));
    BYTE code = 0;
    Bstr name;
    ASSERT_EQ(S_OK, core->GetLastExceptionCode(&code, name.put()));
    EXPECT_EQ(2, code);
    // Code 2 maps to its standard Modbus name.
    EXPECT_EQ("Illegal Data Address", name.utf8());
    USHORT retries = 9;
    EXPECT_EQ(S_OK, core->GetCurMsgNumRetries(&retries));
    EXPECT_EQ(0, retries);
    // A single request in the log shows that nothing was resent.
    EXPECT_EQ(1u, sim->requestLog().size());

    // With the fault used up, this read succeeds and drops the stored exception, so
    // GetLastExceptionCode now fails.
    ASSERT_EQ(S_OK, core->ReadShort(1, 40001, &s));
    EXPECT_EQ(E_FAIL, core->GetLastExceptionCode(&code, name.put()));
    ULONG total = 0;
    EXPECT_EQ(S_OK, core->GetTotalMsgCnt(&total));
    // Both transactions count in the total, but only the successful read counts as a read message.
    EXPECT_EQ(2u, total);
    ULONG reads = 0;
    EXPECT_EQ(S_OK, core->GetReadMsgCnt(&reads));
    EXPECT_EQ(1u, reads);
}

// An exception reply ends the transaction as soon as it is in, not with the read time-out,
// with the result, retry count and statistics the time-out gave.
TEST_P(ModbusLineRegisterTest, ExceptionReplyEndsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(startLine(config(GetParam())));
    // The time-out is long enough that waiting for it would break the kTimeOutMs / 10 = 300 ms
    // limit below.
    constexpr UINT kTimeOutMs = 3000;
    ASSERT_EQ(S_OK, core->SetReadTimeOut(kTimeOutMs));
    ASSERT_EQ(S_OK, core->SetRetry(2));
    struct Case {
        const char *name;
        const char *fault;
        BYTE code;
        std::function<HRESULT(CModbusCore &)> call;
    };
    // Each case pairs a fault with the exception code it should produce. The second targets 49957
    // with code 4 and must end just as fast as a plain register read.
    const Case cases[] = {
        {"register read", "exception:2=next:1", 2,
         [](CModbusCore &c) {
             SHORT s = 0;
             return c.ReadShort(1, 40001, &s);
         }},
        {"file-transfer control register", "exception:4=next:1", 4,
         [](CModbusCore &c) {
             SHORT s = 0;
             return c.ReadShort(1, 49957, &s);
         }},
    };
    for (const Case &c : cases) {
        // Stats and log are cleared per case, so the counts below cover only this case's one
        // transaction.
        ASSERT_EQ(S_OK, core->ResetStats());
        sim->clearRequestLog();
        ASSERT_TRUE(sim->injectFault(c.fault)) << c.name;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(FAILED(c.call(*core))) << c.name;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        // A frame takes well under a millisecond at this rate; the rest is the host's.
        EXPECT_LT(took.count(), kTimeOutMs / 10) << c.name;
        BYTE code = 0;
        Bstr name;
        EXPECT_EQ(S_OK, core->GetLastExceptionCode(&code, name.put())) << c.name;
        EXPECT_EQ(c.code, code) << c.name;
        USHORT retries = 9;
        EXPECT_EQ(S_OK, core->GetCurMsgNumRetries(&retries)) << c.name;
        EXPECT_EQ(0, retries) << c.name;
        EXPECT_EQ(1u, sim->requestLog().size()) << c.name;
        ULONG total = 0, reads = 9;
        FLOAT avgRetries = 9;
        EXPECT_EQ(S_OK, core->GetTotalMsgCnt(&total));
        EXPECT_EQ(S_OK, core->GetReadMsgCnt(&reads));
        EXPECT_EQ(S_OK, core->GetAvgNumRetries(&avgRetries));
        // The failed transaction counts in the total but not in reads, and no retry enters the
        // average.
        EXPECT_EQ(1u, total) << c.name;
        EXPECT_EQ(0u, reads) << c.name;
        EXPECT_EQ(0.0f, avgRetries) << c.name;
    }
}

// Each test runs once per framing, and framingLabel names the instances.
INSTANTIATE_TEST_SUITE_P(Framings, ModbusLineRegisterTest,
                         ::testing::Values(e_mbMsg_RTU, e_mbMsg_ASCII), framingLabel);
