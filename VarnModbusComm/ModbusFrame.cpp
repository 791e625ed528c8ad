/*
 * Builds Modbus request frames in RTU form, which are device address, function code and big-endian
 * fields followed by a CRC with its low byte first. It also converts frames between RTU and the
 * ASCII and MBAP forms, and checks reply lengths. Every builder writes the body into the caller's
 * buffer and ends in finish, which appends the CRC from compile-time tables and sets the length.
 * Data addresses, record numbers and block offsets are 1-based in the arguments and sent one
 * lower. The overhead figures are RTU byte counts scaled by the framing's factors, and
 * ModbusMaxDataCount turns them into how many registers or coils fit one packet.
 */
#include "ModbusFrame.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ModbusFraming.h"
#include "com/Guid.h"

using telvane::com::hexDigit;

namespace {

// The two byte tables of the reflected polynomial 0xA001, split from the 16-bit table.
struct CrcTables {
    std::array<BYTE, 256> hi{};
    std::array<BYTE, 256> lo{};
};

// Each entry runs the index through eight shift-and-xor steps with 0xA001; kCrc is evaluated at
// compile time, so no table is built at run time.
constexpr CrcTables makeCrcTables()
{
    CrcTables t;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        t.lo[i] = static_cast<BYTE>(crc & 0xFF);
        t.hi[i] = static_cast<BYTE>(crc >> 8);
    }
    return t;
}

constexpr CrcTables kCrc = makeCrcTables();

constexpr char kHex[] = "0123456789ABCDEF";

// Addresses 0 to 247, and 255, pass; 248 to 254 are refused.
bool validDevice(USHORT dev)
{
    return dev <= 247 || dev == 255;
}
// Data addresses run from 1 to 9999; the builders send addr - 1, so 1 goes out as 0x0000.
bool validDataAddr(USHORT addr)
{
    return addr >= 1 && addr <= 9999;
}

// High byte first, as every field but the CRC is sent.
void putWord(BYTE *p, USHORT v)
{
    p[0] = HIBYTE(v);
    p[1] = LOBYTE(v);
}

// The length covers the body plus the two CRC bytes, so the buffer needs room for both after body.
HRESULT finish(BYTE *buf, std::size_t body, USHORT *len)
{
    ModbusAppendCrc(buf, body);
    *len = static_cast<USHORT>(body + 2);
    return S_OK;
}

// Checks shared by the register and coil builders, in order: pointers, then device, then data
// address.
HRESULT checkHeader(USHORT dev, USHORT dataAddr, BYTE *buf, USHORT *len)
{
    if (!buf || !len)
        return E_POINTER;
    if (!validDevice(dev))
        return MBAPI_E_INVALID_DEVICE_ADDRESS;
    if (!validDataAddr(dataAddr))
        return MBAPI_E_INVALID_DATA_ADDRESS;
    return S_OK;
}

// Unknown framings keep the RTU figures.
const ModbusFraming &framingOrRtu(ModbusMsgFormat framing)
{
    const ModbusFraming *f = ModbusFramingOf(framing);
    return f ? *f : *ModbusFramingOf(e_mbMsg_RTU);
}

// Computes overhead * factor + add for the framing, with the RTU figures for an unknown framing.
int growForFraming(int overhead, ModbusMsgFormat framing)
{
    const ModbusFraming &f = framingOrRtu(framing);
    return overhead * f.overheadFactor + f.overheadAdd;
}

// Coils pack 8 to a byte, so 10 coils need 2 bytes. Registers and file records take 2 bytes per
// count, a large block counts bytes, and a slave-id reply is taken as 17 bytes. Any other code
// adds no data.
int replyDataBytes(BYTE fc, USHORT n)
{
    switch (fc) {
    case MB_FC_READ_COILS:
    case MB_FC_READ_DISCRETE_INPUTS:
        return (n + 7) / 8;
    case MB_FC_READ_HOLDING_REGS:
    case MB_FC_READ_INPUT_REGS:
    case MB_FC_READ_FILE_RECORD:
    case MB_FC_WRITE_FILE_RECORD:
        return 2 * n;
    case MB_FC_READ_LARGE_BLOCK:
        return n;
    case MB_FC_REPORT_SLAVE_ID:
        return 17;
    default:
        return 0;
    }
}

} // namespace

