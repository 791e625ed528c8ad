// The parsed data as a vector of 16-bit words, and back.

#include <cstring>

#include "IVarnFileParser.h"
#include "LogFileParser.h"
#include "SerialNumber.h"

namespace {

// Header words in order: format code, header flag, three serial words, device id, manufacturer id,
// tick time and channel count.
constexpr ULONG kHeaderWords = 9;
// A point is a 64-bit time and the 64-bit pattern of its double, four words each.
constexpr ULONG kWordsPerPoint = 8;

// Lowest word first: 0x0001000200030004 goes out as 4, 3, 2, 1.
void put64(std::vector<USHORT> &words, std::uint64_t v)
{
    for (int i = 0; i < 4; ++i)
        words.push_back(static_cast<USHORT>(v >> (16 * i)));
}

std::uint64_t get64(const USHORT *w)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint64_t(w[i]) << (16 * i);
    return v;
}

} // namespace

HRESULT CLogFileParser::GetRawBinaryData(std::vector<USHORT> &words) const
{
    words.clear();
    // Before a parse the caller gets an empty vector.
    if (!m_parsed)
        return VFP_E_NOT_PARSED;
    // The point count is one word: a longer channel is refused rather than cut.
    for (std::size_t i = 0; i < m_channelCount; ++i) {
        if (m_slots[i].times.size() > 0xFFFF)
            return VFP_E_BAD_DATA;
    }
    // The format code is a byte, so the high byte of this word is 0.
    words.push_back(m_formatCode);
    words.push_back(m_hasHeader ? 1 : 0);
    std::array<USHORT, 3> serial{};
    if (m_hasHeader)
        serial = PackSerialNumber(m_serialNumber);
    words.insert(words.end(), serial.begin(), serial.end());
    words.push_back(m_hasHeader ? m_deviceId : 0);
    words.push_back(m_hasHeader ? m_manufacturerId : 0);
    words.push_back(m_tickTime);
    words.push_back(m_channelCount);
    for (std::size_t i = 0; i < m_channelCount; ++i) {
        const ChannelSlot &slot = m_slots[i];
        words.push_back(static_cast<USHORT>(slot.times.size()));
        words.push_back(static_cast<USHORT>(slot.dataType));
        // Each channel takes 2 + 8 × points words. One channel of 3 points makes 9 + 2 + 24 = 35
        // words in all.
        for (std::size_t j = 0; j < slot.times.size(); ++j) {
            put64(words, static_cast<std::uint64_t>(slot.times[j]));
            const double value = slot.values[j];
            std::uint64_t bits;
            // The bit pattern is copied, so every value, NaN included, comes back unchanged.
            std::memcpy(&bits, &value, sizeof bits);
            put64(words, bits);
        }
    }
    return S_OK;
}

HRESULT CLogFileParser::PutRawBinaryData(const USHORT *words, ULONG count, ULONG length)
{
    BeginOperation();
    if (!words || count == 0)
        return VFP_E_BAD_DATA;
    auto badlyFormatted = [this] {
        LogError("Cannot proceed. The Binary vector is badly formatted.");
        return VFP_E_BAD_DATA;
    };
    // The whole vector is checked before anything of the parser changes.
    const ULONG available = count < length ? count : length;
    if (available < kHeaderWords)
        return badlyFormatted();
    // Only the low byte is compared. A wrong format code is refused without a log line.
    if ((words[0] & 0xFF) != kFormatCode)
        return VFP_E_BAD_DATA;
    const USHORT channels = words[8];
    // More than 16 channels would run past m_slots.
    if (channels > kMaxChannels)
        return badlyFormatted();
    std::uint64_t pos = kHeaderWords;
    for (USHORT c = 0; c < channels; ++c) {
        if (pos + 2 > available)
            return badlyFormatted();
        const USHORT points = words[pos];
        const USHORT type = words[pos + 1];
        if (type > 1)
            return badlyFormatted();
        // Summed in 64 bits, so 65535 points cannot wrap. For the 35-word example, pos goes from 9
        // to 35 and passes against an available count of 35.
        pos += 2 + std::uint64_t(points) * kWordsPerPoint;
        if (pos > available)
            return badlyFormatted();
    }

    // Parser state is changed only from here, after the whole walk has passed.
    ClearChannels();
    m_hasHeader = words[1] != 0;
    if (m_hasHeader) {
        m_serialNumber = UnpackSerialNumber({words[2], words[3], words[4]});
        m_deviceId = words[5];
        m_manufacturerId = words[6];
    }
    m_tickTime = words[7];
    m_formatCode = static_cast<BYTE>(words[0] & 0xFF);
    pos = kHeaderWords;
    for (USHORT c = 0; c < channels; ++c) {
        ChannelSlot &slot = m_slots[c];
        // The reset also sets committed back to 0 for a slot left from an earlier parse.
        slot = ChannelSlot{};
        const USHORT points = words[pos];
        slot.dataType = words[pos + 1];
        // The vector carries no channel numbers, so channels are numbered by position, from 1
        // upward.
        slot.channel = static_cast<USHORT>(c + 1);
        pos += 2;
        slot.times.reserve(points);
        slot.values.reserve(points);
        for (USHORT j = 0; j < points; ++j, pos += kWordsPerPoint) {
            slot.times.push_back(static_cast<LONGLONG>(get64(words + pos)));
            std::uint64_t bits = get64(words + pos + 4);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            slot.values.push_back(v);
        }
    }
    m_channelCount = channels;
    m_parsed = true;
    return S_OK;
}

HRESULT CLogFileParser::GetLogHeaderData(std::string *serial, USHORT *deviceId, USHORT *manufId,
                                         USHORT *tickTime) const
{
    // Without a header the outputs are left as they were. Otherwise all four pointers are written
    // unchecked.
    if (!m_hasHeader)
        return VFP_E_NO_HEADER;
    *serial = m_serialNumber;
    *deviceId = m_deviceId;
    *manufId = m_manufacturerId;
    *tickTime = m_tickTime;
    return S_OK;
}
