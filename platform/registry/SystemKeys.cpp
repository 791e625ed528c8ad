// Keys the platform itself would provide, rewritten from Linux facts when a process
// first opens the store: the processor description and the operating-system version.

#include <sys/utsname.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "registry/Store.h"

namespace telvane::registry::detail {
namespace {

// Only the processor at index 0 is described.
constexpr char kProcessorKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A string made only of spaces, tabs or line breaks trims to empty.
std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// "key : value" lines of the first processor in /proc/cpuinfo.
std::map<std::string, std::string> firstCpu()
{
    // Blank lines separate the processors in /proc/cpuinfo. Leading blank lines are skipped, and
    // the first blank line after any field ends the read. If a key repeats, its first value is
    // kept. An unreadable file gives an empty map.
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    bool seen = false;
    while (std::getline(in, line)) {
        if (trim(line).empty()) {
            if (seen)
                break;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, colon));
        if (!fields.count(key))
            fields[key] = trim(line.substr(colon + 1));
        seen = true;
    }
    return fields;
}

// A missing key reads as an empty string, which callers treat as "not known".
std::string field(const std::map<std::string, std::string> &m, const char *key)
{
    auto it = m.find(key);
    return it == m.end() ? "" : it->second;
}

// Prefers the "cpu MHz" field, rounded: "2394.6" gives 2395. Without it, the cpufreq maximum is
// read in kHz: 3600000 gives 3600. If neither can be read, the result is 0.
DWORD cpuMhz(const std::map<std::string, std::string> &cpu)
{
    std::string mhz = field(cpu, "cpu MHz");
    if (!mhz.empty())
        return DWORD(std::lround(std::strtod(mhz.c_str(), nullptr)));
    std::ifstream in("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    double khz = 0;
    if (in >> khz)
        return DWORD(std::lround(khz / 1000.0));
    return 0;
}

// Only the first of the two files that opens is searched. If it lacks the key, the result is empty
// and the second file is not tried. Matching quotes around the value are removed, and each
// backslash keeps only the character after it. Example: NAME="A \"b\"" gives A "b".
std::string osReleaseField(const char *wanted)
{
    for (const char *file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        if (!in)
            continue;
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq == std::string::npos || line.substr(0, eq) != wanted)
                continue;
            std::string v = trim(line.substr(eq + 1));
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            std::string out;
            for (size_t i = 0; i < v.size(); ++i) {
                if (v[i] == '\\' && i + 1 < v.size())
                    ++i;
                out.push_back(v[i]);
            }
            return out;
        }
        return "";
    }
    return "";
}

// The NUL is stored with the text, so a REG_SZ of "abc" takes 4 bytes.
LSTATUS setText(Db &db, KeyId key, const char *name, const std::string &text)
{
    std::string data = text;
    data.push_back('\0');
    return db.setValue(key, name, REG_SZ, reinterpret_cast<const BYTE *>(data.data()), data.size());
}

// Creates the key path if needed and writes Identifier, VendorIdentifier and ~MHz in that order.
// It stops at, and returns, the first failing status. With a family and a model, the Identifier
// looks like "x86_64 Family 6 Model 158 Stepping 10". Otherwise it falls back to the model name,
// then to the uname machine.
LSTATUS writeProcessor(Db &db, const utsname &uts)
{
    KeyId key = 0;
    bool created = false;
    if (LSTATUS r = createPath(db, kLocalMachine, kProcessorKey, key, created))
        return r;
    auto cpu = firstCpu();
    std::string family = field(cpu, "cpu family");
    std::string model = field(cpu, "model");
    std::string stepping = field(cpu, "stepping");
    std::string identifier;
    if (!family.empty() && !model.empty()) {
        identifier = std::string(uts.machine) + " Family " + family + " Model " + model;
        if (!stepping.empty())
            identifier += " Stepping " + stepping;
    } else {
        identifier = field(cpu, "model name");
        if (identifier.empty())
            identifier = uts.machine;
    }
    DWORD mhz = cpuMhz(cpu);
    if (LSTATUS r = setText(db, key, "Identifier", identifier))
        return r;
    if (LSTATUS r = setText(db, key, "VendorIdentifier", field(cpu, "vendor_id")))
        return r;
    // ~MHz is a 4-byte REG_DWORD holding the value from cpuMhz, which is 0 when no frequency could
    // be read.
    return db.setValue(key, "~MHz", REG_DWORD, reinterpret_cast<const BYTE *>(&mhz), sizeof mhz);
}

LSTATUS writeVersion(Db &db, const utsname &uts)
{
    KeyId key = 0;
    bool created = false;
    if (LSTATUS r = createPath(db, kLocalMachine, kVersionKey, key, created))
        return r;
    // The product name falls back from PRETTY_NAME to NAME to the uname system name.
    std::string product = osReleaseField("PRETTY_NAME");
    if (product.empty())
        product = osReleaseField("NAME");
    if (product.empty())
        product = uts.sysname;
    // "6.1.0-18-amd64": version 6.1, build 0-18-amd64.
    std::string release = uts.release;
    // Further cases: "5" has no non-digit, so version is "5" and build is empty. "6-rc" stops at
    // '-', which is not '.', so version is "6" and build is "rc".
    size_t majorEnd = release.find_first_not_of("0123456789");
    size_t minorEnd = majorEnd;
    if (majorEnd != std::string::npos && release[majorEnd] == '.')
        minorEnd = release.find_first_not_of("0123456789", majorEnd + 1);
    std::string version = release.substr(0, minorEnd);
    std::string build = minorEnd == std::string::npos ? "" : release.substr(minorEnd);
    if (!build.empty() && (build[0] == '.' || build[0] == '-'))
        build.erase(0, 1);
    if (LSTATUS r = setText(db, key, "ProductName", product))
        return r;
    if (LSTATUS r = setText(db, key, "CurrentVersion", version))
        return r;
    if (LSTATUS r = setText(db, key, "CurrentBuildNumber", build))
        return r;
    // A missing CSDVersion is the wanted outcome, so ERROR_FILE_NOT_FOUND counts as success.
    LSTATUS r = db.deleteValue(key, "CSDVersion");
    return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
}

} // namespace

// uts is zero-filled, so if uname fails its fields read as empty strings. The processor and
// version keys are written in one writeTransaction call. The serial device scan runs in a separate
// call afterwards.
void synthesiseSystemKeys(Db &db)
{
    utsname uts{};
    uname(&uts);
    // A store we cannot write keeps what it has; the process still runs.
    writeTransaction(db, [&](Db &d) {
        if (LSTATUS r = writeProcessor(d, uts))
            return r;
        return writeVersion(d, uts);
    });
    const char *noScan = std::getenv("TELVANE_NO_DEVICE_SCAN");
    // An empty TELVANE_NO_DEVICE_SCAN counts as unset, so the scan still runs.
    if (!noScan || !*noScan)
        writeTransaction(db, [](Db &d) { return scanSerialDevices(d); });
}

} // namespace telvane::registry::detail
