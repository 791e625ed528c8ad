// Register, string, time and identification operations of CModbusCore.
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "ModbusCore.h"
#include "ModbusDeviceTime.h"

using telvane::com::TaskMem;

namespace {

// Registers of the identification area.
constexpr USHORT kLocationReg = 49939;
// Three registers, six bytes, are read from here and printed as hex pairs.
constexpr USHORT kSerialNumberReg = 49993;
// Sixteen registers are read from here, giving 256 bits with one bit per device address.
constexpr USHORT kGatewayMapReg = 49965;

// Input registers 30001-40000 (40000 itself fails in the frame layer), holding registers
// 40001-49999.
bool mapReadRegister(USHORT number, BYTE *fc, USHORT *addr)
{
    // Register numbers become a function code and a zero-based offset: 30001 gives input offset 1,
    // 40001 gives holding offset 1, and 49999 gives holding offset 9999.
    if (number < 30001 || number > 49999)
        return false;
    if (number <= 40000) {
        *fc = MB_FC_READ_INPUT_REGS;
        *addr = static_cast<USHORT>(number - 30000);
    } else {
        *fc = MB_FC_READ_HOLDING_REGS;
        *addr = static_cast<USHORT>(number - 40000);
    }
    return true;
}

bool mapHoldingRegister(USHORT number, USHORT *addr)
{
    // Only holding registers can be written, so 3xxxx input numbers are refused here. For example,
    // 40005 maps to offset 5.
    if (number < 40001 || number > 49999)
        return false;
    *addr = static_cast<USHORT>(number - 40000);
    return true;
}

USHORT bcdValue(BYTE b)
{
    // One packed decimal byte to its value: 0x59 gives 5*10+9 = 59. Nibbles above 9 are not
    // checked, so 0x1A gives 20.
    return static_cast<USHORT>((b >> 4) * 10 + (b & 0x0F));
}

// The caller's six time fields.
struct TimeOutputs {
    // The six fields hold the caller's output pointers. Any of them may be null until clear() has
    // checked them.
    USHORT *year;
    USHORT *month;
    USHORT *day;
    USHORT *hour;
    USHORT *minute;
    USHORT *second;

    // All writable, and zeroed.
    bool clear() const
    {
        // If any pointer is null, nothing is written at all, so the outputs are zeroed all
        // together or not at all.
        if (!year || !month || !day || !hour || !minute || !second)
            return false;
        *year = *month = *day = *hour = *minute = *second = 0;
        return true;
    }
    // Dereferences without checks, so it must only follow a clear() that returned true.
    void set(const DeviceTimeFields &f) const
    {
        *year = f.year;
        *month = f.month;
        *day = f.day;
        *hour = f.hour;
        *minute = f.minute;
        *second = f.second;
    }
};

// read(value or null) with its value handed on as another type of the same bits.
template <class From, class To, class Read> HRESULT readAs(To *out, Read read)
{
    // When out is null, read itself gets null and reports E_POINTER. Otherwise the bits are copied
    // even on failure, and the read methods zero their output first. A SHORT of -1 becomes a
    // USHORT of 65535.
    From value = 0;
    HRESULT hr = read(out ? &value : nullptr);
    if (out)
        *out = std::bit_cast<To>(value);
    return hr;
}

} // namespace

// Returns the still-open entry, so callers can append more and must end it themselves.
CDebugLogClient &CModbusCore::logAddresses(const char *text, USHORT usDevAddr, USHORT usDataAddr)
{
    return log()
        .AppendText(text)
        .AppendUInt(usDevAddr)
        .AppendText(" DataAddr:")
        .AppendUInt(usDataAddr);
}

void CModbusCore::logTime(const char *text, USHORT usDevAddr, USHORT usDataAddr, USHORT usYear,
                          USHORT usMonth, USHORT usDay, USHORT usHour, USHORT usMin, USHORT usSec)
{
    logAddresses(text, usDevAddr, usDataAddr)
        .AppendText(" Year:")
        .AppendUInt(usYear)
        .AppendText(" Month:")
        .AppendUInt(usMonth)
        .AppendText(" Day:")
        .AppendUInt(usDay)
        .AppendText(" Hour:")
        .AppendUInt(usHour)
        .AppendText(" Minute:")
        .AppendUInt(usMin)
        .AppendText(" Second:")
        .AppendUInt(usSec)
        .EndEntry(kLogFlush);
}

HRESULT CModbusCore::invalidDataAddr()
{
    // Every refused register number produces this log entry before the error returns.
    log().AppendText("ModbusComm - Invalid Data Addr").EndEntry(kLogFlush);
    return MBCOMM_E_INVALID_DATA_ADDR;
}

HRESULT CModbusCore::runMessage(std::unique_ptr<CModbusMsg> msg, HRESULT built)
{
    // The new message is installed before the build result is checked. So even a failed build
    // replaces the engine's previous message, and the GetResp methods then see the new one.
    m_engine.ReplaceMessage(std::move(msg));
    if (FAILED(built)) {
        logCode("ModbusComm - Failed to init message, code:", built);
        return built;
    }
    // Only a message that built successfully is sent, over the current connection.
    HRESULT hr = m_engine.ProcessMessage(m_conn.get());
    if (FAILED(hr))
        logCode("ModbusComm - Failed to process message, code:", hr);
    return hr;
}

