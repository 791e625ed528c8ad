/*
 * Holds one Modbus transaction from request to decoded reply. An Init call resets everything and
 * builds the RTU request with its CRC; GetRequestFrame converts it to the line's framing and
 * remembers that framing; LoadResponse checks a received frame with that framing, normalises it to
 * RTU and keeps it. The Extract and GetData calls then read values out of the stored RTU reply. A
 * reply cannot load before a request frame has been taken, and a second reply loads only after
 * DiscardResponse.
 */
#include "ModbusMsg.h"

#include <bit>
#include <cstring>

void CModbusMsg::Reset()
{
    // m_wire returns to null, so LoadResponse refuses any reply until GetRequestFrame succeeds
    // again.
    m_initialized = false;
    m_responseLoaded = false;
    m_exception = false;
    m_wire = nullptr;
    m_request.fill(0);
    m_reply.fill(0);
    m_devAddr = 0;
    m_dataAddr = 0;
    m_count = 0;
    m_requestLen = kModbusBufSize;
    m_replyLen = kModbusBufSize;
    m_largeOffset = 0;
}

HRESULT CModbusMsg::begin(HRESULT built, USHORT dev, USHORT dataAddr, USHORT count)
{
    // A failed build leaves the message reset and uninitialised, so later calls report it as not
    // initialised or not loaded.
    if (FAILED(built))
        return built;
    m_initialized = true;
    m_devAddr = dev;
    m_dataAddr = dataAddr;
    m_count = count;
    return S_OK;
}

HRESULT CModbusMsg::initRead(BYTE fc, USHORT dev, USHORT dataAddr, USHORT count)
{
    Reset();
    return begin(ModbusBuildRead(fc, dev, dataAddr, count, m_request.data(), &m_requestLen), dev,
                 dataAddr, count);
}

HRESULT CModbusMsg::InitReadCoils(USHORT dev, USHORT dataAddr, USHORT count)
{
    return initRead(MB_FC_READ_COILS, dev, dataAddr, count);
}

HRESULT CModbusMsg::InitReadDiscreteInputs(USHORT dev, USHORT dataAddr, USHORT count)
{
    return initRead(MB_FC_READ_DISCRETE_INPUTS, dev, dataAddr, count);
}

HRESULT CModbusMsg::InitReadHoldingRegs(USHORT dev, USHORT dataAddr, USHORT count)
{
    return initRead(MB_FC_READ_HOLDING_REGS, dev, dataAddr, count);
}

HRESULT CModbusMsg::InitReadInputRegs(USHORT dev, USHORT dataAddr, USHORT count)
{
    return initRead(MB_FC_READ_INPUT_REGS, dev, dataAddr, count);
}

HRESULT CModbusMsg::InitWriteCoils(USHORT dev, USHORT dataAddr, USHORT count, const BYTE *coils)
{
    Reset();
    return begin(
        ModbusBuildWriteCoils(dev, dataAddr, count, coils, m_request.data(), &m_requestLen), dev,
        dataAddr, count);
}

HRESULT CModbusMsg::InitWriteRegs(USHORT dev, USHORT dataAddr, USHORT count, const USHORT *values)
{
    Reset();
    return begin(
        ModbusBuildWriteRegs(dev, dataAddr, count, values, m_request.data(), &m_requestLen), dev,
        dataAddr, count);
}

HRESULT CModbusMsg::InitWriteRegBlock(USHORT dev, USHORT dataAddr, USHORT count, const BYTE *bytes)
{
    Reset();
    // count is in registers and the block carries two bytes per register, so 3 registers send 6
    // bytes.
    return begin(ModbusBuildWriteRegBlock(dev, dataAddr, 2 * std::size_t(count), bytes,
                                          m_request.data(), &m_requestLen),
                 dev, dataAddr, count);
}

HRESULT CModbusMsg::InitReportSlaveId(USHORT dev)
{
    Reset();
    return begin(ModbusBuildReportSlaveId(dev, m_request.data(), &m_requestLen), dev, 0, 0);
}

