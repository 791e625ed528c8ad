/*
 * Loads a device data log into memory, checks its format byte and optional header, and turns its
 * records into timed points per channel. OpenFile reads the file and runs DetectFormat. ParseFile
 * then walks the image from the data start: ATS blocks (0xAAAA marker, 32-bit seconds, checksum)
 * set the time, and data records add ticks to it. Points stay pending until CloseBlock checks the
 * block's CRC and commits or drops them, and a failed step resyncs to the next marker and dumps
 * the bad block. Everything reads through m_cursor, so each step leaves it where the next one
 * starts.
 */
#include "LogFileParser.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>

#include "Crc16.h"
#include "IVarnFileParser.h"
#include "PathName.h"

namespace {

// An ATS block is this word, four bytes of seconds and a two-byte checksum, eight bytes in all.
// Its top two bits give type 2, which no data record may have, so it cannot be mistaken for one.
constexpr USHORT kAtsMarker = 0xAAAA;
// Format byte, header flag, six serial bytes, then the device id, manufacturer id, tick time and
// checksum words: 1+1+6+2+2+2+2 = 16.
constexpr LONG kHeaderEnd = 16;
// Format byte and header flag only.
constexpr LONG kDataStartNoHeader = 2;

// Two uppercase hex digits per byte, so the six serial bytes give a 12-character serial number.
std::string hexByte(BYTE b)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

// 2000-01-01 00:00:00 local time taken as standard time.
LONGLONG deviceEpoch()
{
    // tm_year counts from 1900 and the zeroed tm_mon is January; mktime reads the time zone in
    // force when it runs.
    std::tm t{};
    t.tm_year = 100;
    t.tm_mday = 1;
    t.tm_isdst = 0;
    return static_cast<LONGLONG>(std::mktime(&t));
}

bool inDaylightSaving(LONGLONG seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // A failed conversion counts as standard time.
    return localtime_r(&t, &local) && local.tm_isdst > 0;
}

USHORT load16(const BYTE *p)
{
    // Little-endian: bytes 0x34, 0x12 give 0x1234.
    return static_cast<USHORT>(p[0] | (p[1] << 8));
}

// Records per channel (index: channel number - 1) from `start` on, walking words and values
// without checking anything; it ends at the first invalid record. Used to size the point
// arrays once instead of letting them grow.
std::array<std::size_t, CLogFileParser::kMaxChannels>
countRecords(const PrefaultedVector<BYTE> &image, std::size_t start)
{
    std::array<std::size_t, CLogFileParser::kMaxChannels> counts{};
    const std::size_t size = image.size();
    std::size_t pos = start;
    const BYTE *bytes = image.data();
    // Without branches on the record kind, which mixes unpredictably.
    while (pos + 2 <= size) {
        // In a record word, the top two bits are the type (0 a 16-bit value, 1 a 32-bit float),
        // the next four the channel minus one, and the low ten the ticks since the previous point.
        const unsigned word = bytes[pos] | (unsigned(bytes[pos + 1]) << 8);
        const unsigned marker = word == kAtsMarker;
        const unsigned type = word >> 14;
        if (type > 1 && !marker)
            break;
        // A marker adds 0 to whichever slot its bits select. A record cut short at the end is
        // still counted, which can only enlarge a reservation.
        counts[(word >> 10) & 0xF] += 1 - marker;
        // A marker's block takes 8 bytes, a type 0 record 4 and a type 1 record 6.
        pos += marker ? 8 : 4 + 2 * type;
    }
    return counts;
}

} // namespace

// ---- log entries ----------------------------------------------------------------------------

CDebugLogClient &CLogFileParser::Trace()
{
    // Marks an entry as open so EndTrace knows to end it; callers chain appends onto the returned
    // log.
    m_entryOpen = true;
    return m_log;
}

void CLogFileParser::EndTrace()
{
    if (m_entryOpen) {
        m_log.EndEntry(kLogFlush);
        m_entryOpen = false;
    }
}

