// Feeds arbitrary replies to a request of each kind, in each framing, and runs every
// extractor over whatever was accepted.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ModbusMsg.h"

namespace {

// Picks one of twelve request kinds by kind % 12. Counts are reduced so the 2048-byte data array
// covers every write: at most 2040 coil bytes, and no more than 254 bytes for the file,
// large-block and register-block writes.
HRESULT buildRequest(CModbusMsg &msg, BYTE kind, USHORT dev, USHORT addr, USHORT count)
{
    static const BYTE data[2048] = {}; // one byte per coil of the largest coil write
    static const USHORT regs[kModbusBufSize] = {};
    switch (kind % 12) {
    case 0:
        return msg.InitReadCoils(dev, addr, count);
    case 1:
        return msg.InitReadDiscreteInputs(dev, addr, count);
    case 2:
        return msg.InitReadHoldingRegs(dev, addr, count);
    case 3:
        return msg.InitReadInputRegs(dev, addr, count);
    case 4:
        return msg.InitWriteCoils(dev, addr, count % 2041, data);
    case 5:
        return msg.InitWriteRegs(dev, addr, count % 128, regs);
    case 6:
        return msg.InitReportSlaveId(dev);
    case 7:
        return msg.InitReadFileRecord(dev, 1, addr, count);
    case 8:
        return msg.InitWriteFileRecord(dev, 1, addr, count % 125, data);
    case 9:
        return msg.InitReadLargeBlock(dev, 1, addr, count % 256);
    case 10:
        return msg.InitWriteLargeBlock(dev, 1, addr, count % 256, data);
    default:
        return msg.InitWriteRegBlock(dev, addr, count % 128, data);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Seven header bytes choose the kind, framing, device, address and count, so shorter inputs
    // carry no reply and are skipped.
    if (size < 7)
        return 0;
    const BYTE kind = data[0];
    // Only the first three format values are tried.
    const auto framing = static_cast<ModbusMsgFormat>(data[1] % 3);
    const USHORT dev = data[2];
    // Keeps the address within 1 to 9999: bytes 0x27 0x0F give 9999, and 9999 % 9999 = 0 gives
    // address 1.
    const USHORT addr = static_cast<USHORT>(1 + ((data[3] << 8 | data[4]) % 9999));
    const USHORT count = static_cast<USHORT>(data[5] << 8 | data[6]);
    data += 7;
    size -= 7;

    CModbusMsg msg;
    // Requests the builder refuses are dropped, so only replies to valid requests reach
    // LoadResponse.
    if (FAILED(buildRequest(msg, kind, dev, addr, count)))
        return 0;
    BYTE frame[kModbusBufSize];
    USHORT cap = sizeof(frame);
    USHORT expected = 0;
    // This also fixes the framing the reply is parsed under; the frame bytes themselves are not
    // used again.
    if (FAILED(msg.GetRequestFrame(framing, frame, &cap, &expected)))
        return 0;

    // The reply in a buffer of exactly its size, so any over-read is caught.
    BYTE *reply = new BYTE[size ? size : 1];
    std::memcpy(reply, data, size);
    // The result is ignored, so every extractor below must also refuse cleanly on a message with
    // no accepted reply.
    msg.LoadResponse(size, reply);
    delete[] reply;

    BYTE bit = 0;
    SHORT s = 0;
    USHORT us = 0;
    INT i = 0;
    UINT ui = 0;
    FLOAT f = 0;
    BYTE code = 0;
    for (USHORT d = 0; d < 4; ++d) {
        // Four probe addresses spread past the range: with count 8 the step is 8 / 4 + 1 = 3,
        // giving addr, +3, +6 and +9, and the cast wraps anything above 65535.
        USHORT a = static_cast<USHORT>(addr + d * (count / 4 + 1));
        msg.ExtractBit(a, &bit);
        msg.ExtractShort(a, &s);
        msg.ExtractUShort(a, &us);
        // d & 1 alternates the word swap, so pairs are read both ways.
        msg.ExtractInt(a, d & 1, &i);
        msg.ExtractUInt(a, d & 1, &ui);
        msg.ExtractFloat(a, d & 1, &f);
    }
    USHORT blockCount = static_cast<USHORT>(count % 300);
    // Allocated one byte larger than the count × 2 bytes that ExtractBlock fills.
    BYTE *block = new BYTE[2 * std::size_t(blockCount) + 1];
    msg.ExtractBlock(addr, blockCount, block);
    delete[] block;
    USHORT mfg, inst, tmpl, in, out, resp;
    msg.ExtractSlaveId(&mfg, &inst, &f, &tmpl, &in, &out, &resp);
    msg.GetExceptionCode(&code);
    USHORT len = 0;
    if (SUCCEEDED(msg.GetDataLength(&len))) {
        BYTE *buf = new BYTE[len ? len : 1];
        // GetData gets exactly the length GetDataLength reported, so a longer copy would overrun
        // the heap buffer and be caught.
        USHORT dataCap = len;
        msg.GetData(buf, &dataCap);
        delete[] buf;
    }
    return 0;
}
