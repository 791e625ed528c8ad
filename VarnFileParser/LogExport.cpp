// CSV and XML exports of the parsed points.

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "ExportLocale.h"
#include "ExportText.h"
#include "IVarnFileParser.h"
#include "LogFileParser.h"
#include "PathName.h"

using namespace std::string_view_literals;

namespace {

// Text is gathered and written every this many rows (CSV) or points of a channel (XML).
constexpr std::size_t kWriteEvery = 500;

// Written as a line of its own after the CSV header lines whenever the parse met errors.
constexpr const char *kBanner = "*******ERROR(S) FOUND, CHECK THE LOGGER - ******\r\n";
// Opens the root element that kXmlEnd closes; channels and points go between them, and no line
// breaks are written anywhere, so the document is one line.
constexpr const char *kXmlStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><!--  edited by qzv (Varn Company) --><Oxbeam>";
constexpr const char *kXmlEnd = "</Oxbeam>";

// Thrown by WriteText and CloseDestination so that a failure deep in an export loop ends the loop.
// Each export catches it as std::exception, discards the destination and returns VFP_E_WRITE.
class WriteError : public std::runtime_error {
public:
    WriteError() : std::runtime_error("write to the destination failed") {}
};

// Dates and times of a user locale may hold any character.
void appendEscaped(CExportText &out, std::string_view text)
{
    // Escapes the four characters that would break a double-quoted attribute. Every other byte,
    // the apostrophe and multibyte UTF-8 included, is copied unchanged.
    for (char c : text) {
        switch (c) {
        case '&':
            out.Append("&amp;"sv);
            break;
        case '<':
            out.Append("&lt;"sv);
            break;
        case '>':
            out.Append("&gt;"sv);
            break;
        case '"':
            out.Append("&quot;"sv);
            break;
        default:
            out.Append(c);
        }
    }
}

std::string escapeAttribute(std::string_view text)
{
    CExportText out(text.size() + 16);
    appendEscaped(out, text);
    return std::string(out.View());
}

// A number's text at the end of out; XML texts escaped when the locale's may need it.
void appendNumber(CExportText &out, const CExportLocale &locale, double value, bool escape)
{
    char *at = out.Room(CExportLocale::kMaxNumberText);
    const std::size_t n = locale.WriteNumber(at, value);
    if (!escape) {
        out.Commit(at + n);
        return;
    }
    // The digits sit in uncommitted room at the end of out, where appending starts, so they are
    // copied aside before escaping would overwrite them.
    char text[CExportLocale::kMaxNumberText];
    std::memcpy(text, at, n);
    appendEscaped(out, std::string_view(text, n));
}

void appendInteger(CExportText &out, double value)
{
    // A value that TruncateToShort rejects leaves the data attribute empty.
    if (auto v = TruncateToShort(value)) {
        char *at = out.Room(8);
        out.Commit(std::to_chars(at, at + 8, *v).ptr);
    }
}

// The gathered text of 500 rows or points, kept between writes so it is allocated once.
constexpr std::size_t kTextReserve = 1u << 20;

} // namespace

HRESULT CLogFileParser::OpenDestination(const std::string &path)
{
    // Any destination left from an earlier export is discarded before the new path is recorded and
    // checked, so a rejected path leaves none open.
    m_destination.Discard();
    m_destinationPath = path;
    int kind = e_pathValid;
    if (!CheckPathName(path, &kind))
        return PathErrorToHResult(kind);
    // The file at the path stays as it is until the export is complete.
    if (!m_destination.Create(path)) {
        // A file that could be written where it is, in a folder that may not be written.
        HRESULT hr = m_destination.FolderRefused()
                         ? VFP_E_DIRECTORY
                         : FileFailureToHResult(FileErrorFromErrno(errno, path));
        // hr is computed first, so errno is taken before logging can change it.
        LogError("File could not be opened.");
        return hr;
    }
    return S_OK;
}

void CLogFileParser::WriteText(std::string_view text)
{
    if (!m_destination.Write(text))
        throw WriteError();
}

void CLogFileParser::CloseDestination()
{
    // An export can be made again from its log: not worth waiting for the disk.
    if (!m_destination.Commit(false))
        throw WriteError();
}

std::string CLogFileParser::SlotName(const ChannelSlot &slot) const
{
    // Channels are numbered from 1, so channel 3 takes m_names[2]; a missing or empty name gives
    // "Channel 3".
    std::size_t index = slot.channel - 1u;
    if (index < m_names.size() && !m_names[index].empty())
        return m_names[index];
    return "Channel " + std::to_string(slot.channel);
}

