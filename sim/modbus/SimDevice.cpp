/*
 * Emulates one Modbus device at the PDU level. execute dispatches on the function code to readers
 * and writers of one map of values keyed by five-digit number (coils, inputs and registers share
 * it) and one map of device files. Writing a control register drives the small or large transfer
 * set: prepare checks the request and arms the set, and refresh later turns it Ready once its
 * delay has passed, but only when a later request looks at it. File-record and large-block writes
 * fill the set's pending buffer through writeTarget, and writing idle commits a complete file to
 * the files map and, given a save directory, to disk. File reads go straight to the files map, and
 * takeNote hands the request log an account of the last save or refusal.
 */
#include "SimDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace telvane::sim {
namespace {

constexpr std::uint32_t kCoils = 1;
constexpr std::uint32_t kDiscreteInputs = 10001;
constexpr std::uint32_t kInputRegisters = 30001;
constexpr std::uint32_t kHoldingRegisters = 40001;
// Entries per table; request ranges are checked so that address plus count stays within 9999.
constexpr std::size_t kTableSize = 9999;
// Largest file the master may write in one transfer.
constexpr std::uint32_t kMaxWriteBytes = 16u << 20;
// Size a range file must have for a write to be prepared: a 2-byte format code plus four 4-byte
// times.
constexpr std::size_t kRangeFileBytes = 18;
// New firmware for the device's application.
constexpr std::uint16_t kApplicationFile = 4;

// Big-endian reads and writes as Modbus carries them; callers check the length first.
std::uint16_t be16(std::span<const std::uint8_t> p, std::size_t at)
{
    return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> p, std::size_t at)
{
    return static_cast<std::uint32_t>(p[at]) << 24 | static_cast<std::uint32_t>(p[at + 1]) << 16 |
           static_cast<std::uint32_t>(p[at + 2]) << 8 | p[at + 3];
}

void put16(std::vector<std::uint8_t> &out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// The range files that belong to the logs in files 2 and 3 (log number plus 4).
bool isRangeFile(std::uint16_t file)
{
    return file == 6 || file == 7;
}

} // namespace

std::vector<std::uint8_t> exceptionReply(std::uint8_t function, std::uint8_t code)
{
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

SimDevice::SimDevice(const DeviceConfig &config, const std::vector<std::uint8_t> &lineUnits,
                     std::string saveDir)
    : m_address(config.address), m_controller(config.controller), m_config(config),
      m_saveDir(std::move(saveDir)), m_files(config.files)
{
    // Identification and guard registers always exist, so reads and writes of them pass the
    // existence checks before any configured register is applied.
    m_values[reg::kVersion] = config.versionX100;
    m_values[reg::kInstrumentId] = config.instrumentId;
    m_values[reg::k49997] = 0;
    m_values[reg::kSerialGuard] = 0;
    // Packs the location two characters per register, high byte first, padding with zero: "ABC"
    // gives 0x4142 in 49939, 0x4300 in 49940 and zero in the other six.
    for (std::uint32_t i = 0; i < 8; ++i) {
        auto ch = [&](std::size_t at) {
            return at < config.location.size() ? static_cast<std::uint8_t>(config.location[at]) : 0;
        };
        m_values[reg::kLocation + i] = static_cast<std::uint16_t>(ch(2 * i) << 8 | ch(2 * i + 1));
    }
    // The six serial-number bytes make three registers, high byte first.
    for (std::uint32_t i = 0; i < 3; ++i)
        m_values[reg::kSerialNumber + i] = static_cast<std::uint16_t>(
            config.serialNumber[2 * i] << 8 | config.serialNumber[2 * i + 1]);

    m_small.control = reg::kSmallControl;
    m_small.size = reg::kSmallSize;
    m_small.fileNumber = reg::kSmallFile;
    m_large.large = true;
    m_large.control = reg::kLargeControl;
    m_large.size = reg::kLargeSize;
    m_large.fileNumber = reg::kLargeFile;
    // Small-set registers always exist; the large set exists only unless the method is None, so
    // that reads and writes of it give exception 2.
    for (std::uint32_t r : {reg::kSmallControl, reg::kSmallSize, reg::kSmallFile})
        m_values[r] = 0;
    if (config.method != TransferMethod::None)
        for (std::uint32_t r = reg::kLargeControl; r <= reg::kLargeFile; ++r)
            m_values[r] = 0;

    // Address a sets bit (a-1)%16 of register 49965+(a-1)/16: address 1 is bit 0 of 49965, address
    // 17 is bit 0 of 49966.
    if (config.controller) {
        const std::vector<std::uint8_t> &present = config.gateway ? *config.gateway : lineUnits;
        for (std::uint32_t i = 0; i < 16; ++i)
            m_values[reg::kGatewayMap + i] = 0;
        for (std::uint8_t a : present)
            m_values[reg::kGatewayMap + (a - 1u) / 16] |=
                static_cast<std::uint16_t>(1u << ((a - 1u) % 16));
    }
    // A log with a range file gets one even when the configuration names none.
    for (std::uint16_t log : {2, 3})
        if (m_files.count(log) && !m_files.count(static_cast<std::uint16_t>(log + 4)))
            m_files[static_cast<std::uint16_t>(log + 4)] = makeRangeFile(0, 0, 0, -1);
    // Configured registers are applied last, so they may override any preset above, including
    // transfer registers.
    for (const auto &[number, v] : config.registers)
        m_values[number] = v;
}

std::optional<std::uint16_t> SimDevice::value(std::uint32_t number) const
{
    auto it = m_values.find(number);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void SimDevice::setValue(std::uint32_t number, std::uint16_t value)
{
    m_values[number] = value;
}

std::optional<std::vector<std::uint8_t>> SimDevice::file(std::uint16_t number) const
{
    auto it = m_files.find(number);
    if (it == m_files.end())
        return std::nullopt;
    return it->second;
}

void SimDevice::setFile(std::uint16_t number, std::vector<std::uint8_t> bytes)
{
    m_files[number] = std::move(bytes);
}

std::string SimDevice::takeNote()
{
    return std::exchange(m_note, std::string());
}

std::vector<std::uint8_t> SimDevice::execute(std::span<const std::uint8_t> pdu,
                                             const TransferFaults &faults,
                                             SteadyClock::time_point now)
{
    // An empty PDU gets an empty reply.
    if (pdu.empty())
        return {};
    std::uint8_t fc = pdu[0];
    switch (fc) {
    case 1:
        return readBits(pdu, kCoils);
    case 2:
        return readBits(pdu, kDiscreteInputs);
    case 3:
        return readRegisters(pdu, kHoldingRegisters, now);
    case 4:
        return readRegisters(pdu, kInputRegisters, now);
    case 5:
    case 15:
        return writeCoils(pdu);
    case 6:
    case 16:
        return writeRegisters(pdu, faults, now);
    case 17:
        return pdu.size() == 1 ? reportSlaveId() : exceptionReply(fc, exc::kIllegalDataValue);
    case 20:
        return readFileRecords(pdu);
    case 21:
        return writeFileRecords(pdu, now);
    case 65:
        // With method None, functions 65 and 66 fall through to the illegal-function exception.
        if (m_config.method == TransferMethod::None)
            break;
        return readLargeBlock(pdu);
    case 66:
        if (m_config.method == TransferMethod::None)
            break;
        return writeLargeBlock(pdu, now);
    default:
        break;
    }
    return exceptionReply(fc, exc::kIllegalFunction);
}

// Coils and discrete inputs: count 1 to 2000, packed least significant bit first, eight per byte.
// A count of 10 gives 2 data bytes, with bit 9 in bit 1 of the second byte.
std::vector<std::uint8_t> SimDevice::readBits(std::span<const std::uint8_t> pdu, std::uint32_t base)
{
    std::uint8_t fc = pdu[0];
    if (pdu.size() != 5)
        return exceptionReply(fc, exc::kIllegalDataValue);
    std::uint16_t addr = be16(pdu, 1);
    std::uint16_t count = be16(pdu, 3);
    if (count < 1 || count > 2000)
        return exceptionReply(fc, exc::kIllegalDataValue);
    if (addr + static_cast<std::size_t>(count) > kTableSize)
        return exceptionReply(fc, exc::kIllegalDataAddress);
    std::vector<std::uint8_t> out = {fc, static_cast<std::uint8_t>((count + 7) / 8)};
    out.resize(2 + out[1], 0);
    for (std::uint16_t i = 0; i < count; ++i) {
        auto v = value(base + addr + i);
        // Every entry in the range must exist; one gap fails the whole read with exception 2.
        if (!v)
            return exceptionReply(fc, exc::kIllegalDataAddress);
        if (*v)
            out[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    return out;
}

std::vector<std::uint8_t> SimDevice::readRegisters(std::span<const std::uint8_t> pdu,
                                                   std::uint32_t base, SteadyClock::time_point now)
{
    std::uint8_t fc = pdu[0];
    if (pdu.size() != 5)
        return exceptionReply(fc, exc::kIllegalDataValue);
    std::uint16_t addr = be16(pdu, 1);
    std::uint16_t count = be16(pdu, 3);
    if (count < 1 || count > 125)
        return exceptionReply(fc, exc::kIllegalDataValue);
    if (addr + static_cast<std::size_t>(count) > kTableSize)
        return exceptionReply(fc, exc::kIllegalDataAddress);
    // Holding-register reads advance both transfer sets first, so a master polling a control
    // register sees 3 (ready) once the ready delay has passed.
    if (base == kHoldingRegisters) {
        refresh(m_small, now);
        refresh(m_large, now);
    }
    std::vector<std::uint8_t> out = {fc, static_cast<std::uint8_t>(2 * count)};
    for (std::uint16_t i = 0; i < count; ++i) {
        auto v = value(base + addr + i);
        if (!v)
            return exceptionReply(fc, exc::kIllegalDataAddress);
        put16(out, *v);
    }
    return out;
}

// Function 5 echoes the whole request; function 15 echoes address and count only.
std::vector<std::uint8_t> SimDevice::writeCoils(std::span<const std::uint8_t> pdu)
{
    std::uint8_t fc = pdu[0];
    if (fc == 5) {
        if (pdu.size() != 5)
            return exceptionReply(fc, exc::kIllegalDataValue);
        std::uint16_t v = be16(pdu, 3);
        if (v != 0xFF00 && v != 0x0000)
            return exceptionReply(fc, exc::kIllegalDataValue);
        std::uint32_t number = kCoils + be16(pdu, 1);
        // Address 0 maps to coil 1, since the coil table starts at number 1.
        if (be16(pdu, 1) >= kTableSize || !value(number))
            return exceptionReply(fc, exc::kIllegalDataAddress);
        m_values[number] = v ? 1 : 0;
        return {pdu.begin(), pdu.end()};
    }
    if (pdu.size() < 6)
        return exceptionReply(fc, exc::kIllegalDataValue);
    std::uint16_t addr = be16(pdu, 1);
    std::uint16_t count = be16(pdu, 3);
    std::uint8_t bytes = pdu[5];
    if (count < 1 || count > 1968 || bytes != (count + 7) / 8 || pdu.size() != 6u + bytes)
        return exceptionReply(fc, exc::kIllegalDataValue);
    if (addr + static_cast<std::size_t>(count) > kTableSize)
        return exceptionReply(fc, exc::kIllegalDataAddress);
    // All coils are checked before any is set, so a failing request changes nothing.
    for (std::uint16_t i = 0; i < count; ++i)
        if (!value(kCoils + addr + i))
            return exceptionReply(fc, exc::kIllegalDataAddress);
    for (std::uint16_t i = 0; i < count; ++i)
        m_values[kCoils + addr + i] = (pdu[6 + i / 8] >> (i % 8)) & 1;
    return {pdu.begin(), pdu.begin() + 5};
}

std::uint8_t SimDevice::checkRegisterWrite(std::uint32_t number, std::uint16_t v) const
{
    // Unsigned subtraction makes numbers below 40001 wrap to a large value and fail too. Control
    // registers accept only idle, prepare read, prepare write and the method query.
    if (number - kHoldingRegisters >= kTableSize || !value(number))
        return exc::kIllegalDataAddress;
    if (number == reg::kSmallControl || number == reg::kLargeControl) {
        if (v != xfer::kIdle && v != xfer::kPrepareRead && v != xfer::kPrepareWrite &&
            v != xfer::kMethodQuery)
            return exc::kIllegalDataValue;
    }
    // With a guard configured, the serial-number registers can be written only when register 49848
    // already holds the guard value; the check sees the values stored before this request.
    if (number >= reg::kSerialNumber && number < reg::kSerialNumber + 3 && m_config.serialGuard &&
        value(reg::kSerialGuard) != m_config.serialGuard)
        return exc::kIllegalDataValue;
    return 0;
}

std::vector<std::uint8_t> SimDevice::writeRegisters(std::span<const std::uint8_t> pdu,
                                                    const TransferFaults &faults,
                                                    SteadyClock::time_point now)
{
    std::uint8_t fc = pdu[0];
    std::uint16_t addr = 0;
    std::vector<std::uint16_t> values;
    if (fc == 6) {
        if (pdu.size() != 5)
            return exceptionReply(fc, exc::kIllegalDataValue);
        addr = be16(pdu, 1);
        values.push_back(be16(pdu, 3));
    } else {
        if (pdu.size() < 6)
            return exceptionReply(fc, exc::kIllegalDataValue);
        addr = be16(pdu, 1);
        std::uint16_t count = be16(pdu, 3);
        if (count < 1 || count > 123 || pdu[5] != 2 * count || pdu.size() != 6u + 2 * count)
            return exceptionReply(fc, exc::kIllegalDataValue);
        for (std::uint16_t i = 0; i < count; ++i)
            values.push_back(be16(pdu, 6 + 2 * i));
    }
    if (addr + values.size() > kTableSize)
        return exceptionReply(fc, exc::kIllegalDataAddress);
    // All values are checked before any is stored, so a check failure leaves the registers
    // untouched.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::uint8_t code = checkRegisterWrite(
                kHoldingRegisters + addr + static_cast<std::uint32_t>(i), values[i]))
            return exceptionReply(fc, code);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t number = kHoldingRegisters + addr + static_cast<std::uint32_t>(i);
        m_values[number] = values[i];
        // Each stored value may start, commit or query a transfer; a commit failure turns the
        // reply into an exception after the stores already made.
        if (std::uint8_t code = registerWritten(number, faults, now))
            return exceptionReply(fc, code);
    }
    if (fc == 6)
        return {pdu.begin(), pdu.end()};
    return {pdu.begin(), pdu.begin() + 5};
}

std::vector<std::uint8_t> SimDevice::reportSlaveId() const
{
    // Instrument and version come from the registers, so a register write or a flashed application
    // shows in the reply; the configuration serves only if a register is absent.
    std::uint16_t instrument = value(reg::kInstrumentId).value_or(m_config.instrumentId);
    std::uint16_t version = value(reg::kVersion).value_or(m_config.versionX100);
    // The byte count 12 covers the four bytes here, two 16-bit words and four single bytes.
    std::vector<std::uint8_t> out = {17, 12, 0xD5, 0xFF, 1, m_config.manufacturerId};
    put16(out, instrument);
    put16(out, version);
    out.push_back(m_config.templateVersion);
    out.push_back(m_config.inBufferSize);
    out.push_back(m_config.outBufferSize);
    out.push_back(m_config.maxResponseTime);
    return out;
}

std::vector<std::uint8_t> SimDevice::readFileRecords(std::span<const std::uint8_t> pdu)
{
    const std::uint8_t fc = 20;
    // Each sub-request is 7 bytes with reference type 6, so the byte count must be a multiple of 7
    // from 7 to 245.
    if (pdu.size() < 2 || pdu.size() != 2u + pdu[1] || pdu[1] < 7 || pdu[1] > 0xF5 || pdu[1] % 7)
        return exceptionReply(fc, exc::kIllegalDataValue);
    std::vector<std::uint8_t> out = {fc, 0};
    for (std::size_t at = 2; at < pdu.size(); at += 7) {
        if (pdu[at] != 6)
            return exceptionReply(fc, exc::kIllegalDataAddress);
        std::uint16_t fileNo = be16(pdu, at + 1);
        // Records are 16-bit words, so record r starts at byte 2r of the file.
        std::size_t record = be16(pdu, at + 3);
        std::size_t count = be16(pdu, at + 5);
        if (count == 0)
            return exceptionReply(fc, exc::kIllegalDataValue);
        auto it = m_files.find(fileNo);
        if (it == m_files.end())
            return exceptionReply(fc, exc::kIllegalDataAddress);
        const std::vector<std::uint8_t> &bytes = it->second;
        // An odd last byte travels with a zero after it.
        if (2 * (record + count) > bytes.size() + (bytes.size() & 1))
            return exceptionReply(fc, exc::kIllegalDataAddress);
        // The whole reply must fit in 253 bytes, each sub-reply adding a length, the type and
        // 2*count bytes.
        if (out.size() + 2 + 2 * count > 253)
            return exceptionReply(fc, exc::kIllegalDataValue);
        out.push_back(static_cast<std::uint8_t>(2 * count + 1));
        out.push_back(6);
        for (std::size_t i = 2 * record; i < 2 * (record + count); ++i)
            out.push_back(i < bytes.size() ? bytes[i] : 0);
    }
    out[1] = static_cast<std::uint8_t>(out.size() - 2);
    return out;
}

std::vector<std::uint8_t> SimDevice::writeFileRecords(std::span<const std::uint8_t> pdu,
                                                      SteadyClock::time_point now)
{
    const std::uint8_t fc = 21;
    // Sub-requests have variable length, so they are walked by their own counts rather than a
    // fixed stride.
    if (pdu.size() < 2 || pdu.size() != 2u + pdu[1] || pdu[1] < 9 || pdu[1] > 0xFB)
        return exceptionReply(fc, exc::kIllegalDataValue);
    // Check every sub-request before any of them lands.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t at = 2; at < pdu.size();) {
            if (at + 7 > pdu.size())
                return exceptionReply(fc, exc::kIllegalDataValue);
            if (pdu[at] != 6)
                return exceptionReply(fc, exc::kIllegalDataAddress);
            std::uint16_t fileNo = be16(pdu, at + 1);
            std::size_t record = be16(pdu, at + 3);
            std::size_t count = be16(pdu, at + 5);
            if (count == 0 || at + 7 + 2 * count > pdu.size())
                return exceptionReply(fc, exc::kIllegalDataValue);
            // Pass 0 gives no data, which makes writeTarget only validate; pass 1 writes the
            // bytes.
            std::span<const std::uint8_t> data =
                pass ? pdu.subspan(at + 7, 2 * count) : std::span<const std::uint8_t>();
            if (std::uint8_t code = writeTarget(fileNo, 2 * record, 2 * count, false, now, data))
                return exceptionReply(fc, code);
            at += 7 + 2 * count;
        }
    }
    return {pdu.begin(), pdu.end()};
}