void CLogFileParser::LogError(const std::string &text)
{
    if (!m_trace)
        return;
    // Ends any half-built trace entry first, so the error gets an entry of its own.
    EndTrace();
    m_log.AppendText("***Error*** ").AppendString(text).EndEntry(kLogFlush);
}

void CLogFileParser::LogLine(const std::string &text)
{
    if (!m_trace)
        return;
    EndTrace();
    m_log.AppendString(text).EndEntry(kLogFlush);
}

void CLogFileParser::TraceTime(LONGLONG seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Shown in local time; for an instant from DeviceTime this gives back the device's own clock
    // reading.
    localtime_r(&t, &local);
    Trace()
        .AppendText("Time:")
        .AppendInt(local.tm_mon + 1)
        .AppendText("/")
        .AppendInt(local.tm_mday)
        .AppendText("/")
        .AppendInt(local.tm_year + 1900)
        .AppendText(" ")
        .AppendInt(local.tm_hour)
        .AppendText(":")
        .AppendInt(local.tm_min)
        .AppendText(":")
        .AppendInt(local.tm_sec);
    EndTrace();
}

// ---- loading --------------------------------------------------------------------------------

HRESULT CLogFileParser::OpenFile(const std::string &path)
{
    BeginOperation();
    HRESULT hr = LoadSourceFile(path);
    if (FAILED(hr))
        return hr;
    hr = DetectFormat();
    // A log without a header gets tick time 0, so ParseFile fails with VFP_E_NO_TICK_TIME until
    // SetTickTime supplies one. A failed DetectFormat leaves the old value.
    if (SUCCEEDED(hr) && !m_hasHeader)
        m_tickTime = 0;
    return hr;
}

HRESULT CLogFileParser::LoadSourceFile(const std::string &path)
{
    // State is cleared before anything can fail, so after a failed load m_haveImage is false and
    // ParseFile reports no source.
    m_image.clear();
    m_haveImage = false;
    m_cursor = 0;
    m_sourcePath = path;

    int kind = e_pathValid;
    if (!CheckPathName(path, &kind))
        return PathErrorToHResult(kind);

    StdioFile file = OpenFileForReading(path);
    if (!file) {
        // errno is taken before LogError, which could change it.
        DWORD error = FileErrorFromErrno(errno, path);
        LogError("File could not be opened.");
        return FileFailureToHResult(error);
    }
    struct stat st {};
    if (::fstat(::fileno(file.get()), &st) != 0)
        return FileFailureToHResult(FileErrorFromErrno(errno, path));
    // The image and its offsets are signed 32-bit.
    if (st.st_size > std::numeric_limits<LONG>::max())
        return VFP_E_FILE_GENERIC;
    PrefaultedVector<BYTE> image;
    try {
        // The whole file goes into one buffer; a size that cannot be allocated fails as
        // VFP_E_FILE_GENERIC instead of throwing.
        image.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc &) {
        return VFP_E_FILE_GENERIC;
    }
    std::size_t got = 0;
    // fread may return less than asked; a return of 0 ends the loop, at end of file or on an
    // error.
    while (got < image.size()) {
        std::size_t n = std::fread(image.data() + got, 1, image.size() - got, file.get());
        if (n == 0)
            break;
        got += n;
    }
    if (got < image.size()) {
        // A short read is a failure, with or without an error number.
        DWORD error = std::ferror(file.get()) ? FileErrorFromErrno(errno, path) : 0;
        return FileFailureToHResult(error);
    }
    // The image is replaced only after a full read.
    m_image = std::move(image);
    m_haveImage = true;
    m_cursor = 0;
    return S_OK;
}

ULONG CLogFileParser::Read(void *into, ULONG count)
{
    // Copies what is left, up to count bytes, and advances the cursor: size 10, cursor 8 and count
    // 4 copy 2 bytes. At or past the end it copies nothing and returns 0.
    LONG size = static_cast<LONG>(m_image.size());
    if (m_cursor >= size)
        return 0;
    ULONG n = std::min<ULONG>(count, static_cast<ULONG>(size - m_cursor));
    std::memcpy(into, m_image.data() + m_cursor, n);
    m_cursor += static_cast<LONG>(n);
    return n;
}

