#pragma once
// The parser's engine: loads a device data log (format code 7), checks its
// header, walks its time-stamped blocks and keeps the points of every good block
// per channel; writes them as CSV, XML or a raw vector of 16-bit words.

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "CompactArray.h"
#include "FileError.h"
#include "PrefaultedAllocator.h"
#include "com/Com.h"
#include "file/ReplacingFile.h"
#include "DebugLogClient.h"
#include "ReadOnlyFile.h"

struct ChannelSlot {
    LONG dataType = 0; // 0: 16-bit integer, 1: float (the type of its first record)
    USHORT channel = 0;
    TimeArray times;
    ValueArray values;
    // Points before this index are committed; those after it belong to the block in
    // progress, which its checksum keeps or drops.
    std::size_t committed = 0;
};

class CLogFileParser {
public:
    static constexpr USHORT kFormatCode = 7;
    static constexpr std::size_t kMaxChannels = 16;
    // Bad blocks of one parse that get a dump file; the rest are only counted.
    static constexpr ULONG kDumpedBadBlocks = 16;

    // Hooks: where the debug-log client gets its logger (tests); empty in the component.
    explicit CLogFileParser(DebugLogHooks hooks = {})
        : m_log(LogClientVariant::Basic, std::move(hooks))
    {
    }
    CLogFileParser(const CLogFileParser &) = delete;
    CLogFileParser &operator=(const CLogFileParser &) = delete;

    // Reading.
    HRESULT OpenFile(const std::string &path);
    HRESULT LoadSourceFile(const std::string &path);
    HRESULT DetectFormat();
    HRESULT ParseFile();
    HRESULT SetTickTime(USHORT seconds);
    USHORT TickTime() const { return m_tickTime; }
    void ClearChannels();

    // Exports.
    HRESULT SaveToCSVFormat(const std::string &path);
    HRESULT SaveToXmlFormat(const std::string &path);

    // Raw vector and header.
    HRESULT GetRawBinaryData(std::vector<USHORT> &words) const;
    HRESULT PutRawBinaryData(const USHORT *words, ULONG count, ULONG length);
    HRESULT GetLogHeaderData(std::string *serial, USHORT *deviceId, USHORT *manufId,
                             USHORT *tickTime) const;

    // Names from a device driver file, through the measurement-name reader. Never fails.
    HRESULT LoadMeasurementNames(BSTR driverPath);

    CDebugLogClient &Log() { return m_log; }

    bool HasHeader() const { return m_hasHeader; }
    bool ErrorsFound() const { return m_errorsFound; }
    bool Parsed() const { return m_parsed; }
    const std::string &SerialNumber() const { return m_serialNumber; }
    USHORT DeviceId() const { return m_deviceId; }
    USHORT ManufacturerId() const { return m_manufacturerId; }
    USHORT ChannelCount() const { return m_channelCount; }
    const ChannelSlot &Slot(std::size_t i) const { return m_slots[i]; }
    const std::vector<std::string> &MeasurementNames() const { return m_names; }

private:
    enum StepResult { e_stepOk = 0, e_stepEndOfFile = 1, e_stepFailed = 2 };

    ULONG Read(void *into, ULONG count);
    bool AtEnd() const { return m_cursor >= static_cast<LONG>(m_image.size()); }
    bool ReadLogHeader();
    bool ParseRecords();
    StepResult ReadAtsHeader();
    StepResult ReadDataRecord(USHORT word);
    // Good records of channels already met, untraced: the bulk of a log in one tight loop. It
    // stops in front of anything else (a marker, an invalid or cut record, a new channel),
    // which the steps above take; true when it read the last record of the file.
    bool ReadRecordRun();
    StepResult ResyncToAtsMarker();
    StepResult FailStep(std::string text);
    void CloseBlock();
    void BadBlock(const std::string &text);
    void AddPoint(USHORT channel, LONG dataType, double value, LONGLONG delta);
    void CommitPendingPoints();
    void DropPendingPoints();
    void DumpBadAtsBlock(const std::string &text);
    LONGLONG DeviceTime(ULONG seconds);
    bool InDaylightSaving(LONGLONG seconds);

    // Log entries; trace entries are built only while the log is open.
    void BeginOperation() { m_trace = m_log.IsLogOpen(); }
    CDebugLogClient &Trace();
    void EndTrace();
    void LogError(const std::string &text);
    void LogLine(const std::string &text);
    void TraceTime(LONGLONG t);

    // Exports.
    HRESULT OpenDestination(const std::string &path);
    void WriteText(std::string_view text);
    void CloseDestination();
    std::string SlotName(const ChannelSlot &slot) const;

    CDebugLogClient m_log;
    bool m_trace = false;
    bool m_entryOpen = false;

    PrefaultedVector<BYTE> m_image;
    bool m_haveImage = false;
    LONG m_cursor = 0;
    telvane::file::ReplacingFile m_destination;
    std::string m_destinationPath;

    bool m_errorsFound = false;
    std::string m_lastError;
    std::string m_sourcePath;

    std::string m_serialNumber;
    USHORT m_deviceId = 0;
    USHORT m_manufacturerId = 0;
    BYTE m_formatCode = 0;
    bool m_hasHeader = false;
    USHORT m_tickTime = 0;

    LONG m_dataStart = 0;
    LONG m_blockStart = 0;
    LONG m_lastRecordEnd = 0;
    ULONG m_badBlocks = 0; // of the parse in progress

    USHORT m_channelCount = 0;
    std::array<ChannelSlot, kMaxChannels> m_slots;
    bool m_parsed = false;

    // The running state of one parse.
    LONGLONG m_epoch = 0;
    LONGLONG m_runningTime = 0;
    // The running checksum covers the bytes before m_crcFrom; the good records from there to
    // the last record end are taken in at once when the block closes.
    USHORT m_crc = 0;
    LONG m_crcFrom = 0;
    USHORT m_expectedCrc = 0;
    USHORT m_savedChannelCount = 0;
    std::array<std::size_t, kMaxChannels> m_expectedPoints{}; // by channel number - 1
    std::array<BYTE, kMaxChannels> m_slotOfChannel{};         // by channel number - 1; a hint
    // Daylight saving of one hour of instants, from the zone; blocks come many to an hour.
    struct DaylightSavingHour {
        bool known = false;
        bool uniform = false; // the same all hour
        bool inEffect = false;
        LONGLONG hour = 0;
    } m_dstHour;

    std::vector<std::string> m_names;
};