std::vector<std::uint8_t> SimDevice::readLargeBlock(std::span<const std::uint8_t> pdu)
{
    const std::uint8_t fc = 65;
    if (pdu.size() != 8)
        return exceptionReply(fc, exc::kIllegalDataValue);
    std::uint16_t fileNo = be16(pdu, 1);
    // Held as 64-bit so that offset plus count cannot wrap for offsets near 2^32.
    std::uint64_t offset = be32(pdu, 3);
    std::size_t count = pdu[7];
    if (count == 0 || count > 251)
        return exceptionReply(fc, exc::kIllegalDataValue);
    auto it = m_files.find(fileNo);
    // Reads serve the stored file directly, whether or not a read transfer was prepared.
    if (it == m_files.end() || offset + count > it->second.size())
        return exceptionReply(fc, exc::kIllegalDataAddress);
    std::vector<std::uint8_t> out = {fc, static_cast<std::uint8_t>(count)};
    out.insert(out.end(), it->second.begin() + static_cast<std::ptrdiff_t>(offset),
               it->second.begin() + static_cast<std::ptrdiff_t>(offset + count));
    return out;
}

std::vector<std::uint8_t> SimDevice::writeLargeBlock(std::span<const std::uint8_t> pdu,
                                                     SteadyClock::time_point now)
{
    const std::uint8_t fc = 66;
    // The count byte must match the data that follows; the minimum size of 9 means at least one
    // data byte.
    if (pdu.size() < 9 || pdu.size() != 8u + pdu[7])
        return exceptionReply(fc, exc::kIllegalDataValue);
    std::uint16_t fileNo = be16(pdu, 1);
    std::size_t offset = be32(pdu, 3);
    if (std::uint8_t code = writeTarget(fileNo, offset, pdu[7], true, now, pdu.subspan(8)))
        return exceptionReply(fc, code);
    // The master takes a 9-byte acknowledgement: file number, low word of the
    // offset and the count.
    return {fc, pdu[1], pdu[2], pdu[5], pdu[6], pdu[7]};
}