HRESULT CLogFileParser::DetectFormat()
{
    m_errorsFound = false;
    ClearChannels();
    m_cursor = 0;
    BYTE code = 0;
    // Reached for an empty file.
    if (Read(&code, 1) != 1) {
        LogError("No data to convert to.");
        m_errorsFound = true;
        m_dataStart = 0;
        return VFP_E_BAD_DATA;
    }
    m_formatCode = code;
    if (m_trace)
        m_log.AppendText("File Format is: ").AppendHexByte(code).EndEntry(kLogFlush);
    // Only the one format code is read; any other first byte ends here with m_dataStart 0.
    if (code != kFormatCode) {
        m_dataStart = 0;
        return VFP_E_UNSUPPORTED;
    }
    BYTE flag = 0;
    // A one-byte file has no header flag and counts as bad data.
    if (Read(&flag, 1) != 1) {
        m_hasHeader = false;
        m_errorsFound = true;
    } else {
        m_hasHeader = flag != 0;
        if (m_hasHeader) {
            LogLine("Binary Data Log Format with Header.");
            if (!ReadLogHeader())
                m_errorsFound = true;
            // The cursor goes back to 2 even after a good header, so m_dataStart is 2 whenever
            // detection succeeds; ParseRecords reads the header again and moves past it.
            m_cursor = kDataStartNoHeader;
        } else {
            LogLine("Binary Data Log Format without Header.");
        }
    }
    if (m_errorsFound) {
        m_dataStart = 0;
        return VFP_E_BAD_DATA;
    }
    m_dataStart = m_cursor;
    return S_OK;
}

bool CLogFileParser::ReadLogHeader()
{
    // Starts at offset 2 on every call, so DetectFormat and each parse can use it. Without a
    // header it leaves the cursor there and succeeds.
    m_cursor = kDataStartNoHeader;
    if (!m_hasHeader)
        return true;

    auto failWith = [this](const char *what, ULONG count) {
        if (m_trace)
            m_log.AppendText("***Error*** ").AppendText(what).AppendUInt(count).EndEntry(kLogFlush);
        return false;
    };
    m_serialNumber.clear();
    for (int i = 0; i < 6; ++i) {
        BYTE b = 0;
        ULONG n = Read(&b, 1);
        if (n != 1)
            return failWith("Could not read Serial Number. Byte count read is: ", n);
        m_serialNumber += hexByte(b);
    }
    if (m_trace)
        m_log.AppendText("Serial Number:").AppendString(m_serialNumber).EndEntry(kLogFlush);

    BYTE word[2];
    auto read16 = [&](USHORT &value) {
        ULONG n = Read(word, 2);
        value = static_cast<USHORT>(word[0] | (word[1] << 8));
        return n;
    };
    USHORT value = 0;
    ULONG n = read16(value);
    // A device id or tick time of 0 fails the header; a manufacturer id of 0 is accepted.
    if (n < 2 || value == 0)
        return failWith("Could not read Device ID. Byte count read is: ", n);
    m_deviceId = value;
    if (m_trace)
        m_log.AppendText("Device ID: ").AppendUInt(value).EndEntry(kLogFlush);

    n = read16(value);
    if (n < 2)
        return failWith("Could not read Manufacture ID. Byte count read is: ", n);
    m_manufacturerId = value;
    if (m_trace)
        m_log.AppendText("Manufacture ID: ").AppendUInt(value).EndEntry(kLogFlush);

    n = read16(value);
    if (n < 2 || value == 0)
        return failWith("Could not read Tick Time. Byte count read is: ", n);
    m_tickTime = value;
    if (m_trace)
        m_log.AppendText("Tick Time(in Seconds):").AppendUInt(value).EndEntry(kLogFlush);

    USHORT stored = 0;
    n = read16(stored);
    if (n < 2)
        return failWith("Could not read Checksum. Byte count read is: ", n);
    if (m_trace)
        m_log.AppendText("Real Checksum: ").AppendUInt(stored).EndEntry(kLogFlush);
    // The CRC covers the 12 bytes at offsets 2 to 13 (serial, device, manufacturer, tick time) and
    // is compared with the word at offset 14.
    USHORT computed = UpdateCrc16(m_image.data() + 2, 12, 0, true);
    if (m_trace)
        m_log.AppendText("Calculated Checksum: ").AppendUInt(computed).EndEntry(kLogFlush);
    if (computed != stored) {
        LogError("Checksum Error.");
        return false;
    }
    // Only a header with a matching checksum moves the cursor to the data at 16. The ids and tick
    // time read before the check are kept either way.
    m_cursor = kHeaderEnd;
    return true;
}

