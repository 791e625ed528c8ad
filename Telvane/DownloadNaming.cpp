/*
 * Maps file-type codes to extensions and dialog filters through one table indexed by code, builds
 * the names proposed for downloads (device, serial or local-time stamp), and turns a downloaded
 * device file into plain text by dropping its device header. ConvertDeviceFile reads the whole
 * file, converts it in memory, and rewrites it through ReplaceFileContents only when the text
 * differs from what was read.
 */
#include "DownloadNaming.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <strings.h>

#include "PathUtils.h"
#include "file/ReplacingFile.h"

namespace {

struct FileType {
    const char *extension;
    const char *filter;
};

// The index is the type code. Entry 12 is empty, so "" maps to kFileTypeNone; the extension lookup
// stops at 12, so "log" maps to kFileTypeUnknown (13), which names this last entry.
const FileType kFileTypes[] = {
    {"cst", "Custom Files (*.cst)|*.cst||"},
    {"bin", "Binary Files (*.bin)|*.bin||"},
    {"txt", "ASCII Files (*.txt)|*.txt||"},
    {"iLg", "Interval Log Files (*.iLg)|*.iLg||"},
    {"rgs", "Register Files (*.rgs)|*.rgs||"},
    {"csv", "CSV Files (*.csv)|*.csv||"},
    {"drv", "Driver Files (*.drv)|*.drv||"},
    {"fLg", "Free Form Log Files (*.fLg)|*.fLg||"},
    {"evt", "Event Files (*.evt)|*.evt||"},
    {"fnt", "Font Files (*.fnt)|*.fnt||"},
    {"lrg", "Log Range Files (*.lrg)|*.lrg||"},
    {"csl", "CSV Log Files (*.csl)|*.csl||"},
    {"", ""},
    {"log", "Log Files (*.log)|*.log||"},
};
constexpr int kTypeCount = int(std::size(kFileTypes));

// Values of a device file's first byte, which selects how ConvertDeviceFileData treats it.
constexpr std::uint8_t kTypeText = 2;
constexpr std::uint8_t kTypeCsv = 5;
constexpr std::uint8_t kTypeCsvLog = 11;
constexpr std::uint8_t kFirstTextByte = 32;

} // namespace

std::string GetFileTypeExtension(int code)
{
    // A code outside the table gives "".
    return code >= 0 && code < kTypeCount ? kFileTypes[code].extension : "";
}

std::string GetFileTypeFilter(int code)
{
    return code >= 0 && code < kTypeCount ? kFileTypes[code].filter : "";
}

int ClampFileType(int code)
{
    // 13 becomes 0 as well, though the table has an entry 13.
    return code < 0 || code > kFileTypeNone ? 0 : code;
}

int GetFileTypeFromExtension(const std::string &extension)
{
    for (int code = 0; code <= kFileTypeNone; ++code)
        if (strcasecmp(extension.c_str(), kFileTypes[code].extension) == 0)
            return code;
    return kFileTypeUnknown;
}

int GetFileTypeFromPath(const std::string &path)
{
    // GetFilePart first, so a dot in a folder name is never read as an extension.
    return GetFileTypeFromExtension(GetFileExtension(GetFilePart(path)));
}

// E.g. "/logs/events.log" becomes "/logs/events-<year>-<Month> <dd> <h>.<m>.<s>.log".
std::string MakeUniqueFileName(const std::string &path, std::time_t now)
{
    std::string directory, file;
    SplitPath(path, directory, file);
    std::string extension = GetFileExtension(file);
    if (file.find('.') == std::string::npos)
        extension = "log";
    // Cutting at the first "-" and then "." drops an earlier stamp instead of adding a second one.
    std::string base = file.substr(0, file.find('-'));
    base = base.substr(0, base.find('.'));
    std::tm local{};
    localtime_r(&now, &local);
    char monthDay[64];
    // %B gives the locale's month name; hour, minute and second are not zero-padded.
    std::strftime(monthDay, sizeof monthDay, "%B %d", &local);
    char stamp[128];
    std::snprintf(stamp, sizeof stamp, "%d-%s %d.%d.%d", local.tm_year + 1900, monthDay,
                  local.tm_hour, local.tm_min, local.tm_sec);
    std::string result = directory + base + "-" + stamp + "." + extension;
    // When the result equals the input without regard to case, the caller's own spelling is
    // returned.
    return strcasecmp(result.c_str(), path.c_str()) == 0 ? path : result;
}