HRESULT CModbusMsg::InitReadFileRecord(USHORT dev, USHORT file, USHORT record, USHORT count)
{
    Reset();
    // The record number takes the place of the data address; the file number stays only in the
    // request frame.
    return begin(
        ModbusBuildReadFileRecord(dev, file, record, count, m_request.data(), &m_requestLen), dev,
        record, count);
}

HRESULT CModbusMsg::InitWriteFileRecord(USHORT dev, USHORT file, USHORT record, USHORT count,
                                        const BYTE *data)
{
    Reset();
    return begin(
        ModbusBuildWriteFileRecord(dev, file, record, count, data, m_request.data(), &m_requestLen),
        dev, record, count);
}

HRESULT CModbusMsg::InitReadLargeBlock(USHORT dev, USHORT file, ULONG offset, USHORT count)
{
    Reset();
    // Large-block requests keep no data address; the offset is stored only once the build has
    // succeeded.
    HRESULT hr =
        begin(ModbusBuildReadLargeBlock(dev, file, offset, count, m_request.data(), &m_requestLen),
              dev, 0, count);
    if (SUCCEEDED(hr))
        m_largeOffset = offset;
    return hr;
}

HRESULT CModbusMsg::InitWriteLargeBlock(USHORT dev, USHORT file, ULONG offset, USHORT count,
                                        const BYTE *data)
{
    Reset();
    HRESULT hr = begin(
        ModbusBuildWriteLargeBlock(dev, file, offset, count, data, m_request.data(), &m_requestLen),
        dev, 0, count);
    if (SUCCEEDED(hr))
        m_largeOffset = offset;
    return hr;
}

bool CModbusMsg::IsReadFunction() const
{
    return m_initialized && ModbusIsReadFunction(FunctionCode());
}

HRESULT CModbusMsg::GetRequestFrame(ModbusMsgFormat framing, BYTE *buf, USHORT *cap,
                                    USHORT *expected)
{
    if (!buf || !cap || !expected)
        return E_POINTER;
    if (!m_initialized)
        return MBAPI_E_NOT_INITIALIZED;

    const ModbusFraming *wire = ModbusFramingOf(framing);
    if (!wire)
        return MBAPI_E_RESPONSE_UNKNOWN;
    // Converting into a local buffer first leaves the caller's buffer untouched when the
    // conversion fails.
    std::array<BYTE, kModbusBufSize> frame{};
    std::size_t frameLen = 0;
    if (HRESULT hr =
            wire->fromRtu(m_request.data(), m_requestLen, frame.data(), frame.size(), &frameLen);
        FAILED(hr))
        return hr;
    // *cap carries the capacity in and the frame length out; when it is too small it reports the
    // length needed so the caller can retry.
    if (*cap < frameLen) {
        *cap = static_cast<USHORT>(frameLen);
        return MBAPI_E_INVALID_BUFFER_SIZE;
    }
    std::memcpy(buf, frame.data(), frameLen);
    *cap = static_cast<USHORT>(frameLen);
    // Set only here and only on success, so LoadResponse checks replies with the framing the
    // request actually went out in.
    m_wire = wire;

    BYTE fc = FunctionCode();
    // A broadcast (unit 0) write gets no reply, so nothing is expected; a broadcast read still
    // expects its reply length.
    if (m_devAddr == 0 && !ModbusIsReadFunction(fc))
        *expected = 0;
    else
        *expected = static_cast<USHORT>(ModbusExpectedResponseLength(framing, fc, m_count));
    return S_OK;
}

