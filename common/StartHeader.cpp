/*
 * Builds the multi-line header text for a new log from CVersionInfo's version fields and module
 * directory, the given time, the size limit and the machine facts from SysInfo.
 */
#include "StartHeader.h"

#include <cstdio>

#include "SysInfo.h"
#include "VersionInfo.h"

std::string FormatStartHeader(ULONG maxSizeMB, const LogTime &now)
{
    CVersionInfo version;
    version.LoadFromModule(nullptr);
    char time[64];
    // The header's time has whole seconds only; the milliseconds in now are left out.
    std::snprintf(time, sizeof time, "%02d/%02d/%4d %02d:%02d:%02d", now.month, now.day, now.year,
                  now.hour, now.minute, now.second);
    std::string limit = std::to_string(static_cast<int>(maxSizeMB));
    return "Product: " + CVersionInfo::GetModuleDirectory(nullptr) + "\n" +
           "File version: " + version.GetFileVersion() +
           ", Product version: " + version.GetProductVersion() + "\n" + time + "\n" +
           "Log started or reset - Max Size(MB): " + limit + "\n" +
           "Operating System: " + GetOsProductName() + "\n" + "Version: " + GetOsVersionText() +
           "\n" + "CPU: " + GetCpuDescription() + "\tRAM: " + GetPhysicalMemoryText() + "\n\n";
}
