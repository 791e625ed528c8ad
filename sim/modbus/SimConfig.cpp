/*
 * Turns an INI-style text into a SimConfig: a [line] section for the serial settings, one [device
 * N] section per simulated device, and a [faults] section of fault texts. Parser walks the lines
 * once, keeping the line number that prefixes its errors, and hands each key = value to lineKey or
 * deviceKey; device files named in the text are read while parsing, so the config carries their
 * bytes. After the last line it requires at least one device and at most one controller.
 * loadSimConfig reads the file and resolves relative paths against its folder.
 */
#include "SimConfig.h"

#include "Faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace telvane::sim {
namespace {

// Strips only spaces, tabs and carriage returns, so files with CRLF line ends parse like LF ones.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

template <typename T> bool toInt(std::string_view text, T &value)
{
    text = trim(text);
    if (text.empty())
        return false;
    int base = 10;
    // A 0x or 0X prefix switches to hex, so "0x2580" gives 9600. A bare "0x" keeps its prefix and
    // fails, because from_chars stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Fails unless the whole text was consumed, so "12ab" or "1 2" are rejected rather than read
    // as 12 or 1.
    return ec == std::errc() && end == text.data() + text.size();
}

template <typename T>
bool toBounded(std::string_view text, T &out, std::int64_t lo, std::int64_t hi)
{
    // Parses into 64 bits and checks the range before narrowing, so out stays untouched on failure
    // and, for example, 300 cannot wrap into a uint8_t as 44.
    std::int64_t v = 0;
    if (!toInt(text, v) || v < lo || v > hi)
        return false;
    out = static_cast<T>(v);
    return true;
}

bool toBool(std::string_view text, bool &out)
{
    text = trim(text);
    if (text == "yes" || text == "true" || text == "on" || text == "1")
        out = true;
    else if (text == "no" || text == "false" || text == "off" || text == "0")
        out = false;
    else
        return false;
    return true;
}

std::vector<std::string_view> splitList(std::string_view text, const char *separators = " ,\t")
{
    std::vector<std::string_view> items;
    // Runs of separators yield no empty items: "1,, 2" splits into "1" and "2".
    while (!text.empty()) {
        std::size_t cut = text.find_first_of(separators);
        std::string_view item = text.substr(0, cut);
        if (!item.empty())
            items.push_back(item);
        if (cut == std::string_view::npos)
            break;
        text.remove_prefix(cut + 1);
    }
    return items;
}

bool validRegisterNumber(std::uint32_t n)
{
    return (n >= 1 && n <= 9999) || (n >= 10001 && n <= 19999) || (n >= 30001 && n <= 39999) ||
           (n >= 40001 && n <= 49999);
}

std::string resolve(const std::string &baseDir, std::string_view path)
{
    std::filesystem::path p{std::string(path)};
    // Absolute paths, and any path when no base folder is known, pass through unchanged; the
    // latter stay relative to the working directory.
    if (p.is_relative() && !baseDir.empty())
        p = std::filesystem::path(baseDir) / p;
    return p.string();
}

// A folder opens like a file but fails on the first read; anything that is not a plain
// file is refused with the reason.
bool readWholeFile(const std::string &path, std::vector<std::uint8_t> &bytes, std::string &why)
{
    bytes.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // Checked before reading, so a folder or a device node gets a clear reason instead of whatever
    // the first read would return.
    if (ok && S_ISDIR(st.st_mode)) {
        why = "is a folder";
        ok = false;
    } else if (ok && !S_ISREG(st.st_mode)) {
        why = "not a plain file";
        ok = false;
    }
    std::uint8_t buf[65536];
    // Reads until end of file and retries reads cut short by a signal; after a read error, bytes
    // may already hold part of the file.
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            bytes.insert(bytes.end(), buf, buf + n);
        }
    }
    ::close(fd);
    return ok;
}

struct Parser {
    const std::string &baseDir;
    SimConfig &config;
    std::string &error;
    // Incremented before each line is handled, so the first line is 1 and fail() names the line in
    // hand.
    int lineNo = 0;

    bool fail(const std::string &what)
    {
        error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    }

