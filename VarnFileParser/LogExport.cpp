// CSV and XML exports of the parsed points.

#include <cerrno>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "ExportLocale.h"
#include "IVarnFileParser.h"
#include "LogFileParser.h"
#include "PathName.h"

using namespace std::string_view_literals;

namespace {

// Text is gathered and written every this many rows (CSV) or points of a channel (XML).
constexpr std::size_t kWriteEvery = 500;

constexpr const char *kBanner = "*******ERROR(S) FOUND, CHECK THE LOGGER - ******\r\n";
constexpr const char *kXmlStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><!--  edited by qzv (Varn Company) --><Oxbeam>";
constexpr const char *kXmlEnd = "</Oxbeam>";

class WriteError : public std::runtime_error {
public:
    WriteError() : std::runtime_error("write to the destination failed") {}
};

// Dates and times of a user locale may hold any character.
std::string escapeAttribute(const std::string &text)
{
    if (text.find_first_of("&<>\"") == std::string::npos)
        return text;
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Escapes what was appended to text from offset `from` on.
void escapeTail(std::string &text, std::size_t from)
{
    bool plain = true;
    for (std::size_t i = from; i < text.size() && plain; ++i) {
        const char c = text[i];
        plain = c != '&' && c != '<' && c != '>' && c != '"';
    }
    if (plain)
        return;
    std::string tail = escapeAttribute(text.substr(from));
    text.resize(from);
    text += tail;
}

void appendInteger(std::string &text, double value)
{
    if (auto v = TruncateToShort(value)) {
        char digits[8];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *v);
        text.append(digits, end);
    }
}

// The gathered text of 500 rows or points, kept between writes so it is allocated once.
constexpr std::size_t kTextReserve = 1u << 20;

} // namespace

HRESULT CLogFileParser::OpenDestination(const std::string &path)
{
    m_destination.reset();
    m_destinationPath = path;
    int kind = e_pathValid;
    if (!CheckPathName(path, &kind))
        return PathErrorToHResult(kind);
    m_destination.reset(std::fopen(path.c_str(), "wb"));
    if (!m_destination) {
        HRESULT hr = FileFailureToHResult(FileErrorFromErrno(errno, path));
        LogError("File could not be opened.");
        return hr;
    }
    return S_OK;
}

void CLogFileParser::WriteText(const std::string &text)
{
    if (!m_destination)
        throw WriteError();
    if (!text.empty() &&
        std::fwrite(text.data(), 1, text.size(), m_destination.get()) != text.size())
        throw WriteError();
}

void CLogFileParser::CloseDestination()
{
    std::FILE *f = m_destination.release();
    // Buffered data that cannot be written (a full disk) shows only here.
    if (f && std::fclose(f) != 0)
        throw WriteError();
}

std::string CLogFileParser::SlotName(const ChannelSlot &slot) const
{
    std::size_t index = slot.channel - 1u;
    if (index < m_names.size() && !m_names[index].empty())
        return m_names[index];
    return "Channel " + std::to_string(slot.channel);
}

HRESULT CLogFileParser::SaveToCSVFormat(const std::string &path)
{
    BeginOperation();
    if (!m_parsed)
        return VFP_E_NOT_PARSED;
    HRESULT hr = OpenDestination(path);
    if (FAILED(hr))
        return hr;
    std::optional<CExportLocale> locale;
    try {
        std::string text;
        if (m_hasHeader) {
            text += "Serial Number: " + m_serialNumber + "\r\n";
            text += "Device ID: " + std::to_string(m_deviceId) + "\r\n";
            text += "Manufacture ID: " + std::to_string(m_manufacturerId) + "\r\n";
        }
        if (m_errorsFound)
            text += kBanner;
        WriteText(text);
        text.clear();

        text.reserve(kTextReserve);
        locale.emplace();
        const std::string &list = locale->ListSeparator();
        for (std::size_t i = 0; i < m_channelCount; ++i)
            text += "Time" + list + SlotName(m_slots[i]) + list;
        if (m_channelCount > 0)
            text.resize(text.size() - list.size());
        text += "\r\n";

        const std::string separator = list + " ";
        std::size_t rows = 0;
        for (std::size_t i = 0; i < m_channelCount; ++i)
            rows = std::max(rows, m_slots[i].times.size());
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t i = 0; i < m_channelCount; ++i) {
                const ChannelSlot &slot = m_slots[i];
                if (i > 0)
                    text += separator;
                if (r < slot.times.size()) {
                    locale->AppendDateTime(text, slot.times[r]);
                    text += separator;
                    if (slot.dataType == 1) {
                        locale->AppendNumber(text, slot.values[r]);
                    } else if (auto v = TruncateToShort(slot.values[r])) {
                        locale->AppendNumber(text, *v);
                    }
                } else {
                    text += separator;
                }
            }
            text += "\r\n"sv;
            if (r % kWriteEvery == 0) {
                WriteText(text);
                text.clear();
            }
        }
        WriteText(text);
        CloseDestination();
    } catch (const std::exception &) {
        m_destination.reset();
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
        std::string text;
        text.reserve(kTextReserve);
        text = kXmlStart;
        if (m_hasHeader) {
            text += "    <SerialNumber id=\"" + escapeAttribute(m_serialNumber) + "\"/>";
            text += "    <DeviceID id=\"" + std::to_string(m_deviceId) + "\"/>";
            text += "\t<Manufacture id=\"" + std::to_string(m_manufacturerId) + "\"/>";
        }
        locale.emplace();
        const bool escape = !locale->PlainTexts();
        for (std::size_t i = 0; i < m_channelCount; ++i) {
            const ChannelSlot &slot = m_slots[i];
            text += "    <Channel id=\"" + std::to_string(i + 1) + "\" ptcount=\"" +
                    std::to_string(slot.times.size()) + "\">";
            for (std::size_t j = 0; j < slot.times.size(); ++j) {
                text += "    <DataPoint time=\""sv;
                std::size_t from = text.size();
                locale->AppendDateTime(text, slot.times[j]);
                if (escape)
                    escapeTail(text, from);
                text += "\" data=\""sv;
                from = text.size();
                if (slot.dataType == 1)
                    locale->AppendNumber(text, slot.values[j]);
                else
                    appendInteger(text, slot.values[j]);
                if (escape)
                    escapeTail(text, from);
                text += "\"/>"sv;
                if (j % kWriteEvery == 0) {
                    WriteText(text);
                    text.clear();
                }
            }
            text += "    </Channel>";
        }
        text += kXmlEnd;
        WriteText(text);
        CloseDestination();
    } catch (const std::exception &) {
        m_destination.reset();
        return VFP_E_WRITE;
    }
    return m_errorsFound ? VFP_S_SUSPICIOUS : S_OK;
}