HRESULT CModbusCore::readRegisters(USHORT usDevAddr, USHORT usNumber, USHORT usCnt)
{
    BYTE fc = 0;
    USHORT addr = 0;
    // An out-of-range number fails before any message is built.
    if (!mapReadRegister(usNumber, &fc, &addr))
        return invalidDataAddr();
    return transact([&](CModbusMsg &msg) {
        // The function code chosen by mapReadRegister picks the request, and the same offset is
        // used either way.
        return fc == MB_FC_READ_INPUT_REGS ? msg.InitReadInputRegs(usDevAddr, addr, usCnt)
                                           : msg.InitReadHoldingRegs(usDevAddr, addr, usCnt);
    });
}

HRESULT CModbusCore::writeRegisters(USHORT usDevAddr, USHORT usNumber, USHORT usCnt,
                                    const USHORT *values)
{
    USHORT addr = 0;
    if (!mapHoldingRegister(usNumber, &addr))
        return invalidDataAddr();
    // The register number has already become a holding offset, so values go to that offset
    // onwards.
    return transact(
        [&](CModbusMsg &msg) { return msg.InitWriteRegs(usDevAddr, addr, usCnt, values); });
}

HRESULT CModbusCore::ReadBit(USHORT usDevAddr, USHORT usDataAddr, BYTE *pbVal)
{
    std::lock_guard guard(m_lock);
    logAddresses("ModbusComm - ReadBit - DevAddr:", usDevAddr, usDataAddr).EndEntry(kLogFlush);
    if (!pbVal)
        return E_POINTER;
    *pbVal = 0;
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    // Coils 1-9999 (0 and 10000 fail in the frame layer), discrete inputs 10001-19999.
    bool coil = usDataAddr <= 10000;
    // Numbers 10001 to 19999 become discrete input offsets by subtracting 10000, so 10005 reads
    // input 5. Anything above 19999 is refused before any traffic.
    if (usDataAddr > 19999)
        return invalidDataAddr();
    USHORT addr = coil ? usDataAddr : static_cast<USHORT>(usDataAddr - 10000);
    if (HRESULT hr = transact([&](CModbusMsg &msg) {
            return coil ? msg.InitReadCoils(usDevAddr, addr, 1)
                        : msg.InitReadDiscreteInputs(usDevAddr, addr, 1);
        });
        FAILED(hr))
        return hr;
    BYTE bit = 0;
    // The bit is looked up by the same offset the request used.
    if (HRESULT hr = m_engine.Message()->ExtractBit(addr, &bit); FAILED(hr))
        return hr;
    *pbVal = bit ? 1 : 0;
    log().AppendText("ModbusComm - ReadBit - Success").EndEntry(kLogFlush);
    return S_OK;
}

HRESULT CModbusCore::readShort(USHORT usDevAddr, USHORT usDataAddr, SHORT *psVal)
{
    logAddresses("ModbusComm - ReadShort - DevAddr:", usDevAddr, usDataAddr).EndEntry(kLogFlush);
    if (!psVal)
        return E_POINTER;
    *psVal = 0;
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    // One register is requested, and its value is taken from the message's own data address, which
    // is the offset the request started at.
    if (HRESULT hr = readRegisters(usDevAddr, usDataAddr, 1); FAILED(hr))
        return hr;
    CModbusMsg *msg = m_engine.Message();
    return msg->ExtractShort(msg->DataAddress(), psVal);
}

HRESULT CModbusCore::readUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusVal)
{
    logAddresses("ModbusComm - ReadUShort - DevAddr:", usDevAddr, usDataAddr).EndEntry(kLogFlush);
    // The signed read's bits are reinterpreted, so a register holding 0xFFFF reads as 65535.
    return readAs<SHORT>(pusVal,
                         [&](SHORT *value) { return readShort(usDevAddr, usDataAddr, value); });
}

HRESULT CModbusCore::readInt(USHORT usDevAddr, USHORT usDataAddr, INT *piVal)
{
    logAddresses("ModbusComm - ReadInt - DevAddr:", usDevAddr, usDataAddr).EndEntry(kLogFlush);
    if (!piVal)
        return E_POINTER;
    *piVal = 0;
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    // Two registers are requested. m_wordSwap tells ExtractInt which of them holds the high word,
    // the same flag writeInt uses when it orders the words.
    if (HRESULT hr = readRegisters(usDevAddr, usDataAddr, 2); FAILED(hr))
        return hr;
    CModbusMsg *msg = m_engine.Message();
    return msg->ExtractInt(msg->DataAddress(), m_wordSwap, piVal);
}

HRESULT CModbusCore::readUInt(USHORT usDevAddr, USHORT usDataAddr, UINT *puiVal)
{
    logAddresses("ModbusComm - ReadUInt - DevAddr:", usDevAddr, usDataAddr).EndEntry(kLogFlush);
    // The bits of the signed 32-bit read are reinterpreted as unsigned, so -1 reads as 4294967295.
    return readAs<INT>(puiVal, [&](INT *value) { return readInt(usDevAddr, usDataAddr, value); });
}