std::string SafeFileNamePart(const std::string &text)
{
    std::string out;
    for (unsigned char c : text)
        out += (c < 0x20 || c == 0x7F || c == '/' || c == '\\') ? '_' : char(c);
    // Each search restarts from the beginning: "...." becomes "_.." and then "__".
    for (std::size_t at; (at = out.find("..")) != std::string::npos;)
        out.replace(at, 2, "_");
    return out;
}

std::string ProposeFileName(const std::string &directory, const std::string &deviceName,
                            const std::string &instrumentName, const std::string &serial,
                            const std::string &fileName, const std::string &extension, bool unique,
                            std::time_t now)
{
    std::string name;
    std::string device = SafeFileNamePart(deviceName);
    // Without a device name the instrument name is used in its place.
    if (!device.empty())
        name = directory + device + " ";
    else
        name = instrumentName + " ";
    // Only non-unique names carry the serial; unique names get a time stamp instead.
    if (!unique)
        name += SafeFileNamePart(serial) + " ";
    name += fileName + "." + extension;
    return unique ? MakeUniqueFileName(name, now) : name;
}

bool ConvertDeviceFileData(std::vector<std::uint8_t> &bytes, std::vector<std::uint8_t> &out)
{
    out.clear();
    if (bytes.empty())
        return false;
    const std::uint8_t type = bytes[0];
    if (type == kTypeText || type == kTypeCsv) {
        // Text and CSV files lose a two-byte header; under two bytes the data is rejected.
        if (bytes.size() < 2)
            return false;
        out.assign(bytes.begin() + 2, bytes.end());
        return true;
    }
    if (type == kTypeCsvLog) {
        // A CSV log under 12 bytes is reported as converted with empty output, so nothing is
        // rewritten.
        if (bytes.size() < 12)
            return true;
        std::size_t from = 2;
        // A nonzero second byte means a 14-byte header: serial in bytes 2 to 7, instrument id in
        // byte 8, manufacturer id in byte 10, written out as three text lines; otherwise the
        // header is two bytes.
        if (bytes[1] != 0) {
            if (bytes.size() < 14)
                return true;
            char header[256];
            int n = std::snprintf(header, sizeof header,
                                  "MfgId:,%hd\nInstrument Id:,%hd\nSerial#:,%02X %02X %02X %02X "
                                  "%02X %02X\n",
                                  short(bytes[10]), short(bytes[8]), bytes[2], bytes[3], bytes[4],
                                  bytes[5], bytes[6], bytes[7]);
            // snprintf returns the untruncated length, hence the clamp to 255.
            out.assign(header, header + std::min<int>(n, 255));
            from = 14;
        }
        // NULs become spaces and CRs become LFs in the caller's vector itself.
        for (std::size_t i = from; i < bytes.size(); ++i) {
            if (bytes[i] == 0)
                bytes[i] = ' ';
            else if (bytes[i] == '\r')
                bytes[i] = '\n';
        }
        out.insert(out.end(), bytes.begin() + long(from), bytes.end());
        return true;
    }
    if (type >= kFirstTextByte)
        return true;
    // Other types are copied unchanged, so ConvertDeviceFile finds no change and leaves the file.
    out = bytes;
    return true;
}

bool ConvertDeviceFile(const std::string &path)
{
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A copy is kept because the conversion edits bytes in place.
    const std::vector<std::uint8_t> original = bytes;
    std::vector<std::uint8_t> out;
    if (!ConvertDeviceFileData(bytes, out) || out.empty() || out == original)
        return false;
    // A crash or a full disk must not leave the file half written.
    return telvane::file::ReplaceFileContents(path, out.data(), out.size());
}