// Looks first in the set matching the function (large for 66, small for 21), then the other,
// refreshing each so a set whose delay passed can take the write.
std::uint8_t SimDevice::writeTarget(std::uint16_t fileNo, std::size_t offset, std::size_t count,
                                    bool large, SteadyClock::time_point now,
                                    std::span<const std::uint8_t> data)
{
    TransferSet *set = nullptr;
    for (TransferSet *s : {large ? &m_large : &m_small, large ? &m_small : &m_large}) {
        refresh(*s, now);
        if (s->phase == TransferSet::Phase::Ready && !s->reading && s->file == fileNo) {
            set = s;
            break;
        }
    }
    if (set) {
        // Bounds come from the size prepared for the transfer, not from any existing file.
        if (offset + count > set->pending.size())
            return exc::kIllegalDataAddress;
        if (data.empty())
            return 0;
        for (std::size_t i = 0; i < count; ++i) {
            set->pending[offset + i] = data[i];
            // Each byte counts once toward writtenCount, however often it is rewritten, so commit
            // can tell when every byte has arrived.
            if (!set->written[offset + i]) {
                set->written[offset + i] = true;
                ++set->writtenCount;
            }
        }
        return 0;
    }
    // Range files are small enough to be rewritten in place without a transfer.
    auto it = m_files.find(fileNo);
    if (it == m_files.end())
        return exc::kIllegalDataAddress;
    // Other existing files need a prepared transfer; writing them directly gives device failure
    // (4), while a missing file gives exception 2.
    if (!isRangeFile(fileNo))
        return exc::kDeviceFailure;
    if (offset + count > it->second.size())
        return exc::kIllegalDataAddress;
    if (!data.empty())
        std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count),
                  it->second.begin() + static_cast<std::ptrdiff_t>(offset));
    return 0;
}