HRESULT CLogFileParser::SaveToCSVFormat(const std::string &path)
{
    BeginOperation();
    // A ParseFile that returned VFP_E_BAD_DATA still counts as parsed, and the export then returns
    // VFP_S_SUSPICIOUS.
    if (!m_parsed)
        return VFP_E_NOT_PARSED;
    HRESULT hr = OpenDestination(path);
    if (FAILED(hr))
        return hr;
    std::optional<CExportLocale> locale;
    try {
        std::string preamble;
        if (m_hasHeader) {
            preamble += "Serial Number: " + m_serialNumber + "\r\n";
            preamble += "Device ID: " + std::to_string(m_deviceId) + "\r\n";
            preamble += "Manufacture ID: " + std::to_string(m_manufacturerId) + "\r\n";
        }
        if (m_errorsFound)
            preamble += kBanner;
        WriteText(preamble);

        CExportText text(kTextReserve);
        // Made inside the try block, so anything thrown while building it also ends as VFP_E_WRITE
        // with a discarded destination.
        locale.emplace();
        const std::string &list = locale->ListSeparator();
        // The header row has a Time column and a named value column for each channel, joined by
        // the list separator alone; data rows add a space after it.
        for (std::size_t i = 0; i < m_channelCount; ++i) {
            if (i > 0)
                text.Append(list);
            text.Append("Time"sv);
            text.Append(list);
            text.Append(SlotName(m_slots[i]));
        }
        text.Append("\r\n"sv);

        const std::string separator = list + " ";
        std::size_t rows = 0;
        // The table is as long as the longest channel; in later rows a shorter channel leaves both
        // its cells empty, written as two separators.
        for (std::size_t i = 0; i < m_channelCount; ++i)
            rows = std::max(rows, m_slots[i].times.size());
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t i = 0; i < m_channelCount; ++i) {
                const ChannelSlot &slot = m_slots[i];
                if (i > 0)
                    text.Append(separator);
                if (r < slot.times.size()) {
                    const auto when = locale->DateTime(slot.times[r]);
                    text.Append(when.date);
                    text.Append(' ');
                    text.Append(when.time);
                    text.Append(separator);
                    char *at = text.Room(CExportLocale::kMaxNumberText);
                    // Type 1 values are written as they are. Others go through TruncateToShort,
                    // and a rejected value leaves the cell empty.
                    if (slot.dataType == 1)
                        at += locale->WriteNumber(at, slot.values[r]);
                    else if (auto v = TruncateToShort(slot.values[r]))
                        at += locale->WriteNumber(at, *v);
                    text.Commit(at);
                } else {
                    text.Append(separator);
                }
            }
            text.Append("\r\n"sv);
            // Text is flushed after rows 0, 500, 1000 and so on, so the first write holds the
            // column header and one row; the rest goes out after the loop.
            if (r % kWriteEvery == 0) {
                WriteText(text.View());
                text.Clear();
            }
        }
        WriteText(text.View());
        CloseDestination();
    } catch (const std::exception &) {
        m_destination.Discard();
        return VFP_E_WRITE;
    }
    return m_errorsFound ? VFP_S_SUSPICIOUS : S_OK;
}

HRESULT CLogFileParser::SaveToXmlFormat(const std::string &path)
{
    BeginOperation();
    if (!m_parsed)
        return VFP_E_NOT_PARSED;
    HRESULT hr = OpenDestination(path);
    if (FAILED(hr))
        return hr;
    std::optional<CExportLocale> locale;
    try {
        CExportText text(kTextReserve);
        text.Append(kXmlStart);
        if (m_hasHeader) {
            text.Append("    <SerialNumber id=\""sv);
            text.Append(escapeAttribute(m_serialNumber));
            text.Append("\"/>    <DeviceID id=\""sv);
            text.Append(std::to_string(m_deviceId));
            text.Append("\"/>\t<Manufacture id=\""sv);
            text.Append(std::to_string(m_manufacturerId));
            text.Append("\"/>"sv);
        }
        locale.emplace();
        // When the locale's texts need no escaping, dates, times and numbers are appended
        // directly.
        const bool escape = !locale->PlainTexts();
        for (std::size_t i = 0; i < m_channelCount; ++i) {
            const ChannelSlot &slot = m_slots[i];
            text.Append("    <Channel id=\""sv);
            // The id is the slot's position plus one, in the order channels first appeared in the
            // log, not the channel number taken from the records.
            text.Append(std::to_string(i + 1));
            text.Append("\" ptcount=\""sv);
            // ptcount is the number of points kept for the channel after bad blocks were dropped.
            text.Append(std::to_string(slot.times.size()));
            text.Append("\">"sv);
            for (std::size_t j = 0; j < slot.times.size(); ++j) {
                text.Append("    <DataPoint time=\""sv);
                const auto when = locale->DateTime(slot.times[j]);
                if (escape) {
                    appendEscaped(text, when.date);
                    text.Append(' ');
                    appendEscaped(text, when.time);
                } else {
                    text.Append(when.date);
                    text.Append(' ');
                    text.Append(when.time);
                }
                text.Append("\" data=\""sv);
                if (slot.dataType == 1)
                    appendNumber(text, *locale, slot.values[j], escape);
                else
                    appendInteger(text, slot.values[j]);
                text.Append("\"/>"sv);
                // Flushes after points 0, 500, 1000 and so on of each channel, so every channel
                // begins with a small write.
                if (j % kWriteEvery == 0) {
                    WriteText(text.View());
                    text.Clear();
                }
            }
            text.Append("    </Channel>"sv);
        }
        text.Append(kXmlEnd);
        WriteText(text.View());
        CloseDestination();
    } catch (const std::exception &) {
        m_destination.Discard();
        return VFP_E_WRITE;
    }
    return m_errorsFound ? VFP_S_SUSPICIOUS : S_OK;
}