bool ModbusIsReadFunction(BYTE fc)
{
    switch (fc) {
    case MB_FC_READ_COILS:
    case MB_FC_READ_DISCRETE_INPUTS:
    case MB_FC_READ_HOLDING_REGS:
    case MB_FC_READ_INPUT_REGS:
    case MB_FC_REPORT_SLAVE_ID:
    case MB_FC_READ_FILE_RECORD:
    case MB_FC_READ_LARGE_BLOCK:
        return true;
    default:
        return false;
    }
}

// Both bytes start at 0xFF, and each input byte indexes the tables through the low byte, which is
// the one sent first; the result keeps that byte in its low half. Over no bytes the result is
// 0xFFFF, appended as FF FF.
USHORT ModbusCrc16(const BYTE *data, std::size_t len)
{
    BYTE lo = 0xFF; // sent first
    BYTE hi = 0xFF;
    for (std::size_t i = 0; i < len; ++i) {
        BYTE index = lo ^ data[i];
        lo = hi ^ kCrc.lo[index];
        hi = kCrc.hi[index];
    }
    return static_cast<USHORT>((hi << 8) | lo);
}

// Needs two bytes of room after len; the low byte goes first.
void ModbusAppendCrc(BYTE *buf, std::size_t len)
{
    USHORT crc = ModbusCrc16(buf, len);
    buf[len] = LOBYTE(crc);
    buf[len + 1] = HIBYTE(crc);
}

// Uppercase, high nibble first: 0x3A gives '3' then 'A'.
void ModbusHexByte(BYTE value, char out[2])
{
    out[0] = kHex[value >> 4];
    out[1] = kHex[value & 0x0F];
}

// Skips a leading ':', sums the byte values of each two-digit pair modulo 256, and writes the
// negated sum as two hex characters. For ':0103' the sum is 4, so the LRC is 0xFC, written 'FC'. A
// non-hex character ends its pair with the digits read so far, and a lone last digit counts as one
// value.
void ModbusLrc(const char *ascii, std::size_t len, char out[2])
{
    std::size_t i = (len > 0 && ascii[0] == ':') ? 1 : 0;
    BYTE sum = 0;
    for (; i < len; i += 2) {
        int value = 0;
        for (std::size_t k = i; k < i + 2 && k < len; ++k) {
            int digit = hexDigit(ascii[k]);
            if (digit < 0)
                break;
            value = value * 16 + digit;
        }
        sum = static_cast<BYTE>(sum + value);
    }
    ModbusHexByte(static_cast<BYTE>(-sum), out);
}

// Base request sizes in RTU bytes, CRC included. A register read is device, function, address,
// count and CRC, which is 8 bytes, and a multi write adds a byte count for 9 before its data. File
// records at 12 and large blocks at 11 match the 10- and 9-byte bodies built below plus the CRC.
// Other codes count 0.
int ModbusRequestOverhead(BYTE fc, ModbusMsgFormat framing)
{
    int overhead = 0;
    switch (fc) {
    case MB_FC_READ_COILS:
    case MB_FC_READ_DISCRETE_INPUTS:
    case MB_FC_READ_HOLDING_REGS:
    case MB_FC_READ_INPUT_REGS:
        overhead = 8;
        break;
    case MB_FC_WRITE_COILS:
    case MB_FC_WRITE_REGS:
        overhead = 9;
        break;
    case MB_FC_READ_FILE_RECORD:
    case MB_FC_WRITE_FILE_RECORD:
        overhead = 12;
        break;
    case MB_FC_READ_LARGE_BLOCK:
    case MB_FC_WRITE_LARGE_BLOCK:
        overhead = 11;
        break;
    default:
        break;
    }
    return growForFraming(overhead, framing);
}

// Base reply sizes in RTU bytes. A read gives device, function, byte count and CRC around its
// data, which is 5; a write confirmation of device, function, address, quantity and CRC is 8.
int ModbusResponseOverhead(BYTE fc, ModbusMsgFormat framing)
{
    int overhead = 0;
    switch (fc) {
    case MB_FC_READ_COILS:
    case MB_FC_READ_DISCRETE_INPUTS:
    case MB_FC_READ_HOLDING_REGS:
    case MB_FC_READ_INPUT_REGS:
    case MB_FC_READ_LARGE_BLOCK:
        overhead = 5;
        break;
    case MB_FC_WRITE_COIL:
    case MB_FC_WRITE_REG:
    case MB_FC_WRITE_COILS:
    case MB_FC_WRITE_REGS:
        overhead = 8;
        break;
    case MB_FC_READ_FILE_RECORD:
        overhead = 7;
        break;
    case MB_FC_WRITE_FILE_RECORD:
        overhead = 12;
        break;
    case MB_FC_WRITE_LARGE_BLOCK:
        overhead = 9;
        break;
    default:
        break;
    }
    return growForFraming(overhead, framing);
}