bool SimDevice::isPrepareRequest(std::span<const std::uint8_t> pdu) const
{
    // Reports without storing anything; a truncated value list ends the scan with false.
    if (pdu.size() < 5 || (pdu[0] != 6 && pdu[0] != 16))
        return false;
    std::uint32_t first = kHoldingRegisters + be16(pdu, 1);
    std::size_t count = pdu[0] == 6 ? 1 : be16(pdu, 3);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t number = first + static_cast<std::uint32_t>(i);
        std::size_t at = pdu[0] == 6 ? 3 : 6 + 2 * i;
        if (at + 2 > pdu.size())
            return false;
        std::uint16_t v = be16(pdu, at);
        if ((number == reg::kSmallControl || number == reg::kLargeControl) &&
            (v == xfer::kPrepareRead || v == xfer::kPrepareWrite))
            return true;
    }
    return false;
}

SimDevice::TransferSet *SimDevice::controlSet(std::uint32_t number)
{
    if (number == reg::kSmallControl)
        return &m_small;
    // With method None the large control drives no transfer even if configured registers make it
    // exist.
    if (number == reg::kLargeControl && m_config.method != TransferMethod::None)
        return &m_large;
    return nullptr;
}

std::uint8_t SimDevice::registerWritten(std::uint32_t number, const TransferFaults &faults,
                                        SteadyClock::time_point now)
{
    TransferSet *set = controlSet(number);
    if (!set)
        return 0;
    // Reads the value just stored by writeRegisters.
    std::uint16_t code = m_values[number];
    std::uint8_t refused = 0;
    switch (code) {
    case xfer::kIdle:
        // Idle commits only a write transfer that reached Ready; it always resets the set, even
        // when the commit fails, and a pending save is dropped.
        if (set->phase == TransferSet::Phase::Ready && !set->reading)
            refused = commit(*set);
        set->phase = TransferSet::Phase::Idle;
        set->pending.clear();
        set->written.clear();
        set->writtenCount = 0;
        set->saving.Discard();
        break;
    case xfer::kPrepareRead:
    case xfer::kPrepareWrite:
        prepare(*set, code == xfer::kPrepareRead, faults, now);
        break;
    case xfer::kMethodQuery:
        set->phase = TransferSet::Phase::Idle;
        // The answers in the order the device asks.
        if (!set->large)
            m_values[number] = xfer::kLargeRefused; // NOLINT(bugprone-branch-clone)
        else if (m_config.method == TransferMethod::Large)
            m_values[number] = xfer::kLargeAllowed;
        else if (m_config.method == TransferMethod::Small)
            m_values[number] = xfer::kLargeRefused;
        break; // Silent leaves the query standing
    default:
        break;
    }
    return refused;
}