HRESULT CLogFileParser::SetTickTime(USHORT seconds)
{
    // A header supplies the tick time, so it cannot be overridden.
    if (m_hasHeader)
        return VFP_E_TICK_TIME_IMPLICIT;
    m_tickTime = seconds;
    return S_OK;
}

void CLogFileParser::ClearChannels()
{
    for (auto &slot : m_slots) {
        slot.times.clear();
        slot.values.clear();
        slot.committed = 0;
    }
    // A count of 0 frees every slot; AddPoint reinitialises a slot when it takes it again.
    m_channelCount = 0;
}

// ---- parsing --------------------------------------------------------------------------------

HRESULT CLogFileParser::ParseFile()
{
    // Checked before BeginOperation and before anything is reset.
    if (m_tickTime == 0)
        return VFP_E_NO_TICK_TIME;
    BeginOperation();
    m_errorsFound = false;
    if (!m_haveImage) {
        LogError("No Source file is currently open");
        return VFP_E_PATH_BLANK;
    }
    // m_dataStart is nonzero only after a successful DetectFormat; in that case the last parse's
    // points are cleared and reading restarts at the data start.
    if (m_dataStart != 0) {
        ClearChannels();
        m_cursor = m_dataStart;
    }
    m_blockStart = 0;
    m_lastRecordEnd = 0;
    m_badBlocks = 0;
    // Recomputed at each parse, since mktime uses the time zone in force now.
    m_epoch = deviceEpoch();

    HRESULT hr = S_OK;
    if (!ParseRecords()) {
        if (m_trace) {
            EndTrace();
            m_log.AppendText("***Error*** Format Code:")
                .AppendHexByte(m_formatCode)
                .EndEntry(kLogFlush);
        }
        m_errorsFound = true;
        // ParseRecords returns false only when the header fails again or the image ends with less
        // than a word left.
        hr = VFP_E_BAD_DATA;
    }
    if (m_badBlocks > kDumpedBadBlocks && m_trace) {
        EndTrace();
        m_log.AppendText("***Error*** ")
            .AppendText("Bad ATS blocks without a dump file (only the first 16 get one): ")
            .AppendULong(m_badBlocks - kDumpedBadBlocks)
            .EndEntry(kLogFlush);
    }
    EndTrace();
    // Set even after VFP_E_BAD_DATA, so exports run on the points that were committed.
    m_parsed = true;
    return hr;
}

LONGLONG CLogFileParser::DeviceTime(ULONG seconds)
{
    // The device keeps wall-clock time: in summer the instant is an hour earlier.
    LONGLONG t = m_epoch + seconds;
    if (InDaylightSaving(t))
        t -= 3600;
    return t;
}

bool CLogFileParser::InDaylightSaving(LONGLONG seconds)
{
    // Changes lie months apart: when both ends of the hour agree, all of it does.
    const LONGLONG hour = seconds >= 0 ? seconds / 3600 : -((-seconds + 3599) / 3600);
    DaylightSavingHour &h = m_dstHour;
    // Cached per hour: both ends of the hour are tested once, and only an hour that holds a change
    // asks about each second.
    if (!h.known || h.hour != hour) {
        h.known = true;
        h.hour = hour;
        h.inEffect = inDaylightSaving(hour * 3600);
        h.uniform = h.inEffect == inDaylightSaving(hour * 3600 + 3599);
    }
    return h.uniform ? h.inEffect : inDaylightSaving(seconds);
}