// Before framing scaling, reading 10 holding registers gives 5 + 20 = 25 bytes.
int ModbusExpectedResponseLength(ModbusMsgFormat framing, BYTE fc, USHORT count)
{
    return ModbusResponseOverhead(fc, framing) +
           replyDataBytes(fc, count) * framingOrRtu(framing).dataFactor;
}

// Subtracts the larger overhead from the packet size, clamps the result to 0..255, divides by the
// data factor, then gives bits for coil codes and whole registers otherwise. With a data factor of
// 1 and unscaled overheads, a 256-byte packet leaves 256 - 8 = 248 bytes for a holding-register
// read, which is 124 registers. The clamp keeps results at or below 127 registers or 2040 coils.
USHORT ModbusMaxDataCount(ULONG maxPacketBytes, BYTE fc, ModbusMsgFormat framing)
{
    LONGLONG v = LONGLONG(maxPacketBytes) -
                 std::max(ModbusRequestOverhead(fc, framing), ModbusResponseOverhead(fc, framing));
    v = std::clamp<LONGLONG>(v, 0, 255) / framingOrRtu(framing).dataFactor;
    if (v <= 0)
        return 0;
    switch (fc) {
    case MB_FC_READ_COILS:
    case MB_FC_READ_DISCRETE_INPUTS:
    case MB_FC_WRITE_COIL:
    case MB_FC_WRITE_COILS:
        return static_cast<USHORT>(v * 8);
    default:
        return static_cast<USHORT>(v / 2);
    }
}

// Six body bytes plus the CRC, 8 in all.
HRESULT ModbusBuildRead(BYTE fc, USHORT dev, USHORT dataAddr, USHORT count, BYTE *buf, USHORT *len)
{
    if (HRESULT hr = checkHeader(dev, dataAddr, buf, len); FAILED(hr))
        return hr;
    buf[0] = static_cast<BYTE>(dev);
    buf[1] = fc;
    putWord(buf + 2, static_cast<USHORT>(dataAddr - 1));
    putWord(buf + 4, count);
    return finish(buf, 6, len);
}

// A single coil goes as a single-coil write, with FF 00 for on and 00 00 for off. More coils go as
// a multi-coil write with bits packed from the lowest bit of each byte, so 10 coils with the first
// and last on give 01 02.
HRESULT ModbusBuildWriteCoils(USHORT dev, USHORT dataAddr, USHORT count, const BYTE *coils,
                              BYTE *buf, USHORT *len)
{
    if (HRESULT hr = checkHeader(dev, dataAddr, buf, len); FAILED(hr))
        return hr;
    if (count > 0 && !coils)
        return E_POINTER;
    buf[0] = static_cast<BYTE>(dev);
    putWord(buf + 2, static_cast<USHORT>(dataAddr - 1));
    if (count == 1) {
        buf[1] = MB_FC_WRITE_COIL;
        buf[4] = coils[0] ? 0xFF : 0x00;
        buf[5] = 0x00;
        return finish(buf, 6, len);
    }
    std::size_t byteCount = (std::size_t(count) + 7) / 8;
    if (byteCount > 255 || 7 + byteCount + 2 > kModbusBufSize)
        return MBAPI_E_INVALID_BUFFER_SIZE;
    buf[1] = MB_FC_WRITE_COILS;
    putWord(buf + 4, count);
    buf[6] = static_cast<BYTE>(byteCount);
    std::memset(buf + 7, 0, byteCount);
    for (std::size_t i = 0; i < count; ++i)
        if (coils[i])
            buf[7 + i / 8] = static_cast<BYTE>(buf[7 + i / 8] | (1u << (i % 8)));
    return finish(buf, 7 + byteCount, len);
}