HRESULT CModbusCore::ReadFloat(USHORT usDevAddr, USHORT usDataAddr, FLOAT *pfVal)
{
    std::lock_guard guard(m_lock);
    logAddresses("ModbusComm - ReadFloat - DevAddr:", usDevAddr, usDataAddr).EndEntry(kLogFlush);
    // The two registers are read as an integer and their bits reinterpreted as a float, so
    // 0x3F800000 gives 1.0f. ExtractFloat is not used on this path.
    return readAs<INT>(pfVal, [&](INT *value) { return readInt(usDevAddr, usDataAddr, value); });
}

HRESULT CModbusCore::ReadString(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BSTR *pbstrVal)
{
    std::lock_guard guard(m_lock);
    logAddresses("ModbusComm - ReadString - DevAddr:", usDevAddr, usDataAddr)
        .AppendText(" #Reg:")
        .AppendUInt(usCnt)
        .EndEntry(kLogFlush);
    if (!pbstrVal)
        return E_POINTER;
    *pbstrVal = nullptr;
    // The block is read as usCnt registers, which is 2*usCnt bytes, and is only converted; it
    // never goes to the caller.
    TaskMem<BYTE> block;
    HRESULT hr = readBlock(usDevAddr, usDataAddr, usCnt, block.put());
    if (FAILED(hr)) {
        logCode("ModbusComm - Failed to read string, code:", hr);
        return hr;
    }
    // Zero characters are part of the string.
    *pbstrVal = telvane::com::bstrFromUtf8(
        std::string_view(reinterpret_cast<const char *>(block.get()), 2 * std::size_t(usCnt)));
    return *pbstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CModbusCore::readBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE **ppDataBlk)
{
    logAddresses("ModbusComm - ReadBlock - DevAddr:", usDevAddr, usDataAddr)
        .AppendText(" #Reg:")
        .AppendUInt(usCnt)
        .EndEntry(kLogFlush);
    if (!ppDataBlk)
        return E_POINTER;
    *ppDataBlk = nullptr;
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    // Two bytes per register, so 125 registers need 250 bytes. An oversized count is refused with
    // a different code from the file read's.
    std::size_t bytes = 2 * std::size_t(usCnt);
    if (bytes > kModbusBufSize)
        return MBCOMM_E_MESSAGE_TOO_LARGE;
    if (HRESULT hr = readRegisters(usDevAddr, usDataAddr, usCnt); FAILED(hr))
        return hr;
    return replyBlock(bytes, ppDataBlk);
}

HRESULT CModbusCore::replyBlock(std::size_t bytes, BYTE **ppDataBlk)
{
    // At least one byte is allocated, so a zero-byte read still yields a non-null block. Zeroing
    // it means any part the reply does not fill reads as zeros.
    TaskMem<BYTE> block(static_cast<BYTE *>(CoTaskMemAlloc(bytes > 0 ? bytes : 1)));
    if (!block)
        return E_OUTOFMEMORY;
    std::memset(block.get(), 0, bytes > 0 ? bytes : 1);
    // cap passes the block's capacity to GetData.
    USHORT cap = static_cast<USHORT>(bytes);
    if (HRESULT hr = m_engine.Message()->GetData(block.get(), &cap); FAILED(hr))
        return hr;
    *ppDataBlk = block.release();
    return S_OK;
}