HRESULT CModbusMsg::LoadResponse(std::size_t len, const BYTE *bytes)
{
    if (!m_initialized)
        return MBAPI_E_NOT_LOADED;
    if (m_responseLoaded)
        return MBAPI_E_RESPONSE_ALREADY_LOADED;
    if (len > 0 && !bytes)
        return E_POINTER;

    if (!m_wire)
        return MBAPI_E_RESPONSE_UNKNOWN;
    // The length check comes before the checksum so checksumOk never reads a frame shorter than
    // its framing's exception reply.
    if (len < m_wire->minReplyLen)
        return MBAPI_E_RESPONSE_INCOMPLETE;
    if (!m_wire->checksumOk(bytes, len))
        return MBAPI_E_RESPONSE_CRC;
    std::array<BYTE, kModbusBufSize> norm{};
    std::size_t normLen = 0;
    // From here on the reply is RTU with its CRC, whatever the line's framing.
    if (HRESULT hr = m_wire->toRtu(bytes, len, norm.data(), norm.size(), &normLen); FAILED(hr))
        return hr;

    if (normLen < 3)
        return MBAPI_E_RESPONSE_FORMATTING;
    if (norm[0] != m_request[0])
        return MBAPI_E_RESPONSE_ADDRESS;
    // Masking bit 7 lets an exception reply match its request: function 3 answered as 0x83 still
    // compares equal to 3.
    if ((norm[1] & 0x7F) != FunctionCode())
        return MBAPI_E_RESPONSE_FUNCTION;
    // A normalised exception reply must be exactly 5 bytes: address, function with bit 7 set, code
    // and two CRC bytes.
    bool exception = (norm[1] & 0x80) != 0;
    // A length field that disagrees with the frame would leave the data short.
    if (exception ? normLen != 5
                  : FAILED(ModbusCheckReplyLengths(norm.data(), normLen, FunctionCode(), m_count)))
        return MBAPI_E_RESPONSE_FORMATTING;

    // Stored even for an exception reply, so GetExceptionCode can read its code; on every earlier
    // return nothing is stored and another reply may still be loaded.
    m_reply = norm;
    m_replyLen = static_cast<USHORT>(normLen);
    m_responseLoaded = true;
    m_exception = exception;
    return exception ? MBAPI_E_RESPONSE_EXCEPTION : S_OK;
}

void CModbusMsg::DiscardResponse()
{
    // Lets the same request take another reply; the request and its framing stay as they are.
    m_responseLoaded = false;
    m_exception = false;
    m_reply.fill(0);
    m_replyLen = kModbusBufSize;
}

HRESULT CModbusMsg::GetExceptionCode(BYTE *code) const
{
    if (!code)
        return E_POINTER;
    if (!m_responseLoaded)
        return MBAPI_E_RESPONSE_NOT_LOADED;
    // The code sits at byte 2 of the stored exception reply, after address and function; a normal
    // reply gives E_FAIL.
    if (!m_exception)
        return E_FAIL;
    *code = m_reply[2];
    return S_OK;
}

HRESULT CModbusMsg::checkReadReply() const
{
    if (!m_responseLoaded)
        return MBAPI_E_RESPONSE_NOT_LOADED;
    if (!IsReadFunction())
        return MBAPI_E_RESPONSE_GET_REQUEST;
    if (m_exception)
        return MBAPI_E_RESPONSE_EXCEPTION;
    return S_OK;
}

HRESULT CModbusMsg::checkRegisterRead() const
{
    if (HRESULT hr = checkReadReply(); FAILED(hr))
        return hr;
    BYTE fc = FunctionCode();
    if (fc != MB_FC_READ_HOLDING_REGS && fc != MB_FC_READ_INPUT_REGS)
        return MBAPI_E_RESPONSE_GET_REQUEST;
    return S_OK;
}

int CModbusMsg::registerOffset(USHORT dataAddr, std::size_t bytes) const
{
    // Addresses below the first requested one, and replies too short to hold a byte count and CRC,
    // have no offset.
    if (dataAddr < m_dataAddr || m_replyLen < 5)
        return -1;
    // Data starts after address, function and byte count, two bytes per register, and must end
    // before the two CRC bytes. With 100 requested first, address 102 gives offset 7, and 2 bytes
    // need a reply of at least 11.
    std::size_t offset = 3 + 2 * std::size_t(dataAddr - m_dataAddr);
    if (offset + bytes > std::size_t(m_replyLen) - 2)
        return -1;
    return static_cast<int>(offset);
}