    bool lineKey(std::string_view key, std::string_view value)
    {
        LineConfig &l = config.line;
        if (key == "framing") {
            if (value == "rtu")
                l.framing = Framing::Rtu;
            else if (value == "ascii")
                l.framing = Framing::Ascii;
            else
                return fail("framing must be rtu or ascii");
        } else if (key == "baud") {
            if (!toBounded(value, l.baud, 50, 4000000))
                return fail("bad baud rate");
        } else if (key == "data_bits") {
            if (!toBounded(value, l.dataBits, 7, 8))
                return fail("data_bits must be 7 or 8");
        } else if (key == "parity") {
            // Stored as the single letters openTty switches on; N is the no-parity case.
            static const std::pair<const char *, char> names[] = {
                {"none", 'N'}, {"odd", 'O'}, {"even", 'E'}, {"mark", 'M'}, {"space", 'S'}};
            bool found = false;
            for (auto &[name, c] : names)
                if (value == name) {
                    l.parity = c;
                    found = true;
                }
            if (!found)
                return fail("parity must be none, odd, even, mark or space");
        } else if (key == "stop_bits") {
            if (!toBounded(value, l.stopBits, 1, 2))
                return fail("stop_bits must be 1 or 2");
        } else if (key == "pace") {
            if (!toBool(value, l.pace))
                return fail("pace must be yes or no");
        } else if (key == "com") {
            if (!toBounded(value, l.comNumber, 0, 255))
                return fail("com must be 0-255");
        } else if (key == "register") {
            if (!toBool(value, l.registerPort))
                return fail("register must be yes or no");
        } else if (key == "tty") {
            // Taken verbatim; an empty tty makes SerialLine::open create a pty instead.
            l.tty = std::string(value);
        } else if (key == "peer") {
            l.peer = std::string(value);
        } else if (key == "silence_ms") {
            if (!toBounded(value, l.silenceFloorMs, 1, 10000))
                return fail("silence_ms must be 1-10000");
        } else if (key == "request_log") {
            l.requestLogPath = resolve(baseDir, value);
        } else if (key == "save_dir") {
            l.saveDir = resolve(baseDir, value);
        } else {
            return fail("unknown key '" + std::string(key) + "' in [line]");
        }
        return true;
    }

