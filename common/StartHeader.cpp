#include "common/StartHeader.h"

#include <cstdio>

#include "common/SysInfo.h"
#include "common/VersionInfo.h"

namespace {

std::string printf2(const char *fmt, auto... args)
{
    int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n < 0)
        return {};
    std::string out(std::size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, args...);
    out.resize(std::size_t(n));
    return out;
}

} // namespace

std::string FormatStartHeader(ULONG maxSizeMB, const LogTime &now)
{
    CVersionInfo version;
    version.LoadFromModule(nullptr);
    std::string block1 = printf2(
        "Product: %s\nFile version: %s, Product version: %s\n%02d/%02d/%4d %02d:%02d:%02d\n",
        CVersionInfo::GetModuleDirectory(nullptr).c_str(), version.GetFileVersion().c_str(),
        version.GetProductVersion().c_str(), now.month, now.day, now.year, now.hour, now.minute,
        now.second);
    std::string block2 =
        printf2("Log started or reset - Max Size(MB): %d\nOperating System: %s\nVersion: %s\nCPU: "
                "%s\tRAM: %s\n\n",
                static_cast<int>(maxSizeMB), GetOsProductName().c_str(), GetOsVersionText().c_str(),
                GetCpuDescription().c_str(), GetPhysicalMemoryText().c_str());
    return block1 + block2;
}