HRESULT CModbusCore::ReadLocation(USHORT usDevAddr, BSTR *pbstrVal)
{
    std::lock_guard guard(m_lock);
    log().AppendText("ModbusComm - ReadLocation Addr:").AppendUInt(usDevAddr).EndEntry(kLogFlush);
    if (!pbstrVal)
        return E_POINTER;
    *pbstrVal = nullptr;
    if (HRESULT hr = requireConnection("ModbusComm - IO Port DNE"); FAILED(hr))
        return hr;
    TaskMem<BYTE> block;
    // Eight registers give the sixteen bytes of the location text, which ends at the first zero
    // byte.
    if (HRESULT hr = readBlock(usDevAddr, kLocationReg, 8, block.put()); FAILED(hr))
        return hr;
    // Sixteen characters need not end in a zero.
    std::size_t len = 0;
    while (len < 16 && block[len] != 0)
        ++len;
    *pbstrVal = telvane::com::bstrFromUtf8(
        std::string_view(reinterpret_cast<const char *>(block.get()), len));
    return *pbstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CModbusCore::ReadSerialNumber(USHORT usDevAddr, BSTR *pbstrVal)
{
    std::lock_guard guard(m_lock);
    log()
        .AppendText("ModbusComm - ReadSerialNumber Addr:")
        .AppendUInt(usDevAddr)
        .EndEntry(kLogFlush);
    if (!pbstrVal)
        return E_POINTER;
    *pbstrVal = nullptr;
    if (HRESULT hr = requireConnection("ModbusComm - IO Port DNE"); FAILED(hr))
        return hr;
    TaskMem<BYTE> block;
    if (HRESULT hr = readBlock(usDevAddr, kSerialNumberReg, 3, block.put()); FAILED(hr))
        return hr;
    char text[32];
    // Each of the six bytes prints as two hex digits separated by spaces, so bytes 0x0A and 0xFF
    // print as "0A FF". That is 17 characters, well inside the buffer.
    std::snprintf(text, sizeof(text), "%02X %02X %02X %02X %02X %02X", block[0], block[1], block[2],
                  block[3], block[4], block[5]);
    *pbstrVal = telvane::com::bstrFromUtf8(text);
    return *pbstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CModbusCore::ReadTimeBCD(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusYear,
                                 USHORT *pusMonth, USHORT *pusDay, USHORT *pusHour, USHORT *pusMin,
                                 USHORT *pusSec)
{
    std::lock_guard guard(m_lock);
    logAddresses("ModbusComm - ReadTimeBCD - DevAddr:", usDevAddr, usDataAddr).EndEntry(kLogFlush);
    const TimeOutputs out{pusYear, pusMonth, pusDay, pusHour, pusMin, pusSec};
    if (!out.clear())
        return E_POINTER;
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    // Four registers give eight packed decimal bytes.
    if (HRESULT hr = readRegisters(usDevAddr, usDataAddr, 4); FAILED(hr))
        return hr;
    BYTE b[8] = {};
    USHORT cap = sizeof(b);
    if (HRESULT hr = m_engine.Message()->GetData(b, &cap); FAILED(hr))
        return hr;
    // A short reply is refused rather than reading the zeros left in b as a time.
    if (cap < sizeof(b))
        return MBCOMM_E_INVALID_RESPONSE_LENGTH;
    // Bytes 0 and 1 form the year as hundreds and units, so 0x12 0x34 gives 12*100+34 = 1234.
    // Bytes 2 to 5 give month, day, hour and minute, byte 6 is skipped, and byte 7 gives the
    // second.
    out.set({static_cast<USHORT>(bcdValue(b[0]) * 100 + bcdValue(b[1])), bcdValue(b[2]),
             bcdValue(b[3]), bcdValue(b[4]), bcdValue(b[5]), bcdValue(b[7])});
    return S_OK;
}

HRESULT CModbusCore::ReadTime(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusYear,
                              USHORT *pusMonth, USHORT *pusDay, USHORT *pusHour, USHORT *pusMin,
                              USHORT *pusSec)
{
    std::lock_guard guard(m_lock);
    logAddresses("ModbusComm - ReadTime - DevAddr:", usDevAddr, usDataAddr).EndEntry(kLogFlush);
    const TimeOutputs out{pusYear, pusMonth, pusDay, pusHour, pusMin, pusSec};
    if (!out.clear())
        return E_POINTER;
    UINT count = 0;
    // The device holds a seconds count in two registers, with the word order set by m_wordSwap,
    // and DeviceSecondsToLocal turns that count into the six fields.
    if (HRESULT hr = readUInt(usDevAddr, usDataAddr, &count); FAILED(hr))
        return hr;
    out.set(DeviceSecondsToLocal(static_cast<INT>(count)));
    return S_OK;
}

HRESULT CModbusCore::ReadGenericSlaveId(USHORT usDevAddr, USHORT *pusLen, BYTE * /*pucDataBlk*/)
{
    std::lock_guard guard(m_lock);
    log()
        .AppendText("ModbusComm - ReadGenericSlaveId Addr:")
        .AppendUInt(usDevAddr)
        .EndEntry(kLogFlush);
    if (!pusLen)
        return E_POINTER;
    *pusLen = 0;
    if (HRESULT hr = requireConnection("ModbusComm - IO Port DNE"); FAILED(hr))
        return hr;
    if (HRESULT hr = transact([&](CModbusMsg &msg) { return msg.InitReportSlaveId(usDevAddr); });
        FAILED(hr))
        return hr;
    USHORT len = 0;
    HRESULT hr = m_engine.Message()->GetDataLength(&len);
    // A zero length is logged like a failure and *pusLen stays 0.
    if (FAILED(hr) || len == 0) {
        logCode("ModbusComm - Failed to extract slave id response size, code:", hr);
        return hr;
    }
    // The interface carries one byte for the data; only the length is returned.
    *pusLen = len;
    return S_OK;
}

HRESULT CModbusCore::readVarnStdSlaveId(USHORT usDevAddr, SlaveIdInfo *pSlaveId)
{
    log()
        .AppendText("ModbusComm - ReadSlaveId - DevAddr:")
        .AppendUInt(usDevAddr)
        .EndEntry(kLogFlush);
    if (!pSlaveId)
        return E_POINTER;
    *pSlaveId = SlaveIdInfo{};
    // Set before the connection check, so even a failed call hands back the device address it was
    // asked about.
    pSlaveId->m_usDevAddr = usDevAddr;
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    if (HRESULT hr = transact([&](CModbusMsg &msg) { return msg.InitReportSlaveId(usDevAddr); });
        FAILED(hr))
        return hr;
    // Fields are extracted into a copy, so a failed extraction leaves the caller's struct cleared
    // apart from the address.
    SlaveIdInfo info = *pSlaveId;
    if (HRESULT hr = m_engine.Message()->ExtractSlaveId(
            &info.m_usMfgId, &info.m_usInstId, &info.m_fInstrumentSoftwareVer,
            &info.m_usTemplateVer, &info.m_usDevInBufSize, &info.m_usDevOutBufSize,
            &info.m_usMaxRespTime);
        FAILED(hr))
        return hr;

    // The connection's packet limits cap the device's reported buffer sizes, and a limit of 0 is
    // ignored. For example, a device input buffer of 512 with maxRcv 256 becomes 256.
    ULONG maxRcv = 0;
    ULONG maxSend = 0;
    HRESULT hrSize = m_conn->GetMaxPacketDataSize(&maxRcv, &maxSend);
    if (FAILED(hrSize)) {
        telvane::com::Bstr text;
        // The failure code is turned into text for the warning only; the sizes keep the device's
        // values and the call still succeeds.
        m_conn->GetHResult(hrSize, text.put());
        log()
            .AppendText("Warning - GetMaxPacketDataSize returns: ")
            .AppendString(text.utf8())
            .EndEntry(kLogFlush);
    } else {
        if (maxRcv != 0 && maxRcv < info.m_usDevInBufSize)
            info.m_usDevInBufSize = static_cast<USHORT>(maxRcv);
        if (maxSend != 0 && maxSend < info.m_usDevOutBufSize)
            info.m_usDevOutBufSize = static_cast<USHORT>(maxSend);
    }
    *pSlaveId = info;
    log()
        .AppendText("ModbusComm - ReadSlaveId - Summary Device:\n")
        .AppendText("MfgId:")
        .AppendUInt(info.m_usMfgId)
        .AppendText("\nInstId:")
        .AppendUInt(info.m_usInstId)
        .AppendText("\nFirmwareVer:")
        .AppendFloat(info.m_fInstrumentSoftwareVer)
        .AppendText("\nTemplateVer:")
        .AppendUInt(info.m_usTemplateVer)
        .AppendText("\nInBufSize:")
        .AppendUInt(info.m_usDevInBufSize)
        .AppendText("\nOutBufSize:")
        .AppendUInt(info.m_usDevOutBufSize)
        .AppendText("\nMaxRespTime:")
        .AppendUInt(info.m_usMaxRespTime)
        .EndEntry(kLogFlush);
    return S_OK;
}

HRESULT CModbusCore::WriteBit(USHORT usDevAddr, USHORT usDataAddr, BYTE ucVal)
{
    std::lock_guard guard(m_lock);
    logAddresses("ModbusComm - WriteBit - DevAddr:", usDevAddr, usDataAddr)
        .AppendText(" Val:")
        .AppendText(ucVal ? "On" : "Off")
        .EndEntry(kLogFlush);
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    // Only coil offsets up to 9999 are accepted, since discrete inputs cannot be written. ucVal is
    // sent as given, and any nonzero value is logged as On.
    if (usDataAddr > 9999)
        return invalidDataAddr();
    if (HRESULT hr = transact(
            [&](CModbusMsg &msg) { return msg.InitWriteCoils(usDevAddr, usDataAddr, 1, &ucVal); });
        FAILED(hr))
        return hr;
    log().AppendText("ModbusComm - WriteBit - Success").EndEntry(kLogFlush);
    return S_OK;
}

HRESULT CModbusCore::writeShort(USHORT usDevAddr, USHORT usDataAddr, SHORT sVal)
{
    logAddresses("ModbusComm - WriteShort - DevAddr:", usDevAddr, usDataAddr)
        .AppendText(" Val:")
        .AppendInt(sVal)
        .EndEntry(kLogFlush);
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    // The signed value's bit pattern is sent, so -1 goes out as 0xFFFF.
    USHORT value = static_cast<USHORT>(sVal);
    if (HRESULT hr = writeRegisters(usDevAddr, usDataAddr, 1, &value); FAILED(hr))
        return hr;
    log().AppendText("ModbusComm - WriteShort - Success").EndEntry(kLogFlush);
    return S_OK;
}

HRESULT CModbusCore::writeUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT usVal)
{
    logAddresses("ModbusComm - WriteUShort - DevAddr:", usDevAddr, usDataAddr)
        .AppendText(" Val:")
        .AppendUInt(usVal)
        .EndEntry(kLogFlush);
    // The USHORT's bits are reinterpreted as SHORT, so 65535 becomes -1 and is sent as 0xFFFF.
    return writeShort(usDevAddr, usDataAddr, static_cast<SHORT>(usVal));
}

HRESULT CModbusCore::writeInt(USHORT usDevAddr, USHORT usDataAddr, INT iVal)
{
    logAddresses("ModbusComm - WriteInt - DevAddr:", usDevAddr, usDataAddr)
        .AppendText(" Val:")
        .AppendInt(iVal)
        .EndEntry(kLogFlush);
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    UINT bits = static_cast<UINT>(iVal);
    USHORT lo = LOWORD(bits);
    USHORT hi = HIWORD(bits);
    // Splits the value across two registers. For 0x12345678, m_wordSwap false sends {0x5678,
    // 0x1234} and true sends {0x1234, 0x5678}.
    USHORT regs[2] = {m_wordSwap ? hi : lo, m_wordSwap ? lo : hi};
    if (HRESULT hr = writeRegisters(usDevAddr, usDataAddr, 2, regs); FAILED(hr))
        return hr;
    log().AppendText("ModbusComm - WriteInt - Success").EndEntry(kLogFlush);
    return S_OK;
}

HRESULT CModbusCore::writeUInt(USHORT usDevAddr, USHORT usDataAddr, UINT uiVal)
{
    logAddresses("ModbusComm - WriteUInt - DevAddr:", usDevAddr, usDataAddr)
        .AppendText(" Val:")
        .AppendUInt(uiVal)
        .EndEntry(kLogFlush);
    // The unsigned bits are reinterpreted as signed and written by writeInt with the same word
    // order.
    return writeInt(usDevAddr, usDataAddr, static_cast<INT>(uiVal));
}

HRESULT CModbusCore::WriteFloat(USHORT usDevAddr, USHORT usDataAddr, FLOAT fVal)
{
    std::lock_guard guard(m_lock);
    logAddresses("ModbusComm - WriteFloat - DevAddr:", usDevAddr, usDataAddr)
        .AppendText(" Val:")
        .AppendFloat(fVal)
        .EndEntry(kLogFlush);
    // The float's bits go out as a 32-bit integer, so 1.0f is sent as 0x3F800000.
    return writeInt(usDevAddr, usDataAddr, std::bit_cast<INT>(fVal));
}

HRESULT CModbusCore::WriteString(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BSTR bstrVal)
{
    std::lock_guard guard(m_lock);
    logAddresses("ModbusComm - WriteString - DevAddr:", usDevAddr, usDataAddr)
        .AppendText(" RegCnt:")
        .AppendUInt(usCnt)
        .EndEntry(kLogFlush);
    // A zero count succeeds with no connection check and no traffic.
    if (usCnt == 0)
        return S_OK;
    std::string text = telvane::com::bstrToUtf8(bstrVal);
    // The UTF-8 text is padded with zeros or cut to exactly 2*usCnt bytes. With usCnt 3, "AB"
    // becomes A, B and four zero bytes, and a cut can split a multibyte character.
    std::vector<BYTE> bytes(2 * std::size_t(usCnt), 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
    HRESULT hr = writeBlock(usDevAddr, usDataAddr, usCnt, bytes.data());
    log()
        .AppendText("ModbusComm - WriteString - ")
        .AppendText(SUCCEEDED(hr) ? "Success" : "Failure")
        .EndEntry(kLogFlush);
    return hr;
}

HRESULT CModbusCore::writeBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE *pDataBlk)
{
    logAddresses("ModbusComm - WriteBlock - DevAddr:", usDevAddr, usDataAddr)
        .AppendText(" #Reg:")
        .AppendUInt(usCnt)
        .EndEntry(kLogFlush);
    // A null block is accepted only when the count is zero.
    if (!pDataBlk && usCnt > 0)
        return E_POINTER;
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    USHORT addr = 0;
    // Like writeRegisters, only holding registers 40001 to 49999 are accepted.
    if (!mapHoldingRegister(usDataAddr, &addr))
        return invalidDataAddr();
    return transact(
        [&](CModbusMsg &msg) { return msg.InitWriteRegBlock(usDevAddr, addr, usCnt, pDataBlk); });
}

HRESULT CModbusCore::WriteTimeBCD(USHORT usDevAddr, USHORT usDataAddr, USHORT usYear,
                                  USHORT usMonth, USHORT usDay, USHORT usHour, USHORT usMin,
                                  USHORT usSec)
{
    std::lock_guard guard(m_lock);
    logTime("ModbusComm - WriteTimeBCD - DevAddr:", usDevAddr, usDataAddr, usYear, usMonth, usDay,
            usHour, usMin, usSec);
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    char digits[40];
    // Builds sixteen digits in the form YYYYMMDDhhmm00ss. A year below 1000 is padded with spaces,
    // and any field too wide makes the count exceed 16.
    int n = std::snprintf(digits, sizeof(digits), "%4d%02d%02d%02d%02d00%02d", usYear, usMonth,
                          usDay, usHour, usMin, usSec);
    // A value wider than its field would shift every digit after it.
    if (n != 16)
        return E_INVALIDARG;
    BYTE bytes[8];
    for (int i = 0; i < 8; ++i) {
        // Non-digits, which are the spaces of a short year, become 0. Each pair of digits packs
        // into one byte, so "09" gives 0x09.
        auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : 0; };
        bytes[i] = static_cast<BYTE>((digit(digits[2 * i]) << 4) | digit(digits[2 * i + 1]));
    }
    USHORT regs[4];
    for (int i = 0; i < 4; ++i)
        regs[i] = static_cast<USHORT>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return writeRegisters(usDevAddr, usDataAddr, 4, regs);
}