    bool deviceKey(DeviceConfig &d, std::string_view key, std::string_view value)
    {
        // Relies on fail() returning false: the || calls it only when parsing fails, so this
        // lambda and the one-line keys below return the parse result with the error already set.
        auto byteKey = [&](std::uint8_t &field, const char *what) {
            return toBounded(value, field, 0, 255) || fail(std::string(what) + " must be 0-255");
        };
        if (key == "controller")
            return toBool(value, d.controller) || fail("controller must be yes or no");
        if (key == "manufacturer")
            return byteKey(d.manufacturerId, "manufacturer");
        if (key == "instrument")
            return toBounded(value, d.instrumentId, 0, 65535) || fail("instrument must be 0-65535");
        if (key == "version")
            return toBounded(value, d.versionX100, 0, 65535) ||
                   fail("version (x 100) must be 0-65535");
        if (key == "flashed_version") {
            std::uint16_t v = 0;
            if (!toBounded(value, v, 0, 65535))
                return fail("flashed_version (x 100) must be 0-65535");
            d.flashedVersionX100 = v;
            return true;
        }
        if (key == "template")
            return byteKey(d.templateVersion, "template");
        if (key == "in_buffer")
            return byteKey(d.inBufferSize, "in_buffer");
        if (key == "out_buffer")
            return byteKey(d.outBufferSize, "out_buffer");
        if (key == "max_response_time")
            return byteKey(d.maxResponseTime, "max_response_time");
        if (key == "location") {
            // Measured in bytes of the value, so a multibyte UTF-8 character uses more than one of
            // the 16.
            if (value.size() > 16)
                return fail("location holds at most 16 characters");
            d.location = std::string(value);
            return true;
        }
        if (key == "serial") {
            // Colons and dashes also separate, so "01:02:0A:0B:0C:0D" and "01-02-0a-0b-0c-0d" both
            // work; each item is bare hex, and a 0x prefix fails.
            auto items = splitList(value, " ,\t:-");
            if (items.size() != 6)
                return fail("serial needs six hex bytes");
            for (std::size_t i = 0; i < 6; ++i) {
                unsigned v = 0;
                auto [end, ec] =
                    std::from_chars(items[i].data(), items[i].data() + items[i].size(), v, 16);
                if (ec != std::errc() || end != items[i].data() + items[i].size() || v > 255)
                    return fail("serial needs six hex bytes");
                d.serialNumber[i] = static_cast<std::uint8_t>(v);
            }
            return true;
        }
        if (key == "method") {
            if (value == "large")
                d.method = TransferMethod::Large;
            else if (value == "small")
                d.method = TransferMethod::Small;
            else if (value == "silent")
                d.method = TransferMethod::Silent;
            else if (value == "none")
                d.method = TransferMethod::None;
            else
                return fail("method must be large, small, silent or none");
            return true;
        }
        if (key == "ready_delay_ms")
            return toBounded(value, d.readyDelayMs, 0, 3600000) || fail("bad ready_delay_ms");
        if (key == "word_swap")
            return toBool(value, d.wordSwap) || fail("word_swap must be yes or no");
        if (key == "serial_guard") {
            std::uint16_t g = 0;
            if (!toBounded(value, g, 0, 65535))
                return fail("serial_guard must be 0-65535");
            d.serialGuard = g;
            return true;
        }
        if (key == "gateway" || key == "writable") {
            // Filled as locals and assigned only after every item parsed, so one bad entry leaves
            // the earlier value in place; an empty value clears the list, and the set drops
            // repeated writable numbers.
            std::vector<std::uint8_t> units;
            std::set<std::uint16_t> files;
            for (std::string_view item : splitList(value)) {
                std::uint16_t n = 0;
                if (key == "gateway" && toBounded(item, n, 1, 247))
                    units.push_back(static_cast<std::uint8_t>(n));
                else if (key == "writable" && toBounded(item, n, 0, 65535))
                    files.insert(n);
                else
                    return fail("bad entry '" + std::string(item) + "' in " + std::string(key));
            }
            if (key == "gateway")
                d.gateway = units;
            else
                d.writableFiles = files;
            return true;
        }
        if (key.starts_with("file.") || key.starts_with("range.")) {
            bool isRange = key.starts_with("range.");
            std::uint16_t number = 0;
            // The file number follows the prefix: "file.12" and "range.12" both give 12.
            if (!toBounded(key.substr(isRange ? 6 : 5), number, 0, 65535))
                return fail("bad file number in '" + std::string(key) + "'");
            if (isRange) {
                auto items = splitList(value);
                std::int64_t v[4] = {};
                if (items.size() != 4)
                    return fail("range needs: log_start log_end read_from read_to");
                // Each time may be written as signed or unsigned 32-bit; the cast below wraps the
                // unsigned form, so 4294967295 and -1 store the same bytes.
                for (int i = 0; i < 4; ++i)
                    if (!toBounded(items[static_cast<std::size_t>(i)], v[i], INT32_MIN, UINT32_MAX))
                        return fail("bad device time in range");
                d.files[number] =
                    makeRangeFile(static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                                  static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3]));
                return true;
            }
            // A file.N key reads the named file now, and its bytes, not its path, go into the
            // config.
            std::string path = resolve(baseDir, value);
            std::string why;
            if (!readWholeFile(path, d.files[number], why))
                return fail("cannot read device file '" + path + "': " + why);
            return true;
        }
        if (key.starts_with("reg.")) {
            std::string_view range = key.substr(4);
            std::uint32_t first = 0;
            std::uint32_t last = 0;
            std::size_t dash = range.find('-');
            // A single number sets last to first; otherwise both ends come from either side of the
            // dash, as in "reg.40001-40010".
            bool ok = dash == std::string_view::npos ? toInt(range, first) && (last = first, true)
                                                     : toInt(range.substr(0, dash), first) &&
                                                           toInt(range.substr(dash + 1), last);
            // Both ends must lie in the same block of ten thousand: 40001-40010 passes, while
            // 39999-40001 fails because 3 differs from 4.
            if (!ok || last < first || !validRegisterNumber(first) || !validRegisterNumber(last) ||
                first / 10000 != last / 10000)
                return fail("bad register number in '" + std::string(key) + "'");
            std::uint16_t v = 0;
            if (!toBounded(value, v, 0, 65535))
                return fail("register value must be 0-65535");
            // Every register in the inclusive range gets the same value, and a later key
            // overwrites earlier ones.
            for (std::uint32_t n = first; n <= last; ++n)
                d.registers[n] = v;
            return true;
        }
        return fail("unknown key '" + std::string(key) + "' in [device]");
    }

    bool parse(std::string_view text)
    {
        enum { None, Line, Device, Faults } section = None;
        DeviceConfig *device = nullptr;
        std::istringstream in{std::string(text)};
        std::string raw;
        while (std::getline(in, raw)) {
            ++lineNo;
            std::string_view s = trim(raw);
            // Only whole lines starting with # or ; are comments; text after a value stays part of
            // the value.
            if (s.empty() || s[0] == '#' || s[0] == ';')
                continue;
            if (s[0] == '[') {
                if (s.back() != ']')
                    return fail("unclosed section header");
                std::string_view name = trim(s.substr(1, s.size() - 2));
                if (name == "line") {
                    section = Line;
                } else if (name == "faults") {
                    section = Faults;
                } else if (name.starts_with("device")) {
                    std::uint8_t address = 0;
                    // The address follows the word device, and toBounded trims it, so "[device 1]"
                    // and "[device1]" both give 1.
                    if (!toBounded(name.substr(6), address, 1, 247))
                        return fail("device section needs an address 1-247: [device 1]");
                    for (const DeviceConfig &d : config.devices)
                        if (d.address == address)
                            return fail("device " + std::to_string(address) + " given twice");
                    config.devices.emplace_back();
                    // Points at the newest device only; a later emplace_back may move the vector,
                    // but device is reset right after it.
                    device = &config.devices.back();
                    device->address = address;
                    section = Device;
                } else {
                    return fail("unknown section [" + std::string(name) + "]");
                }
                continue;
            }
            std::size_t eq = s.find('=');
            if (section == Faults) {
                // A fault line is a fault text; "kind = selectors" reads the same.
                Fault f;
                std::string faultText(s);
                if (!parseFault(faultText, f, error))
                    return fail(error);
                config.faults.push_back(faultText);
                continue;
            }
            if (eq == std::string_view::npos)
                return fail("expected key = value");
            std::string_view key = trim(s.substr(0, eq));
            std::string_view value = trim(s.substr(eq + 1));
            if (section == Line) {
                if (!lineKey(key, value))
                    return false;
            } else if (section == Device) {
                if (!deviceKey(*device, key, value))
                    return false;
            } else {
                // Reached by key lines that come before the first section header.
                return fail("key outside a section");
            }
        }
        int controllers = 0;
        // Counted after the last line, so a controller flag in any device section is seen.
        for (const DeviceConfig &d : config.devices)
            controllers += d.controller ? 1 : 0;
        // These final checks concern the whole file, so their errors carry no line number.
        lineNo = 0;
        if (controllers > 1) {
            error = "only one device can be the controller";
            return false;
        }
        if (config.devices.empty()) {
            error = "no [device N] section";
            return false;
        }
        return true;
    }
};

} // namespace