// A single value goes as a single-register write. More go as a multi-register write whose byte
// count must fit one byte, which allows at most 127 registers.
HRESULT ModbusBuildWriteRegs(USHORT dev, USHORT dataAddr, USHORT count, const USHORT *values,
                             BYTE *buf, USHORT *len)
{
    if (HRESULT hr = checkHeader(dev, dataAddr, buf, len); FAILED(hr))
        return hr;
    if (count > 0 && !values)
        return E_POINTER;
    buf[0] = static_cast<BYTE>(dev);
    putWord(buf + 2, static_cast<USHORT>(dataAddr - 1));
    if (count == 1) {
        buf[1] = MB_FC_WRITE_REG;
        putWord(buf + 4, values[0]);
        return finish(buf, 6, len);
    }
    std::size_t byteCount = 2 * std::size_t(count);
    if (byteCount > 255 || 7 + byteCount + 2 > kModbusBufSize)
        return MBAPI_E_INVALID_BUFFER_SIZE;
    buf[1] = MB_FC_WRITE_REGS;
    putWord(buf + 4, count);
    buf[6] = static_cast<BYTE>(byteCount);
    for (std::size_t i = 0; i < count; ++i)
        putWord(buf + 7 + 2 * i, values[i]);
    return finish(buf, 7 + byteCount, len);
}

// Sends the bytes in their given order, two to a register.
HRESULT ModbusBuildWriteRegBlock(USHORT dev, USHORT dataAddr, std::size_t byteLen,
                                 const BYTE *bytes, BYTE *buf, USHORT *len)
{
    if (HRESULT hr = checkHeader(dev, dataAddr, buf, len); FAILED(hr))
        return hr;
    std::size_t regs = byteLen / 2; // an odd last byte is not sent
    std::size_t byteCount = 2 * regs;
    if (byteCount > 255 || 7 + byteCount + 2 > kModbusBufSize)
        return MBAPI_E_INVALID_BUFFER_SIZE;
    if (byteCount > 0 && !bytes)
        return E_POINTER;
    buf[0] = static_cast<BYTE>(dev);
    buf[1] = MB_FC_WRITE_REGS;
    putWord(buf + 2, static_cast<USHORT>(dataAddr - 1));
    putWord(buf + 4, static_cast<USHORT>(regs));
    buf[6] = static_cast<BYTE>(byteCount);
    if (byteCount > 0)
        std::memcpy(buf + 7, bytes, byteCount);
    return finish(buf, 7 + byteCount, len);
}

// Only device and function code go out, plus the CRC: 4 bytes.
HRESULT ModbusBuildReportSlaveId(USHORT dev, BYTE *buf, USHORT *len)
{
    if (!buf || !len)
        return E_POINTER;
    if (!validDevice(dev))
        return MBAPI_E_INVALID_DEVICE_ADDRESS;
    buf[0] = static_cast<BYTE>(dev);
    buf[1] = MB_FC_REPORT_SLAVE_ID;
    return finish(buf, 2, len);
}

// One sub-request: byte 2 is its length, 7 (reference type, file, record and count), and record 1
// is sent as 0.
HRESULT ModbusBuildReadFileRecord(USHORT dev, USHORT file, USHORT record, USHORT count, BYTE *buf,
                                  USHORT *len)
{
    if (!buf || !len)
        return E_POINTER;
    if (!validDevice(dev))
        return MBAPI_E_INVALID_DEVICE_ADDRESS;
    if (record == 0)
        return MBAPI_E_INVALID_DATA_ADDRESS;
    buf[0] = static_cast<BYTE>(dev);
    buf[1] = MB_FC_READ_FILE_RECORD;
    buf[2] = 7;
    buf[3] = MB_FILE_REFERENCE_TYPE;
    putWord(buf + 4, file);
    putWord(buf + 6, static_cast<USHORT>(record - 1));
    putWord(buf + 8, count);
    return finish(buf, 10, len);
}

// Byte 2 counts the 7 sub-request header bytes plus the data, so it reaches 255 at 124 registers,
// the most allowed.
HRESULT ModbusBuildWriteFileRecord(USHORT dev, USHORT file, USHORT record, USHORT count,
                                   const BYTE *data, BYTE *buf, USHORT *len)
{
    if (!buf || !len)
        return E_POINTER;
    if (!validDevice(dev))
        return MBAPI_E_INVALID_DEVICE_ADDRESS;
    if (record == 0)
        return MBAPI_E_INVALID_DATA_ADDRESS;
    std::size_t dataBytes = 2 * std::size_t(count);
    if (dataBytes + 7 > 255 || 10 + dataBytes + 2 > kModbusBufSize)
        return MBAPI_E_INVALID_BUFFER_SIZE;
    if (dataBytes > 0 && !data)
        return E_POINTER;
    buf[0] = static_cast<BYTE>(dev);
    buf[1] = MB_FC_WRITE_FILE_RECORD;
    buf[2] = static_cast<BYTE>(dataBytes + 7);
    buf[3] = MB_FILE_REFERENCE_TYPE;
    putWord(buf + 4, file);
    putWord(buf + 6, static_cast<USHORT>(record - 1));
    putWord(buf + 8, count);
    if (dataBytes > 0)
        std::memcpy(buf + 10, data, dataBytes);
    return finish(buf, 10 + dataBytes, len);
}

