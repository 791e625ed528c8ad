/*
 * Gathers machine and platform facts. The OS name and version text, the CPU description and the
 * serial-port list are read from registry keys through CRegKey, while the kernel release and
 * memory size come from uname and sysinfo. The file also maps a CLSID to its server's path, tests
 * whether a pointer falls in the user address range, and turns a locale name such as LANG's into a
 * language id through two tables. Failures give empty text, -1 version fields, zero counts or a
 * default language rather than errors.
 */
#include "SysInfo.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "com/Activation.h"
#include "com/Bstr.h"
#include "com/Memory.h"
#include "registry/Registry.h"

namespace {

constexpr DWORD kTextBufferBytes = 1000;
constexpr const char *kOsKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char *kCpuKey = "Hardware\\Description\\System\\CentralProcessor\\0";
constexpr const char *kSerialMapKey = "Hardware\\DeviceMap\\SerialComm";

// A text value of at most kTextBufferBytes bytes, up to its first NUL; "" otherwise.
std::string readText(HKEY root, const char *subKey, const char *name)
{
    CRegKey key;
    if (key.Open(root, subKey, KEY_READ) != ERROR_SUCCESS)
        return {};
    char buf[kTextBufferBytes];
    DWORD type = REG_NONE;
    ULONG cb = sizeof buf;
    if (key.QueryValue(name, &type, buf, &cb) != ERROR_SUCCESS)
        return {};
    // Binary and number values are refused even when they hold readable bytes.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return {};
    return std::string(buf, strnlen(buf, cb));
}

bool parseComNumber(const std::string &data, INT *number)
{
    std::string upper = data;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.size() < 4 || upper.compare(0, 3, "COM") != 0 ||
        !std::isdigit(static_cast<unsigned char>(upper[3])))
        return false;
    // from_chars reads the digits after "COM" and ignores what follows, so "com12:" gives 12.
    // "COMX" fails the digit test, and a number too large for INT fails with an error code.
    const char *first = upper.data() + 3;
    auto [end, ec] = std::from_chars(first, upper.data() + upper.size(), *number);
    return ec == std::errc();
}

} // namespace

void GetOsVersion(int *major, int *minor)
{
    int ma = -1, mi = -1;
    struct utsname u {};
    // "5.15.0-generic" gives 5 and 15; a release with fewer than two leading numbers gives -1 for
    // both, as does a failed uname.
    if (::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &ma, &mi) != 2)
        ma = mi = -1;
    // Callers read 5.0 as Windows 2000 and switch to its dialog workarounds; a
    // 5.0 kernel must not look like one.
    if (ma == 5 && mi == 0)
        ma = mi = -1;
    if (major)
        *major = ma;
    if (minor)
        *minor = mi;
}

std::string MemoryTextFromBytes(ULONGLONG bytes)
{
    // Rounds up to whole MiB: 1 byte gives "1 MB", 1048576 gives "1 MB", 1048577 gives "2 MB", and
    // 0 gives "0 MB".
    ULONGLONG mb = (bytes + 1048575) / 1048576;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u MB", static_cast<unsigned>(mb));
    return buf;
}

std::string GetPhysicalMemoryText()
{
    struct sysinfo si {};
    if (::sysinfo(&si) != 0)
        return {};
    return MemoryTextFromBytes(ULONGLONG(si.totalram) * si.mem_unit);
}

std::string GetOsProductName()
{
    return readText(HKEY_LOCAL_MACHINE, kOsKey, "ProductName");
}

std::string GetOsVersionText()
{
    std::string version = readText(HKEY_LOCAL_MACHINE, kOsKey, "CurrentVersion");
    // Without CurrentVersion the result is empty, even when a build number exists.
    if (version.empty())
        return {};
    std::string build = readText(HKEY_LOCAL_MACHINE, kOsKey, "CurrentBuildNumber");
    std::string servicePack = readText(HKEY_LOCAL_MACHINE, kOsKey, "CSDVersion");
    std::string text = version;
    // Version "6.1", build "7601" and CSDVersion "SP1" give "6.1 Build 7601(SP1)".
    if (!build.empty())
        text += " Build " + build;
    if (!servicePack.empty())
        text += "(" + servicePack + ")";
    return text;
}