HRESULT CModbusCore::WriteTime(USHORT usDevAddr, USHORT usDataAddr, USHORT usYear, USHORT usMonth,
                               USHORT usDay, USHORT usHour, USHORT usMin, USHORT usSec)
{
    std::lock_guard guard(m_lock);
    logTime("ModbusComm - WriteTime - DevAddr:", usDevAddr, usDataAddr, usYear, usMonth, usDay,
            usHour, usMin, usSec);
    UINT count = 0;
    if (HRESULT hr = LocalToDeviceSeconds({usYear, usMonth, usDay, usHour, usMin, usSec}, &count);
        FAILED(hr))
        return hr;
    // The seconds count goes out through writeUInt, with the same word order that ReadTime reads
    // back.
    return writeUInt(usDevAddr, usDataAddr, count);
}

HRESULT CModbusCore::discoverDevices(UINT *puiCnt, SlaveIdInfo **ppArray)
{
    log().AppendText("ModbusComm - DiscoverDevices").EndEntry(kLogFlush);
    if (!puiCnt || !ppArray)
        return E_POINTER;
    *puiCnt = 0;
    *ppArray = nullptr;
    if (HRESULT hr = requireConnection(); FAILED(hr))
        return hr;
    // A message must exist, because the first map read uses its device address.
    if (!m_engine.Message()) {
        auto msg = newMessage();
        if (!msg)
            return E_OUTOFMEMORY;
        m_engine.ReplaceMessage(std::move(msg));
    }

    log().AppendText("ModbusComm - DiscoverDevices - Read gateway map").EndEntry(kLogFlush);
    TaskMem<BYTE> map;
    HRESULT hr = readBlock(m_engine.Message()->DeviceAddress(), kGatewayMapReg, 16, map.put());
    if (FAILED(hr))
        hr = readBlock(255, kGatewayMapReg, 16, map.put());
    if (FAILED(hr))
        return hr;

    std::vector<USHORT> present;
    for (USHORT a = 1; a <= 247; ++a) {
        // Address a is bit (a-1)%16 of register (a-1)/16, counting from the low bit of a word
        // whose high byte comes first. So a = 18 is bit 1 of the word built from map[2] and
        // map[3].
        std::size_t reg = (a - 1) / 16;
        unsigned bit = (a - 1) % 16;
        USHORT word = static_cast<USHORT>((map[2 * reg] << 8) | map[2 * reg + 1]);
        if ((word >> bit) & 1)
            present.push_back(a);
    }
    if (present.empty()) {
        log().AppendText("ModbusComm - DiscoverDevices - No devices found").EndEntry(kLogFlush);
        return S_OK;
    }
    std::vector<SlaveIdInfo> found;
    for (USHORT a : present) {
        SlaveIdInfo info{};
        // Each marked device is queried in turn, and any that fails is left out without affecting
        // the result.
        if (SUCCEEDED(readVarnStdSlaveId(a, &info)))
            found.push_back(info);
    }
    if (found.empty())
        return S_OK;
    // The array is allocated with CoTaskMemAlloc and handed to the caller along with its count.
    auto *array = static_cast<SlaveIdInfo *>(CoTaskMemAlloc(found.size() * sizeof(SlaveIdInfo)));
    if (!array)
        return E_OUTOFMEMORY;
    std::memcpy(array, found.data(), found.size() * sizeof(SlaveIdInfo));
    *ppArray = array;
    *puiCnt = static_cast<UINT>(found.size());
    return S_OK;
}

