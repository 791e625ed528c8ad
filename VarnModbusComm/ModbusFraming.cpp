/*
 * Fills one table row per line framing: RTU copies frames and checks the CRC, IP converts to and
 * from the MBAP header and has no checksum, and ASCII converts to hex text and checks the LRC.
 * ModbusFramingOf indexes the rows by format value, so the row order must match the enum.
 */
#include "ModbusFraming.h"

#include <cstring>

#include "ModbusFrame.h"

namespace {

HRESULT copyRtu(const BYTE *frame, std::size_t len, BYTE *out, std::size_t cap, std::size_t *outLen)
{
    // Serves both directions for RTU; a frame longer than cap is refused before anything is
    // copied.
    if (len > cap)
        return MBAPI_E_FORMATTING;
    std::memcpy(out, frame, len);
    *outLen = len;
    return S_OK;
}

bool crcOk(const BYTE *frame, std::size_t len)
{
    // Address, function and the two CRC bytes are the least a frame can hold.
    if (len < 4)
        return false;
    USHORT crc = ModbusCrc16(frame, len - 2);
    return frame[len - 2] == LOBYTE(crc) && frame[len - 1] == HIBYTE(crc);
}

// ':', the hex pairs, the LRC's two digits (upper case, compared as characters), CR, LF.
bool lrcOk(const BYTE *frame, std::size_t len)
{
    // The LRC covers everything before its own two digits and CR, LF; for an 11-character
    // exception reply that is the first 7 characters.
    if (len < 11)
        return false;
    const char *text = reinterpret_cast<const char *>(frame);
    char lrc[2];
    ModbusLrc(text, len - 4, lrc);
    return text[len - 4] == lrc[0] && text[len - 3] == lrc[1];
}

bool noChecksum(const BYTE *, std::size_t)
{
    return true;
}

HRESULT rtuToAscii(const BYTE *rtu, std::size_t len, BYTE *out, std::size_t cap,
                   std::size_t *outLen)
{
    return ModbusRtuToAscii(rtu, len, reinterpret_cast<char *>(out), cap, outLen);
}

HRESULT asciiToRtu(const BYTE *frame, std::size_t len, BYTE *out, std::size_t cap,
                   std::size_t *outLen)
{
    return ModbusAsciiToRtu(reinterpret_cast<const char *>(frame), len, out, cap, outLen);
}

// An ASCII exception reply is 11 characters: ':', three hex pairs, LRC, CR, LF.
constexpr ModbusFraming kFramings[] = {
    {e_mbMsg_RTU, "RTU", 5, 1, 0, 1, copyRtu, crcOk, copyRtu},
    {e_mbMsg_IP, "IP", 9, 1, 4, 1, ModbusRtuToMbap, noChecksum, ModbusMbapToRtu},
    {e_mbMsg_ASCII, "Ascii", 11, 2, 1, 2, rtuToAscii, lrcOk, asciiToRtu},
};
static_assert(kFramings[e_mbMsg_RTU].format == e_mbMsg_RTU &&
              kFramings[e_mbMsg_IP].format == e_mbMsg_IP &&
              kFramings[e_mbMsg_ASCII].format == e_mbMsg_ASCII);

} // namespace

const ModbusFraming *ModbusFramingOf(ModbusMsgFormat format)
{
    return format >= 0 && format < e_mbMsgFormatTypeCnt ? &kFramings[format] : nullptr;
}