std::string GetCpuDescription()
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kCpuKey, KEY_READ) != ERROR_SUCCESS)
        return {};
    DWORD mhz = 0;
    // A missing clock-speed value gives "" even when both identifier texts are present.
    if (key.QueryDWORDValue("~MHz", mhz) != ERROR_SUCCESS)
        return {};
    std::string id = readText(HKEY_LOCAL_MACHINE, kCpuKey, "Identifier");
    std::string vendor = readText(HKEY_LOCAL_MACHINE, kCpuKey, "VendorIdentifier");
    char buf[2 * kTextBufferBytes + 32];
    std::snprintf(buf, sizeof buf, "%s %s %u Mhz", id.c_str(), vendor.c_str(),
                  static_cast<unsigned>(mhz));
    return buf;
}

void GetSerialPortList(UINT *count, std::unique_ptr<INT[]> *ports)
{
    // Outputs are emptied before the null checks, so the caller sees zero ports and a null array
    // when either pointer is missing or nothing is found.
    if (count)
        *count = 0;
    if (ports)
        ports->reset();
    if (!count || !ports)
        return;
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSerialMapKey, KEY_READ) != ERROR_SUCCESS)
        return;
    // Enumeration stops at kMaxSerialPorts accepted entries, or at the first index where
    // RegEnumValue does not succeed, which includes the end of the list.
    for (DWORD index = 0; *count < kMaxSerialPorts; ++index) {
        char name[kTextBufferBytes];
        BYTE data[kTextBufferBytes];
        DWORD cchName = sizeof name;
        DWORD cbData = sizeof data;
        DWORD type = REG_NONE;
        if (RegEnumValue(key, index, name, &cchName, nullptr, &type, data, &cbData) !=
            ERROR_SUCCESS)
            break;
        // Non-text data, empty data and data not of the form COM<digits> are skipped without using
        // a slot.
        if (type != REG_SZ || cbData == 0 || data[0] == 0)
            continue;
        INT number = 0;
        if (!parseComNumber(std::string(reinterpret_cast<const char *>(data),
                                        strnlen(reinterpret_cast<const char *>(data), cbData)),
                            &number))
            continue;
        if (!*ports)
            *ports = std::make_unique<INT[]>(kMaxSerialPorts);
        // The name's last "\" component: "\Device\Serial0" is a serial port, a
        // component starting with a digit an infrared one. Device paths have no
        // backslash, so "/dev/pts/3" counts as a whole and stays a serial port.
        std::string valueName(name, strnlen(name, cchName));
        std::size_t slash = valueName.rfind('\\');
        std::string last = slash == std::string::npos ? valueName : valueName.substr(slash + 1);
        // A name ending in a backslash leaves an empty last component, which counts as infrared;
        // the port's number is then not stored.
        bool infrared = last.empty() || std::isdigit(static_cast<unsigned char>(last[0]));
        (*ports)[*count] = infrared ? kIrDAPortCode : number;
        ++*count;
    }
}

std::string GetComServerPathFromClsidText(const std::string &clsidText)
{
    std::string base = "CLSID\\" + clsidText;
    // The in-process server's default value wins; the local server's value is used only when that
    // one is empty or missing.
    std::string inproc = readText(HKEY_CLASSES_ROOT, (base + "\\InProcServer32").c_str(), nullptr);
    if (!inproc.empty())
        return inproc;
    std::string local = readText(HKEY_CLASSES_ROOT, (base + "\\LocalServer32").c_str(), nullptr);
    std::string path;
    // Only quote characters are removed; any arguments after the path stay in the result.
    for (char c : local)
        if (c != '"')
            path += c;
    return path;
}

std::string GetComServerPath(REFCLSID clsid)
{
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(clsid, &text)) || !text)
        return {};
    std::string clsidText = telvane::com::utf16ToUtf8(text);
    CoTaskMemFree(text);
    return GetComServerPathFromClsidText(clsidText);
}