template <class T, class Extract> HRESULT CModbusCore::fromReply(T *out, Extract extract)
{
    std::lock_guard guard(m_lock);
    // A null output is refused before the message is examined. No device traffic happens, and
    // extract only reads the engine's last message.
    if (!out)
        return E_POINTER;
    const CModbusMsg *msg = nullptr;
    HRESULT hr = lastReply(&msg);
    return FAILED(hr) ? hr : extract(*msg);
}

HRESULT CModbusCore::GetRespBit(USHORT usDataAddr, BYTE *pbVal)
{
    return fromReply(pbVal,
                     [&](const CModbusMsg &msg) { return msg.ExtractBit(usDataAddr, pbVal); });
}

HRESULT CModbusCore::lastReply(const CModbusMsg **msg)
{
    *msg = m_engine.Message();
    // No message at all and a message without a response are reported as different errors.
    if (!*msg)
        return MBCOMM_E_INVALID_MESSAGE;
    if (!(*msg)->HasResponse())
        return MBCOMM_E_RESPONSE_NOT_LOADED;
    return S_OK;
}

HRESULT CModbusCore::GetRespShort(USHORT usDataAddr, SHORT *psVal)
{
    return fromReply(
        psVal, [&](const CModbusMsg &msg) { return msg.ExtractShort(usDataAddr % 10000, psVal); });
}