bool CLogFileParser::ParseRecords()
{
    if (!ReadLogHeader())
        return false;
    // Counts from the data start, used to size each channel's arrays once.
    m_expectedPoints = countRecords(m_image, static_cast<std::size_t>(m_cursor));
    m_dstHour.known = false; // the zone may have changed since the last parse
    // Records before the first ATS block are timed from the device epoch.
    m_runningTime = DeviceTime(0);
    // With m_crc and the expected value both 0, CloseBlock checks records before any ATS block
    // against 0.
    m_crc = 0;
    m_crcFrom = m_cursor;
    m_expectedCrc = 0;
    m_savedChannelCount = 0;
    // Points already present become committed, so a bad block drops only its own.
    for (auto &slot : m_slots)
        slot.committed = slot.times.size();

    const LONG size = static_cast<LONG>(m_image.size());
    for (;;) {
        // The fast run writes no trace, so with tracing on, every record goes through
        // ReadDataRecord. It returns true only when it used up the image. Otherwise it stopped at
        // a marker, a bad or cut-short record, or a channel with no slot yet, and the word there
        // is handled below.
        if (!m_trace && ReadRecordRun()) {
            CloseBlock();
            return true;
        }
        // One byte left, or none, cannot hold a word: the open block's points are dropped and the
        // parse reports bad data.
        if (size - m_cursor < 2) {
            const auto n = static_cast<ULONG>(size - m_cursor);
            m_cursor = size;
            if (m_trace) {
                EndTrace();
                m_log.AppendText("***Error*** ")
                    .AppendText("Could not read IDAT info. Byte read is: ")
                    .AppendUInt(n)
                    .EndEntry(kLogFlush);
            }
            DropPendingPoints(); // the block in progress is not kept
            return false;
        }
        const USHORT word = load16(m_image.data() + m_cursor);
        m_cursor += 2;
        StepResult step;
        if (word == kAtsMarker) {
            // The block before the marker is checked, then committed or dropped, before the new
            // header resets the expected checksum.
            CloseBlock();
            if (m_trace)
                Trace().AppendText("us_IDAT:").AppendUInt(kAtsMarker).AppendText("-");
            m_expectedCrc = 0;
            step = ReadAtsHeader();
            // Saved after the header, so a bad block can give back the slots it opened.
            m_savedChannelCount = m_channelCount;
        } else {
            step = ReadDataRecord(word);
        }
        if (step == e_stepFailed) {
            // With no marker after the failure, the block is dropped, its new slots are undone,
            // and the parse ends with what was committed.
            if (ResyncToAtsMarker() == e_stepEndOfFile) {
                LogError("Corrupt data found");
                DropPendingPoints();
                m_channelCount = m_savedChannelCount;
                return true;
            }
            EndTrace();
            // BadBlock runs after the resync, so the dump spans from the bad block's start through
            // the skipped bytes to the new marker.
            BadBlock(m_lastError);
            if (m_trace)
                Trace().AppendText("us_IDAT:").AppendUInt(word).AppendText("-");
            m_expectedCrc = 0;
            // The resync left the cursor just past a marker, which is where ReadAtsHeader expects
            // it.
            step = ReadAtsHeader();
            if (step == e_stepFailed)
                return true;
        }
        // The end of the image closes the last block.
        if (step == e_stepEndOfFile) {
            CloseBlock();
            return true;
        }
    }
}

CLogFileParser::StepResult CLogFileParser::FailStep(std::string text)
{
    // The message is kept so BadBlock can use it after the resync.
    m_lastError = std::move(text);
    m_errorsFound = true;
    LogError(m_lastError);
    return e_stepFailed;
}