bool parseSimConfig(std::string_view text, const std::string &baseDir, SimConfig &config,
                    std::string &error)
{
    // Resets config first, so after a failure it holds only what this text supplied, never
    // leftovers from an earlier call.
    config = SimConfig{};
    Parser p{baseDir, config, error};
    return p.parse(text);
}

bool loadSimConfig(const std::string &path, SimConfig &config, std::string &error)
{
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!readWholeFile(path, bytes, why)) {
        error = "cannot open configuration '" + path + "': " + why;
        return false;
    }
    // Relative paths inside the file resolve against its own folder; for a bare "line.ini" that
    // folder is empty, and they stay relative to the working directory.
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (!parseSimConfig(std::string(bytes.begin(), bytes.end()), dir, config, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::vector<std::uint8_t> makeRangeFile(std::int32_t logStart, std::int32_t logEnd,
                                        std::int32_t readFrom, std::int32_t readTo)
{
    // Always 18 bytes: the two fixed leading bytes, then each of the four times as four
    // little-endian bytes, so 258 becomes 02 01 00 00 and -1 becomes FF FF FF FF.
    std::vector<std::uint8_t> bytes = {10, 0};
    for (std::int32_t v : {logStart, logEnd, readFrom, readTo}) {
        auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    return bytes;
}

} // namespace telvane::sim