HRESULT CModbusCore::GetRespUShort(USHORT usDataAddr, USHORT *pusVal)
{
    return fromReply(pusVal, [&](const CModbusMsg &msg) {
        return msg.ExtractUShort(usDataAddr % 10000, pusVal);
    });
}

HRESULT CModbusCore::GetRespInt(USHORT usDataAddr, INT *piVal)
{
    return fromReply(piVal, [&](const CModbusMsg &msg) {
        return msg.ExtractInt(usDataAddr % 10000, m_wordSwap, piVal);
    });
}

HRESULT CModbusCore::GetRespUInt(USHORT usDataAddr, UINT *puiVal)
{
    return fromReply(puiVal, [&](const CModbusMsg &msg) {
        return msg.ExtractUInt(usDataAddr % 10000, m_wordSwap, puiVal);
    });
}

HRESULT CModbusCore::GetRespFloat(USHORT usDataAddr, FLOAT *pfVal)
{
    return fromReply(pfVal, [&](const CModbusMsg &msg) {
        return msg.ExtractFloat(usDataAddr % 10000, m_wordSwap, pfVal);
    });
}

HRESULT CModbusCore::GetRespString(USHORT usDataAddr, SHORT usCnt, BSTR *pbstrVal)
{
    std::lock_guard guard(m_lock);
    if (!pbstrVal)
        return E_POINTER;
    *pbstrVal = nullptr;
    const CModbusMsg *msg = nullptr;
    if (HRESULT hr = lastReply(&msg); FAILED(hr))
        return hr;
    // usCnt is signed here. Anything outside 1 to 260 registers, so up to 520 bytes, fails before
    // extraction.
    if (usCnt < 1 || usCnt > 260)
        return E_FAIL;
    std::vector<BYTE> bytes(2 * std::size_t(usCnt));
    if (HRESULT hr =
            msg->ExtractBlock(usDataAddr % 10000, static_cast<USHORT>(usCnt), bytes.data());
        FAILED(hr))
        return hr;
    std::size_t len = 0;
    // Unlike ReadString, the text ends at the first zero byte.
    while (len < bytes.size() && bytes[len] != 0)
        ++len;
    *pbstrVal = telvane::com::bstrFromUtf8(
        std::string_view(reinterpret_cast<const char *>(bytes.data()), len));
    return *pbstrVal ? S_OK : E_OUTOFMEMORY;
}

