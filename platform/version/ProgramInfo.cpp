/*
 * Answers --help and --version before a command does anything else: infoRequest scans the
 * arguments, and answerInfoRequest prints either the usage or a line built by reading the running
 * executable's own version block through the version API.
 */
#include "version/ProgramInfo.h"

#include "version/Version.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace telvane::version {

InfoRequest infoRequest(int argc, char **argv)
{
    // Starts at 1 to skip the program name; only exact matches count, so --help=x is ignored.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0)
            return InfoRequest::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return InfoRequest::Version;
    }
    return InfoRequest::None;
}

std::string versionLine(std::string_view name)
{
    std::string line(name);
    const char *self = "/proc/self/exe";
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSize(self, &handle);
    if (size == 0)
        return line;
    std::vector<BYTE> block(size);
    void *table = nullptr;
    UINT len = 0;
    if (!GetFileVersionInfo(self, handle, size, block.data()) ||
        !VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &table, &len) ||
        len < sizeof(DWORD))
        return line;
    DWORD translation = 0;
    std::memcpy(&translation, table, sizeof translation);
    char query[64];
    // The low word comes first, so a translation of 0x04B00409 gives
    // \StringFileInfo\040904B0\ProductVersion.
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\ProductVersion",
                  unsigned(translation & 0xFFFF), unsigned(translation >> 16));
    void *text = nullptr;
    // len counts the NUL, so len - 1 chars are appended, and a len of 1 is an empty text that adds
    // nothing.
    if (VerQueryValue(block.data(), query, &text, &len) && len > 1)
        line += " " + std::string(static_cast<const char *>(text), len - 1);
    return line;
}

bool answerInfoRequest(InfoRequest request, std::string_view name, std::string_view usage)
{
    if (request == InfoRequest::None)
        return false;
    // Usage is printed as given, while the version line gets a newline.
    std::string text = request == InfoRequest::Help ? std::string(usage) : versionLine(name) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
}

} // namespace telvane::version
