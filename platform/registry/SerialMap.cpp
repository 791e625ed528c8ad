// The serial-port map HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: value name = device path,
// data = "COMn" (REG_SZ with its NUL). Numbers, once given, are never changed by a scan.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "registry/Registry.h"
#include "registry/Store.h"

namespace telvane::registry {
namespace {

using detail::Db;
using detail::KeyId;
using detail::Value;

// Relative to HKEY_LOCAL_MACHINE.
constexpr char kSerialComm[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The n of "COMn" (any case, trailing NULs allowed), or 0.
UINT comNumber(std::string_view text)
{
    // Trailing NULs are dropped so stored data such as "COM3" plus its terminator parse like the
    // bare name.
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    // Four to thirteen characters: "COM" plus one to ten digits, enough for any 32-bit number.
    if (text.size() < 4 || text.size() > 13)
        return 0;
    for (int i = 0; i < 3; ++i)
        if ((text[size_t(i)] | 0x20) != "com"[i])
            return 0;
    unsigned long long n = 0;
    for (char c : text.substr(3)) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + unsigned(c - '0');
    }
    // Zero and numbers above 32 bits give 0, which callers read as no number: "COM0" and
    // "COM4294967296" both yield 0.
    return n > 0 && n <= 0xFFFFFFFFull ? UINT(n) : 0;
}

std::string comData(UINT n)
{
    // Stored with its terminator, as REG_SZ data is: 3 gives the five bytes "COM3" and NUL.
    std::string data = "COM" + std::to_string(n);
    data.push_back('\0');
    return data;
}

// Lowest number not yet in use: with {1, 2, 4} in use it returns 3.
UINT firstFree(const std::set<UINT> &used)
{
    UINT n = 1;
    while (used.count(n))
        ++n;
    return n;
}

// Creates the map key, with any missing parents, the first time it is needed.
LSTATUS mapKey(Db &db, KeyId &key)
{
    bool created = false;
    return detail::createPath(db, detail::kLocalMachine, kSerialComm, key, created);
}

LSTATUS setEntry(Db &db, KeyId key, const std::string &path, UINT n)
{
    std::string data = comData(n);
    return db.setValue(key, path, REG_SZ, reinterpret_cast<const BYTE *>(data.data()), data.size());
}

bool isCharDevice(const std::string &path)
{
    struct stat st {};
    // stat follows links, so a symlink to a character device counts.
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The kernel creates every ttySn whether a UART is there or not; the serial core
// reports type 0 for the empty ones.
bool hasUart(const std::string &name)
{
    std::ifstream in("/sys/class/tty/" + name + "/type");
    int type = -1;
    // A missing or unreadable type file counts as a real port, so ports on hardware without that
    // file are not dropped.
    if (!(in >> type))
        return true;
    return type != 0;
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        // Skips every name starting with a dot, including "." and "..".
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool startsWith(const std::string &s, const char *prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// ttyS2 before ttyS10.
bool naturalLess(const std::string &a, const std::string &b)
{
    auto split = [](const std::string &s) {
        // Splits off the trailing digits; a name ending in no digits gets -1 so it sorts before
        // numbered names with the same stem.
        size_t cut = s.find_last_not_of("0123456789") + 1;
        std::string digits = s.substr(cut);
        return std::make_pair(s.substr(0, cut),
                              digits.empty() ? -1LL : std::strtoll(digits.c_str(), nullptr, 10));
    };
    return split(a) < split(b);
}

std::vector<std::string> serialDevices()
{
    std::set<std::string> found;
    for (const std::string &name : entries("/dev/serial/by-id")) {
        char resolved[4096];
        std::string link = "/dev/serial/by-id/" + name;
        // Links are resolved to their real path so a port reached both by id and directly under
        // /dev is kept once in the set.
        if (realpath(link.c_str(), resolved) && isCharDevice(resolved))
            found.insert(resolved);
    }
    for (const std::string &name : entries("/dev")) {
        // ttyS names are kept only with a UART behind them; USB and ACM ports whenever their node
        // is a character device.
        bool wanted = (startsWith(name, "ttyS") && hasUart(name)) || startsWith(name, "ttyUSB") ||
                      startsWith(name, "ttyACM");
        if (wanted && isCharDevice("/dev/" + name))
            found.insert("/dev/" + name);
    }
    std::vector<std::string> devices(found.begin(), found.end());
    // The natural order decides which new device gets the lower number in a scan.
    std::sort(devices.begin(), devices.end(), naturalLess);
    return devices;
}

} // namespace

namespace detail {

// Adds devices not yet in the map, leaving existing entries and their numbers alone.
LSTATUS scanSerialDevices(Db &db)
{
    KeyId key = 0;
    if (LSTATUS r = mapKey(db, key))
        return r;
    std::vector<Value> values;
    if (LSTATUS r = db.values(key, values))
        return r;
    std::set<std::string> known;
    std::set<UINT> used;
    for (const Value &v : values) {
        // Names are compared folded, so a path differing only in case counts as known.
        known.insert(fold(v.name));
        if (UINT n = comNumber(v.data))
            used.insert(n);
    }
    for (const std::string &device : serialDevices()) {
        if (known.count(fold(device)))
            continue;
        // Example: map {ttyUSB0=COM1}, new ttyS0 and ttyS1 get COM2 and COM3 in that order.
        UINT n = firstFree(used);
        // The first failing write ends the scan; entries written before it are not undone here.
        if (LSTATUS r = setEntry(db, key, device, n))
            return r;
        used.insert(n);
    }
    return ERROR_SUCCESS;
}

} // namespace detail

UINT addSerialPort(const std::string &devicePath, UINT number)
{
    if (devicePath.empty())
        return 0;
    UINT chosen = 0;
    LSTATUS r = detail::withWrite([&](Db &db) {
        KeyId key = 0;
        if (LSTATUS e = mapKey(db, key))
            return e;
        std::vector<Value> values;
        if (LSTATUS e = db.values(key, values))
            return e;
        std::set<UINT> used;
        for (const Value &v : values) {
            UINT n = comNumber(v.data);
            bool self = detail::fold(v.name) == detail::fold(devicePath);
            // With no number asked, a path already mapped keeps its entry unchanged.
            if (self && number == 0 && n) {
                chosen = n; // keeps its number
                return ERROR_SUCCESS;
            }
            // Another path holding the requested number loses its entry: {a=COM1, b=COM2} and
            // addSerialPort("c", 2) delete b, then write c=COM2.
            if (!self && number && n == number) {
                // The number moves to this path.
                if (LSTATUS e = db.deleteValue(key, v.name))
                    return e;
                continue;
            }
            // The path's own old number is left out of used, so asking anew may hand it back.
            if (!self && n)
                used.insert(n);
        }
        // Without a number: with COM1 and COM2 taken, a new path gets COM3.
        chosen = number ? number : firstFree(used);
        return setEntry(db, key, devicePath, chosen);
    });
    return r == ERROR_SUCCESS ? chosen : 0;
}

bool removeSerialPort(const std::string &devicePath)
{
    LSTATUS r = detail::withWrite([&](Db &db) {
        KeyId key = 0;
        // resolvePath, not createPath, so removing from a map that does not exist creates nothing
        // and returns false.
        if (LSTATUS e = detail::resolvePath(db, detail::kLocalMachine, kSerialComm, key))
            return e;
        return db.deleteValue(key, devicePath);
    });
    return r == ERROR_SUCCESS;
}

std::string serialDevicePath(const std::string &comName)
{
    std::string_view name = comName;
    if (name.rfind("\\\\.\\", 0) == 0)
        name.remove_prefix(4);
    UINT wanted = comNumber(name);
    // Embedded NULs are refused because comNumber would strip trailing ones, making "COM3" with a
    // NUL match COM3.
    if (!wanted || name.find('\0') != std::string_view::npos)
        return "";
    std::string path;
    // The store status is ignored: any failure leaves path empty, the same as no match.
    detail::withStore([&](Db &db) {
        KeyId key = 0;
        if (LSTATUS e = detail::resolvePath(db, detail::kLocalMachine, kSerialComm, key))
            return e;
        std::vector<Value> values;
        if (LSTATUS e = db.values(key, values))
            return e;
        for (const Value &v : values)
            if (v.type == REG_SZ && comNumber(v.data) == wanted) {
                path = v.name;
                break;
            }
        return ERROR_SUCCESS;
    });
    return path;
}

} // namespace telvane::registry
