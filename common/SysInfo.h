#pragma once
// What the debug log's start header and the main dialog say about this machine.
// Each text is empty when its source cannot be read.

#include <memory>
#include <string>

#include "com/Guid.h"
#include "com/Types.h"

// The kernel's major and minor version; -1 and -1 when they cannot be read.
void GetOsVersion(int *major, int *minor);
// Total physical memory, "%u MB" rounded up.
std::string GetPhysicalMemoryText();
std::string MemoryTextFromBytes(ULONGLONG bytes);
std::string GetOsProductName();
// Version, " Build " and build, "(" service pack ")", for example 5.1 Build 2600(Service Pack 2).
std::string GetOsVersionText();
// "%s %s %u Mhz": identifier, vendor, clock.
std::string GetCpuDescription();

// Port code of an infrared port in the serial-port list.
constexpr INT kIrDAPortCode = 99;
constexpr UINT kMaxSerialPorts = 255;
// The ports of the serial-port map: *ports gets kMaxSerialPorts zeroed slots (COM
// numbers, or kIrDAPortCode) when at least one port is found, else stays null.
void GetSerialPortList(UINT *count, std::unique_ptr<INT[]> *ports);

// The server file of a registered class: InprocServer32 as stored, else
// LocalServer32 without its double quotes, else "".
std::string GetComServerPathFromClsidText(const std::string &clsidText);
std::string GetComServerPath(REFCLSID clsid);

// Whether an address lies in this platform's user address range.
bool IsValidUserAddress(const void *address);

// The user's language (LANG) as a language id, 0x0409 for "C", "POSIX" or unset.
LANGID GetUserLanguage();
// "de_CH.UTF-8" -> 0x0807; 0 when the language is unknown.
LANGID LangIdFromLocaleName(const std::string &name);