// The public methods whose work other operations share: the lock, then the unlocked one.
HRESULT CModbusCore::ReadShort(USHORT usDevAddr, USHORT usDataAddr, SHORT *psVal)
{
    return locked(&CModbusCore::readShort, usDevAddr, usDataAddr, psVal);
}

HRESULT CModbusCore::ReadUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT *pusVal)
{
    return locked(&CModbusCore::readUShort, usDevAddr, usDataAddr, pusVal);
}

HRESULT CModbusCore::ReadInt(USHORT usDevAddr, USHORT usDataAddr, INT *piVal)
{
    return locked(&CModbusCore::readInt, usDevAddr, usDataAddr, piVal);
}

HRESULT CModbusCore::ReadUInt(USHORT usDevAddr, USHORT usDataAddr, UINT *puiVal)
{
    return locked(&CModbusCore::readUInt, usDevAddr, usDataAddr, puiVal);
}

HRESULT CModbusCore::ReadBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE **ppDataBlk)
{
    return locked(&CModbusCore::readBlock, usDevAddr, usDataAddr, usCnt, ppDataBlk);
}

HRESULT CModbusCore::ReadVarnStdSlaveId(USHORT usDevAddr, SlaveIdInfo *pSlaveId)
{
    return locked(&CModbusCore::readVarnStdSlaveId, usDevAddr, pSlaveId);
}

HRESULT CModbusCore::WriteShort(USHORT usDevAddr, USHORT usDataAddr, SHORT sVal)
{
    return locked(&CModbusCore::writeShort, usDevAddr, usDataAddr, sVal);
}

HRESULT CModbusCore::WriteUShort(USHORT usDevAddr, USHORT usDataAddr, USHORT usVal)
{
    return locked(&CModbusCore::writeUShort, usDevAddr, usDataAddr, usVal);
}

HRESULT CModbusCore::WriteInt(USHORT usDevAddr, USHORT usDataAddr, INT iVal)
{
    return locked(&CModbusCore::writeInt, usDevAddr, usDataAddr, iVal);
}

HRESULT CModbusCore::WriteUInt(USHORT usDevAddr, USHORT usDataAddr, UINT uiVal)
{
    return locked(&CModbusCore::writeUInt, usDevAddr, usDataAddr, uiVal);
}

HRESULT CModbusCore::WriteBlock(USHORT usDevAddr, USHORT usDataAddr, USHORT usCnt, BYTE *pDataBlk)
{
    return locked(&CModbusCore::writeBlock, usDevAddr, usDataAddr, usCnt, pDataBlk);
}

HRESULT CModbusCore::DiscoverDevices(UINT *puiCnt, SlaveIdInfo **ppArray)
{
    // Discovery holds the lock once for the map read and every per-device query.
    return locked(&CModbusCore::discoverDevices, puiCnt, ppArray);
}