namespace {
// Lays out device, function, file, a 32-bit big-endian offset sent one lower, and a one-byte count
// of bytes, so offset 241 goes out as 00 00 00 F0. *len is set later by finish.
HRESULT buildLargeHeader(BYTE fc, USHORT dev, USHORT file, ULONG offset, USHORT count, BYTE *buf,
                         USHORT *len)
{
    if (!buf || !len)
        return E_POINTER;
    if (!validDevice(dev))
        return MBAPI_E_INVALID_DEVICE_ADDRESS;
    if (offset == 0)
        return MBAPI_E_INVALID_DATA_ADDRESS;
    if (count > 255)
        return MBAPI_E_INVALID_BUFFER_SIZE;
    ULONG wire = offset - 1;
    buf[0] = static_cast<BYTE>(dev);
    buf[1] = fc;
    putWord(buf + 2, file);
    buf[4] = static_cast<BYTE>(wire >> 24);
    buf[5] = static_cast<BYTE>(wire >> 16);
    buf[6] = static_cast<BYTE>(wire >> 8);
    buf[7] = static_cast<BYTE>(wire);
    buf[8] = static_cast<BYTE>(count);
    return S_OK;
}
} // namespace

HRESULT ModbusBuildReadLargeBlock(USHORT dev, USHORT file, ULONG offset, USHORT count, BYTE *buf,
                                  USHORT *len)
{
    if (HRESULT hr = buildLargeHeader(MB_FC_READ_LARGE_BLOCK, dev, file, offset, count, buf, len);
        FAILED(hr))
        return hr;
    return finish(buf, 9, len);
}

HRESULT ModbusBuildWriteLargeBlock(USHORT dev, USHORT file, ULONG offset, USHORT count,
                                   const BYTE *data, BYTE *buf, USHORT *len)
{
    if (HRESULT hr = buildLargeHeader(MB_FC_WRITE_LARGE_BLOCK, dev, file, offset, count, buf, len);
        FAILED(hr))
        return hr;
    if (count > 0 && !data)
        return E_POINTER;
    if (count > 0)
        std::memcpy(buf + 9, data, count);
    return finish(buf, 9 + std::size_t(count), len);
}

// Drops the RTU CRC, then writes ':', two hex characters per byte, the LRC of those characters,
// and CR LF. The frame 01 03 plus CRC becomes ':0103FC' with CR LF, 9 characters, which is 2 * len
// + 1 in general; cap must exceed 2 * len + 10.
HRESULT ModbusRtuToAscii(const BYTE *rtu, std::size_t len, char *out, std::size_t cap,
                         std::size_t *outLen)
{
    if (len < 2 || 2 * len + 10 >= cap)
        return MBAPI_E_FORMATTING;
    std::size_t pos = 0;
    out[pos++] = ':';
    for (std::size_t i = 0; i < len - 2; ++i) {
        ModbusHexByte(rtu[i], out + pos);
        pos += 2;
    }
    ModbusLrc(out, pos, out + pos);
    pos += 2;
    out[pos++] = '\r';
    out[pos++] = '\n';
    *outLen = pos;
    return S_OK;
}

// Decodes the hex pairs between the first character and the last five (two LRC characters, CR,
// LF), then appends a fresh CRC. ':0103FC' with CR LF yields 01 03 plus CRC, 4 bytes.
HRESULT ModbusAsciiToRtu(const char *ascii, std::size_t len, BYTE *out, std::size_t cap,
                         std::size_t *outLen)
{
    if (len <= 4)
        return MBAPI_E_FORMATTING;
    std::size_t chars = len - 5; // between the ':' and LRC, CR, LF
    if (chars % 2 != 0 || chars / 2 + 2 > cap)
        return MBAPI_E_FORMATTING;
    std::size_t n = chars / 2;
    for (std::size_t i = 0; i < n; ++i) {
        int h = hexDigit(ascii[1 + 2 * i]);
        int l = hexDigit(ascii[2 + 2 * i]);
        if (h < 0 || l < 0)
            return MBAPI_E_FORMATTING;
        out[i] = static_cast<BYTE>(h * 16 + l);
    }
    ModbusAppendCrc(out, n);
    *outLen = n + 2;
    return S_OK;
}