// The small size counts 16-bit words and the large one bytes. The large value spans two registers,
// low word first unless wordSwap: 70000 is 4464 then 1.
std::uint32_t SimDevice::sizeRegister(const TransferSet &set) const
{
    if (!set.large)
        return m_values.at(set.size);
    std::uint32_t first = m_values.at(set.size);
    std::uint32_t second = m_values.at(set.size + 1);
    return m_config.wordSwap ? (first << 16 | second) : (second << 16 | first);
}

void SimDevice::setSizeRegister(const TransferSet &set, std::uint32_t size)
{
    if (!set.large) {
        m_values[set.size] = static_cast<std::uint16_t>(size);
        return;
    }
    auto low = static_cast<std::uint16_t>(size & 0xFFFF);
    auto high = static_cast<std::uint16_t>(size >> 16);
    m_values[set.size] = m_config.wordSwap ? high : low;
    m_values[set.size + 1] = m_config.wordSwap ? low : high;
}

void SimDevice::prepare(TransferSet &set, bool reading, const TransferFaults &faults,
                        SteadyClock::time_point now)
{
    // Each prepare starts over, dropping any earlier buffer and unsaved file.
    set.phase = TransferSet::Phase::Idle;
    set.pending.clear();
    set.written.clear();
    set.writtenCount = 0;
    set.saving.Discard();
    set.reading = reading;
    // The master sets the file number, and for a write the size, before writing the prepare code.
    set.file = m_values.at(set.fileNumber);
    auto unable = [&] { m_values[set.control] = xfer::kUnable; };
    // Every refusal leaves the set Idle and puts 4 (unable) in the control register.
    if (faults.unable)
        return unable();
    if (reading) {
        auto it = m_files.find(set.file);
        if (it == m_files.end())
            return unable();
        std::size_t bytes = it->second.size();
        // A 5-byte file reports 3 words through the small set and 5 bytes through the large one.
        std::size_t size = set.large ? bytes : (bytes + 1) / 2;
        if (size > (set.large ? 0xFFFFFFFFu : 0xFFFFu))
            return unable();
        setSizeRegister(set, static_cast<std::uint32_t>(size));
    } else {
        // Writes must target a writable file, be 1 byte to 16 MiB and, for range files, exactly 18
        // bytes.
        std::uint64_t bytes = set.large ? sizeRegister(set) : 2ull * sizeRegister(set);
        if (!m_config.writableFiles.count(set.file) || bytes == 0 || bytes > kMaxWriteBytes ||
            (isRangeFile(set.file) && bytes != kRangeFileBytes))
            return unable();
        // A device that has nowhere to keep the file is unable to take it.
        if (!openSave(set))
            return unable();
        set.pending.assign(bytes, 0);
        set.written.assign(bytes, false);
    }
    // The control register keeps the prepare code until refresh replaces it with 3; with
    // neverReady it never does.
    set.phase = TransferSet::Phase::Preparing;
    set.neverReady = faults.neverReady;
    set.readyAt = now + std::chrono::milliseconds(m_config.readyDelayMs);
}