CLogFileParser::StepResult CLogFileParser::ReadAtsHeader()
{
    // Called with the cursor just past the marker; it steps back so the marker is among the first
    // six bytes read.
    m_blockStart = m_cursor - 2;
    m_cursor = m_blockStart;
    BYTE head[6];
    ULONG n = Read(head, 6);
    if (n < 6)
        return FailStep("Could not read ATS data. Byte count read is: " + std::to_string(n));
    // The block's CRC takes the marker and seconds. m_crcFrom skips the two checksum bytes, and
    // CloseBlock adds the records from there.
    m_crc = UpdateCrc16(head, 6, m_crc, true);
    m_crcFrom = m_blockStart + 8;

    m_cursor = m_blockStart + 2;
    BYTE secondsBytes[4];
    n = Read(secondsBytes, 4);
    if (n < 4)
        return FailStep("Could not read ATS offset seconds. Byte count read is: " +
                        std::to_string(n));
    // Little-endian 32-bit seconds since the device epoch.
    ULONG seconds = secondsBytes[0] | (ULONG(secondsBytes[1]) << 8) |
                    (ULONG(secondsBytes[2]) << 16) | (ULONG(secondsBytes[3]) << 24);
    if (m_trace)
        Trace().AppendText("ATS:").AppendULong(seconds).AppendText("Seconds-");

    BYTE crcBytes[2];
    n = Read(crcBytes, 2);
    if (n < 2)
        return FailStep("Could not read checksum. Byte count read is: " + std::to_string(n));
    m_expectedCrc = static_cast<USHORT>(crcBytes[0] | (crcBytes[1] << 8));
    if (m_trace)
        Trace().AppendText("Checksum:").AppendUInt(m_expectedCrc).AppendText("-");

    // Records in the block add their ticks to this time.
    m_runningTime = DeviceTime(seconds);
    if (m_trace)
        TraceTime(m_runningTime);
    return AtEnd() ? e_stepEndOfFile : e_stepOk;
}

bool CLogFileParser::ReadRecordRun()
{
    // Decodes like ReadDataRecord and AddPoint, but keeps the running time in a local and writes
    // it back once. It only adds to slots that already exist, so a channel's first record takes
    // the slow path, which creates the slot.
    const BYTE *const begin = m_image.data();
    const BYTE *const end = begin + m_image.size();
    const BYTE *p = begin + m_cursor;
    const BYTE *const first = p;
    const LONGLONG tick = m_tickTime;
    LONGLONG t = m_runningTime;
    while (end - p >= 2) {
        const unsigned word = load16(p);
        const unsigned type = word >> 14;
        const std::ptrdiff_t length = 4 + 2 * std::ptrdiff_t(type);
        if (word == kAtsMarker || type > 1 || end - p < length)
            break;
        const unsigned channel = ((word >> 10) & 0xF) + 1;
        const std::size_t i = m_slotOfChannel[channel - 1];
        // The slot cached for the channel must still hold it; otherwise the run stops.
        if (i >= m_channelCount || m_slots[i].channel != channel)
            break;
        double value;
        if (type == 0) {
            value = static_cast<SHORT>(load16(p + 2));
        } else {
            const std::uint32_t bits = load16(p + 2) | (std::uint32_t(load16(p + 4)) << 16);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            value = f;
        }
        // The time advances by the low ten bits times the tick time before the point is stamped:
        // tick 60 and 5 ticks add 300 seconds.
        t += LONGLONG(word & 0x3FF) * tick;
        m_slots[i].times.push_back(t);
        m_slots[i].values.push_back(value);
        p += length;
    }
    // When nothing was consumed, all state stays as it was.
    if (p == first)
        return false;
    m_runningTime = t;
    m_cursor = static_cast<LONG>(p - begin);
    m_lastRecordEnd = m_cursor;
    // True only when the run ends exactly at the end of the image.
    return p == end;
}