// The header is six zero bytes except the low length byte, which counts the device byte and PDU
// that follow. An 8-byte RTU frame gives a 12-byte result with length 6.
HRESULT ModbusRtuToMbap(const BYTE *rtu, std::size_t len, BYTE *out, std::size_t cap,
                        std::size_t *outLen)
{
    if (len < 2)
        return MBAPI_E_FORMATTING;
    std::size_t body = len - 2;
    // Only the low length byte is ever sent.
    if (body > 255 || 6 + body > cap)
        return MBAPI_E_FORMATTING;
    std::memset(out, 0, 6);
    out[5] = static_cast<BYTE>(body);
    std::memcpy(out + 6, rtu, body);
    *outLen = 6 + body;
    return S_OK;
}

// Keeps everything after the six header bytes as device byte and PDU, then appends a CRC; len must
// be at least 6.
HRESULT ModbusMbapToRtu(const BYTE *mbap, std::size_t len, BYTE *out, std::size_t cap,
                        std::size_t *outLen)
{
    if (len <= 5)
        return MBAPI_E_FORMATTING;
    std::size_t body = len - 6;
    if (body + 2 > cap)
        return MBAPI_E_FORMATTING;
    std::memcpy(out, mbap + 6, body);
    ModbusAppendCrc(out, body);
    *outLen = body + 2;
    return S_OK;
}

// Lengths include the device byte, function code and CRC of the RTU form, so a read of 3 holding
// registers must be 11 bytes with byte count 6. A file-record read of 2 registers has sub-response
// length 5, byte count 6 and frame length 11. Codes not listed pass once 3 bytes are present.
HRESULT ModbusCheckReplyLengths(const BYTE *reply, std::size_t len, BYTE fc, USHORT count)
{
    if (len < 3)
        return MBAPI_E_RESPONSE_FORMATTING;
    std::size_t byteCount = reply[2];
    bool ok = true;
    switch (fc) {
    case MB_FC_READ_COILS:
    case MB_FC_READ_DISCRETE_INPUTS:
        ok = len == byteCount + 5 && byteCount == (std::size_t(count) + 7) / 8;
        break;
    case MB_FC_READ_HOLDING_REGS:
    case MB_FC_READ_INPUT_REGS:
        ok = len == byteCount + 5 && byteCount == 2 * std::size_t(count);
        break;
    case MB_FC_WRITE_COIL:
    case MB_FC_WRITE_REG:
    case MB_FC_WRITE_COILS:
    case MB_FC_WRITE_REGS:
        ok = len == 8;
        break;
    case MB_FC_REPORT_SLAVE_ID:
    case MB_FC_WRITE_FILE_RECORD:
        ok = len == byteCount + 5;
        break;
    case MB_FC_READ_FILE_RECORD:
        // byte 2: response data length, 3: file response length, 4: reference type
        ok = len >= 7 && len == byteCount + 5 && byteCount == std::size_t(reply[3]) + 1 &&
             reply[4] == MB_FILE_REFERENCE_TYPE && reply[3] >= 1 &&
             std::size_t(reply[3]) - 1 == 2 * std::size_t(count);
        break;
    case MB_FC_READ_LARGE_BLOCK:
        ok = len == byteCount + 5 && byteCount == count;
        break;
    case MB_FC_WRITE_LARGE_BLOCK:
        ok = len == 9;
        break;
    default:
        break;
    }
    return ok ? S_OK : MBAPI_E_RESPONSE_FORMATTING;
}

const char *ModbusExceptionName(BYTE code)
{
    static const char *const kNames[] = {
        "No Error",           "Illegal Function",     "Illegal Data Address",
        "Illegal Data Value", "Slave Device Failure", "Acknowledge",
        "Slave Device Busy",  "Negative Acknowledge", "Memory Parity Error",
    };
    // Exception codes 0 to 8 index the table; any larger code gives "Unknown Error".
    return code < std::size(kNames) ? kNames[code] : "Unknown Error";
}