void SimDevice::refresh(TransferSet &set, SteadyClock::time_point now)
{
    // Nothing runs on a timer: a set becomes ready only when a request refreshes it at or after
    // readyAt, so a zero delay makes it ready on the next refresh.
    if (set.phase == TransferSet::Phase::Preparing && !set.neverReady && now >= set.readyAt) {
        set.phase = TransferSet::Phase::Ready;
        m_values[set.control] = xfer::kReady;
    }
}

bool SimDevice::openSave(TransferSet &set)
{
    // Range files and a device without a save directory keep written files in memory only.
    if (isRangeFile(set.file) || m_saveDir.empty())
        return true;
    std::error_code ec;
    // Directory errors are ignored here; a failed Create then reports errno.
    std::filesystem::create_directories(m_saveDir, ec);
    // Unit 3 writing file 4 saves to unit3-file4.bin in the save directory.
    std::string name =
        "unit" + std::to_string(m_address) + "-file" + std::to_string(set.file) + ".bin";
    std::string path = (std::filesystem::path(m_saveDir) / name).string();
    if (set.saving.Create(path))
        return true;
    refuseSave(path, errno);
    return false;
}

void SimDevice::refuseSave(const std::string &path, int error)
{
    m_note = "save-failed:" + path;
    std::fprintf(stderr, "unit %u refuses the write of %s: %s\n", unsigned(m_address), path.c_str(),
                 std::strerror(error));
}

std::uint8_t SimDevice::commit(TransferSet &set)
{
    // An incomplete write is noted and dropped with no exception, leaving the stored file
    // unchanged.
    if (set.writtenCount != set.pending.size()) {
        m_note = "incomplete-write:file" + std::to_string(set.file);
        return 0;
    }
    if (set.saving.IsOpen()) {
        std::string path = set.saving.Target();
        // A failed disk write or replace gives device failure and leaves the files map unchanged.
        if (!set.saving.Write(set.pending.data(), set.pending.size()) || !set.saving.Commit()) {
            refuseSave(path, errno);
            return exc::kDeviceFailure;
        }
        m_note = "saved:" + path;
    } else {
        m_note = "kept:file" + std::to_string(set.file);
    }
    m_files[set.file] = set.pending;
    // Writing the application file switches the reported version when a flashed version is
    // configured.
    if (set.file == kApplicationFile && m_config.flashedVersionX100)
        m_values[reg::kVersion] = *m_config.flashedVersionX100;
    return 0;
}

} // namespace telvane::sim