HRESULT CModbusMsg::ExtractBit(USHORT dataAddr, BYTE *val) const
{
    if (!val)
        return E_POINTER;
    if (HRESULT hr = checkReadReply(); FAILED(hr))
        return hr;
    BYTE fc = FunctionCode();
    if ((fc != MB_FC_READ_COILS && fc != MB_FC_READ_DISCRETE_INPUTS) || dataAddr < m_dataAddr)
        return MBAPI_E_RESPONSE_GET_REQUEST;
    // Bits pack from the least significant bit of byte 3 onward: with 100 requested first, address
    // 110 gives d = 10, byte 4, bit 2.
    std::size_t d = dataAddr - m_dataAddr;
    std::size_t byte = 3 + d / 8;
    if (m_replyLen < 5 || byte >= std::size_t(m_replyLen) - 2)
        return MBAPI_E_RESPONSE_GET_REQUEST;
    *val = static_cast<BYTE>((m_reply[byte] >> (d % 8)) & 1);
    return S_OK;
}

HRESULT CModbusMsg::ExtractShort(USHORT dataAddr, SHORT *val) const
{
    if (!val)
        return E_POINTER;
    USHORT u = 0;
    // The register's bits are reinterpreted as signed; *val is left untouched on any failure.
    HRESULT hr = ExtractUShort(dataAddr, &u);
    if (SUCCEEDED(hr))
        *val = static_cast<SHORT>(u);
    return hr;
}

HRESULT CModbusMsg::ExtractUShort(USHORT dataAddr, USHORT *val) const
{
    if (!val)
        return E_POINTER;
    if (HRESULT hr = checkRegisterRead(); FAILED(hr))
        return hr;
    int offset = registerOffset(dataAddr, 2);
    // Only an address outside the reply zeroes *val; other failures leave it untouched.
    if (offset < 0) {
        *val = 0;
        return MBAPI_E_RESPONSE_GET_REQUEST;
    }
    *val = static_cast<USHORT>((m_reply[offset] << 8) | m_reply[offset + 1]);
    return S_OK;
}

HRESULT CModbusMsg::readPair(USHORT dataAddr, bool wordSwap, UINT *val) const
{
    if (HRESULT hr = checkRegisterRead(); FAILED(hr))
        return hr;
    int offset = registerOffset(dataAddr, 4);
    if (offset < 0)
        return MBAPI_E_RESPONSE_GET_REQUEST;
    // Registers are big-endian and by default the first register is the low word: registers 0x1234
    // then 0x5678 give 0x56781234, or 0x12345678 with wordSwap.
    UINT w0 = (UINT(m_reply[offset]) << 8) | m_reply[offset + 1];
    UINT w1 = (UINT(m_reply[offset + 2]) << 8) | m_reply[offset + 3];
    *val = wordSwap ? (w0 << 16) | w1 : (w1 << 16) | w0;
    return S_OK;
}

template <class T> HRESULT CModbusMsg::readPairAs(USHORT dataAddr, bool wordSwap, T *val) const
{
    if (!val)
        return E_POINTER;
    UINT u = 0;
    HRESULT hr = readPair(dataAddr, wordSwap, &u);
    if (SUCCEEDED(hr))
        *val = std::bit_cast<T>(u);
    return hr;
}

HRESULT CModbusMsg::ExtractInt(USHORT dataAddr, bool wordSwap, INT *val) const
{
    return readPairAs(dataAddr, wordSwap, val);
}

HRESULT CModbusMsg::ExtractUInt(USHORT dataAddr, bool wordSwap, UINT *val) const
{
    if (!val)
        return E_POINTER;
    UINT u = 0;
    HRESULT hr = readPair(dataAddr, wordSwap, &u);
    if (hr == MBAPI_E_RESPONSE_GET_REQUEST)
        *val = 0;
    else if (SUCCEEDED(hr))
        *val = u;
    return hr;
}

HRESULT CModbusMsg::ExtractFloat(USHORT dataAddr, bool wordSwap, FLOAT *val) const
{
    return readPairAs(dataAddr, wordSwap, val);
}