CLogFileParser::StepResult CLogFileParser::ReadDataRecord(USHORT word)
{
    // ParseRecords has already consumed the word itself.
    const LONG dataType = word >> 14;
    if (dataType > 1)
        return FailStep("Invalid data format - not 16bit/32bit int or 32bit float.");
    // Channel bits 0 to 15 give channels 1 to 16.
    const USHORT channel = static_cast<USHORT>(((word >> 10) & 0xF) + 1);
    const USHORT rts = word & 0x3FF;
    if (m_trace)
        Trace()
            .AppendText(dataType == 0 ? "16Int-" : "32Float-")
            .AppendText("ChanNum:")
            .AppendUInt(channel)
            .AppendText("-")
            .AppendText("RTS:")
            .AppendUInt(rts)
            .AppendText("-");
    const LONGLONG delta = LONGLONG(rts) * m_tickTime;

    // A short value is read as far as it goes.
    const LONG size = static_cast<LONG>(m_image.size());
    const LONG left = size - m_cursor;
    const BYTE *bytes = m_image.data() + m_cursor;
    double value = 0;
    if (dataType == 0) {
        if (left < 2) {
            // With the cursor at the end, a resync in a block that has no good record finds the
            // end at once.
            m_cursor = size;
            return FailStep("Fail to read 16bit integer data. Read: " + std::to_string(left) +
                            " bytes");
        }
        value = static_cast<SHORT>(load16(bytes));
        m_cursor += 2;
    } else {
        if (left < 4) {
            m_cursor = size;
            return FailStep("Fail to read 32bit float data. Read: " + std::to_string(left) +
                            " bytes");
        }
        std::uint32_t bits = bytes[0] | (std::uint32_t(bytes[1]) << 8) |
                             (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        value = f;
        m_cursor += 4;
    }
    if (m_trace)
        Trace().AppendText("Data:").AppendDouble(value);

    // The end of the last good record bounds the CRC range in CloseBlock and is where
    // ResyncToAtsMarker starts.
    m_lastRecordEnd = m_cursor;
    AddPoint(channel, dataType, value, delta);
    if (m_trace)
        TraceTime(m_runningTime);
    return AtEnd() ? e_stepEndOfFile : e_stepOk;
}

CLogFileParser::StepResult CLogFileParser::ResyncToAtsMarker()
{
    // Restarts after the block's last good record when there is one, and otherwise from where the
    // failure left the cursor.
    if (m_lastRecordEnd > m_blockStart)
        m_cursor = m_lastRecordEnd;
    if (AtEnd())
        return e_stepEndOfFile;
    int count = 0;
    int run = 0;
    const LONG size = static_cast<LONG>(m_image.size());
    while (m_cursor < size) {
        BYTE b = m_image[static_cast<std::size_t>(m_cursor++)];
        // Two 0xAA bytes in a row, at any offset, count as the next marker, and the cursor stops
        // just past them. For bytes 01 AA AA the traced count is 2, the first 0xAA included.
        if (b == 0xAA) {
            if (++run == 2) {
                if (m_trace) {
                    EndTrace();
                    m_log.AppendText("***Error*** ")
                        .AppendText("Corrupt Bytes: ")
                        .AppendInt(count)
                        .EndEntry(kLogFlush);
                }
                // e_stepFailed here means a marker was found and the caller should read its
                // header.
                return e_stepFailed;
            }
        } else {
            run = 0;
        }
        ++count;
    }
    return e_stepEndOfFile;
}

void CLogFileParser::CloseBlock()
{
    // Folds in the bytes not yet in the CRC, up to the end of the last good record, so trailing
    // corrupt bytes are left out.
    if (m_lastRecordEnd > m_crcFrom) {
        m_crc = UpdateCrc16(m_image.data() + m_crcFrom,
                            static_cast<std::size_t>(m_lastRecordEnd - m_crcFrom), m_crc, false);
        m_crcFrom = m_lastRecordEnd;
    }
    // A match commits the block's points.
    if (m_crc == m_expectedCrc) {
        CommitPendingPoints();
        return;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%s %04x %s %04x: ",
                  "Wrong Checksum, previous data is not stored. Real Checksum:", m_expectedCrc,
                  "Calculated Checksum:", m_crc);
    LogLine(text);
    // On a mismatch, the block's points are dropped and the block is dumped.
    BadBlock(text);
}

void CLogFileParser::BadBlock(const std::string &text)
{
    // Points are truncated before m_channelCount is restored, so slots opened by the bad block are
    // truncated too.
    DropPendingPoints();
    DumpBadAtsBlock(text);
    m_channelCount = m_savedChannelCount;
    m_errorsFound = true;
}

void CLogFileParser::AddPoint(USHORT channel, LONG dataType, double value, LONGLONG delta)
{
    // The slot last found for the channel, when it still holds it; else a search.
    std::size_t i = m_slotOfChannel[channel - 1u];
    if (i >= m_channelCount || m_slots[i].channel != channel) {
        i = 0;
        while (i < m_channelCount && m_slots[i].channel != channel)
            ++i;
        // The cache takes the found index, or m_channelCount when the channel is new, which
        // becomes its slot below.
        m_slotOfChannel[channel - 1u] = static_cast<BYTE>(i);
    }
    if (i == m_channelCount) {
        // A slot keeps its arrays' room from earlier parses.
        ChannelSlot &fresh = m_slots[i];
        fresh.dataType = dataType;
        fresh.channel = channel;
        fresh.times.clear();
        fresh.values.clear();
        fresh.committed = 0;
        // Reserves the count countRecords made for this channel.
        const std::size_t expected = m_expectedPoints[channel - 1u];
        fresh.times.reserve(expected);
        fresh.values.reserve(expected);
        ++m_channelCount;
    }
    // The running time is shared by all channels: each point adds its ticks to the time of the
    // point before it in the log, whatever that point's channel.
    m_runningTime += delta;
    m_slots[i].times.push_back(m_runningTime);
    m_slots[i].values.push_back(value);
}

void CLogFileParser::CommitPendingPoints()
{
    // committed is the number of points that came from blocks whose checksum matched.
    for (std::size_t i = 0; i < m_channelCount; ++i)
        m_slots[i].committed = m_slots[i].times.size();
}

void CLogFileParser::DropPendingPoints()
{
    for (std::size_t i = 0; i < m_channelCount; ++i) {
        ChannelSlot &s = m_slots[i];
        // Drops the points added since the last commit.
        s.times.truncate(s.committed);
        s.values.truncate(s.committed);
    }
}

void CLogFileParser::DumpBadAtsBlock(const std::string &text)
{
    // A damaged log may hold a bad block every few bytes: only the first ones are kept.
    if (++m_badBlocks > kDumpedBadBlocks)
        return;
    auto [folder, name] = SplitPathName(m_sourcePath);
    char suffix[32];
    // Named after the source file and the block's offset in hex: a block at offset 500 gives
    // "-BadAts000001f4.flg" after the source's folder and name.
    std::snprintf(suffix, sizeof suffix, "-BadAts%08x.flg", static_cast<unsigned>(m_blockStart));
    const std::string path = folder + name + suffix;
    telvane::file::ReplacingFile dump;
    // m_badBlocks has already counted this block, even when no dump is made.
    if (!dump.Create(path)) {
        DWORD error = FileErrorFromErrno(errno, path);
        LogError("ATS dump file could not be opened.");
        if (m_trace)
            m_log.AppendText("***Error*** HRESULT Error Code: ")
                .AppendLong(FileFailureToHResult(error))
                .EndEntry(kLogFlush);
        return;
    }
    // A failed write only loses the dump; the parse goes on.
    if (!dump.Write(text))
        return;
    // The dump holds the message, then the raw bytes from the block's start to the cursor.
    if (m_cursor > m_blockStart && !dump.Write(m_image.data() + m_blockStart,
                                               static_cast<std::size_t>(m_cursor - m_blockStart)))
        return;
    // Its result is not checked; the parse goes on either way.
    dump.Commit(false);
}