// The lowest address the kernel maps by default (vm.mmap_min_addr) up to the
// top of the user half of the address space.
bool IsValidUserAddress(const void *address)
{
    constexpr std::uintptr_t kLowest = 0x10000;
#if defined(__x86_64__)
    constexpr std::uintptr_t kHighest = 0x00007FFFFFFFFFFFull;
#elif defined(__aarch64__)
    constexpr std::uintptr_t kHighest = 0x0000FFFFFFFFFFFFull;
#elif UINTPTR_MAX > 0xFFFFFFFFu
    constexpr std::uintptr_t kHighest = 0x00007FFFFFFFFFFFull;
#else
    constexpr std::uintptr_t kHighest = 0xBFFFFFFFu;
#endif
    // Only the number is compared, not whether the address is mapped: null and 0xFFFF fail, and
    // 0x10000 passes.
    auto a = reinterpret_cast<std::uintptr_t>(address);
    return a >= kLowest && a <= kHighest;
}

namespace {

struct LanguageCode {
    const char *code;
    WORD primary;
};
// Primary language ids of the platform for the languages a user is likely to run.
constexpr LanguageCode kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
    {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E},
    {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26},
    {"lt", 0x27}, {"vi", 0x2A},
};

struct Sublanguage {
    const char *language;
    const char *country;
    WORD sub;
};
// Pairs a language and a country with a sublanguage number; LangIdFromLocaleName falls back to 1
// for a pair that is not listed.
constexpr Sublanguage kSublanguages[] = {
    {"en", "US", 1}, {"en", "GB", 2}, {"en", "AU", 3}, {"en", "CA", 4}, {"en", "NZ", 5},
    {"en", "IE", 6}, {"en", "ZA", 7}, {"de", "DE", 1}, {"de", "CH", 2}, {"de", "AT", 3},
    {"de", "LU", 4}, {"de", "LI", 5}, {"fr", "FR", 1}, {"fr", "BE", 2}, {"fr", "CA", 3},
    {"fr", "CH", 4}, {"fr", "LU", 5}, {"es", "ES", 3}, {"es", "MX", 2}, {"it", "IT", 1},
    {"it", "CH", 2}, {"nl", "NL", 1}, {"nl", "BE", 2}, {"pt", "BR", 1}, {"pt", "PT", 2},
    {"sv", "SE", 1}, {"sv", "FI", 2}, {"zh", "TW", 1}, {"zh", "CN", 2}, {"zh", "HK", 3},
};

} // namespace

LANGID LangIdFromLocaleName(const std::string &name)
{
    std::string language, country;
    std::size_t i = 0;
    // Leading letters form the lowercased language, and letters after one '_' or '-' form the
    // uppercased country. The rest is ignored, so "en_US.UTF-8" gives "en" and "US".
    while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i])))
        language += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i++])));
    if (i < name.size() && (name[i] == '_' || name[i] == '-')) {
        ++i;
        while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i])))
            country += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i++])));
    }
    if (language == "c" || language == "posix")
        return 0x0409;
    for (const auto &l : kLanguages) {
        if (language != l.code)
            continue;
        WORD sub = 1;
        for (const auto &s : kSublanguages)
            if (language == s.language && country == s.country)
                sub = s.sub;
        // The sublanguage goes above bit 10: en_US gives (1 << 10) | 0x09 = 0x0409, de_CH gives (2
        // << 10) | 0x07 = 0x0807, and en_IN falls back to 0x0409.
        return static_cast<LANGID>((sub << 10) | l.primary);
    }
    return 0;
}

LANGID GetUserLanguage()
{
    const char *lang = std::getenv("LANG");
    // An unset, empty or unrecognised LANG gives 0x0409, the id that en_US maps to.
    if (!lang || !*lang)
        return 0x0409;
    LANGID id = LangIdFromLocaleName(lang);
    return id ? id : 0x0409;
}