HRESULT CModbusMsg::ExtractBlock(USHORT dataAddr, USHORT count, BYTE *dst) const
{
    if (!dst && count > 0)
        return E_POINTER;
    std::size_t bytes = 2 * std::size_t(count);
    // Zeroing first means any failure still leaves the destination filled with zeros.
    if (bytes > 0)
        std::memset(dst, 0, bytes);
    // Failures fall through to the terminator below, which also overwrites the last copied byte
    // after a successful copy.
    HRESULT hr = checkRegisterRead();
    if (SUCCEEDED(hr)) {
        int offset = registerOffset(dataAddr, bytes);
        if (offset < 0)
            hr = MBAPI_E_RESPONSE_GET_REQUEST;
        else if (bytes > 0)
            std::memcpy(dst, m_reply.data() + offset, bytes);
    }
    // Keeps a string read this way terminated.
    if (bytes > 0)
        dst[bytes - 1] = 0;
    return hr;
}

HRESULT CModbusMsg::ExtractSlaveId(USHORT *mfgId, USHORT *instId, FLOAT *softwareVer,
                                   USHORT *templateVer, USHORT *inBufSize, USHORT *outBufSize,
                                   USHORT *maxRespTime) const
{
    if (!mfgId || !instId || !softwareVer || !templateVer || !inBufSize || !outBufSize ||
        !maxRespTime)
        return E_POINTER;
    if (HRESULT hr = checkReadReply(); FAILED(hr))
        return hr;
    if (FunctionCode() != MB_FC_REPORT_SLAVE_ID)
        return MBAPI_E_RESPONSE_GET_REQUEST;
    // The reply must be exactly 17 bytes: address, function, byte count 12, twelve data bytes and
    // the CRC, with two fixed block bytes checked as well. The software version is two bytes in
    // hundredths, so 0x0102 gives 2.58.
    if (m_replyLen != 17 || m_reply[2] != 12 || m_reply[3] != 0xD5 || m_reply[5] != 1)
        return MBAPI_E_RESPONSE_ID_BLOCK;
    *mfgId = m_reply[6];
    *instId = static_cast<USHORT>((m_reply[7] << 8) | m_reply[8]);
    *softwareVer = static_cast<FLOAT>((m_reply[9] << 8) | m_reply[10]) * 0.01f;
    *templateVer = m_reply[11];
    *inBufSize = m_reply[12];
    *outBufSize = m_reply[13];
    *maxRespTime = m_reply[14];
    return S_OK;
}

HRESULT CModbusMsg::GetDataLength(USHORT *len) const
{
    if (!len)
        return E_POINTER;
    if (HRESULT hr = checkReadReply(); FAILED(hr))
        return hr;
    if (m_replyLen < 5)
        return MBAPI_E_RESPONSE_GET_REQUEST;
    std::size_t start = 3;
    std::size_t length = m_reply[2];
    if (FunctionCode() == MB_FC_READ_FILE_RECORD) {
        // A file-record reply's byte 3 is the sub-response length, which counts the reference type
        // at byte 4; data follows at 5 and is one byte shorter, so 5 gives 4 data bytes.
        if (m_replyLen < 7 || m_reply[3] < 1)
            return MBAPI_E_RESPONSE_GET_REQUEST;
        start = 5;
        length = std::size_t(m_reply[3]) - 1;
    }
    if (start + length > std::size_t(m_replyLen) - 2)
        return MBAPI_E_RESPONSE_GET_REQUEST;
    *len = static_cast<USHORT>(length);
    return S_OK;
}

HRESULT CModbusMsg::GetData(BYTE *buf, USHORT *cap) const
{
    if (!cap)
        return E_POINTER;
    USHORT length = 0;
    if (HRESULT hr = GetDataLength(&length); FAILED(hr))
        return hr;
    // This must match the start GetDataLength chose for the same function.
    std::size_t start = FunctionCode() == MB_FC_READ_FILE_RECORD ? 5 : 3;
    // *cap carries the capacity in and the length out; too small a buffer gets the length needed
    // and nothing is copied.
    if (*cap < length) {
        *cap = length;
        return MBAPI_E_RESPONSE_BUFFER_SMALL;
    }
    if (length > 0 && !buf)
        return E_POINTER;
    if (length > 0)
        std::memcpy(buf, m_reply.data() + start, length);
    *cap = length;
    return S_OK;
}
