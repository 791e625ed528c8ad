#pragma once
// What differs between the framings on the line, one table per framing, so that the
// message and the size rules pick a framing once and never switch on it again. Inside,
// requests and replies are always RTU with their CRC.

#include <cstddef>

#include "IModbusComm.h"

// One framing's frame to another's; out has cap bytes, *outLen receives the length.
using ModbusConvert = HRESULT (*)(const BYTE *in, std::size_t len, BYTE *out, std::size_t cap,
                                  std::size_t *outLen);

struct ModbusFraming {
    ModbusMsgFormat format;
    const char *name; // as the open's log line names it
    // Shortest reply worth checking: an exception reply.
    std::size_t minReplyLen;
    // An RTU overhead of a bytes becomes a * overheadFactor + overheadAdd on the line;
    // each data byte takes dataFactor bytes or characters.
    int overheadFactor;
    int overheadAdd;
    int dataFactor;
    // RTU request (with CRC) to the wire frame.
    ModbusConvert fromRtu;
    // Whether the received frame's own checksum is right (true where there is none).
    bool (*checksumOk)(const BYTE *frame, std::size_t len);
    // Received frame to RTU with a CRC.
    ModbusConvert toRtu;
};

// The table of a framing; null for a value that names none (e_mbMsgFormatTypeCnt).
const ModbusFraming *ModbusFramingOf(ModbusMsgFormat format);
