// Parsing a 16 MB device data log of 8 channels and exporting it to CSV and XML, against a
// plain read of the same file. Every round reads the file plainly right before each case, so
// that both figures of a ratio come from the same moment of a busy machine. The table gives
// MB/s of log (best and median round), how many times longer than the plain read the case
// takes, and the peak memory it adds over the log's size, each with its goal.
//
// Usage: parser_bench [--rounds=N]. The program writes the log into a folder of its own, with
// its own registry store, and removes it at the end.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Crc16.h"
#include "LogFileParser.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLogBytes = 16u << 20;
constexpr unsigned kChannels = 8;
constexpr double kMB = 1024.0 * 1024.0;

std::string g_dir;
std::string g_log;

void put16(std::vector<BYTE> &f, unsigned v)
{
    f.push_back(static_cast<BYTE>(v));
    f.push_back(static_cast<BYTE>(v >> 8));
}

// Blocks of 96 records over 8 channels, one tick apart per round: channels 1 to 3 hold 16-bit
// integers, 4 to 8 floats, as a controller logs them.
std::vector<BYTE> makeLog()
{
    std::vector<BYTE> f{7, 1, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    put16(f, 258);
    put16(f, 77);
    put16(f, 1);
    put16(f, UpdateCrc16(f.data() + 2, 12, 0, true));
    ULONG seconds = 160000000;
    std::uint32_t n = 0;
    std::vector<BYTE> body;
    while (f.size() < kLogBytes) {
        std::vector<BYTE> block{0xAA, 0xAA};
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<BYTE>(seconds >> (8 * i)));
        body.clear();
        for (int round = 0; round < 12; ++round) {
            for (unsigned c = 0; c < kChannels; ++c, ++n) {
                const unsigned rts = c == 0 ? 1 : 0;
                if (c < 3) {
                    put16(body, (0u << 14) | (c << 10) | rts);
                    put16(body, (n * 7919u) % 60000u);
                } else {
                    put16(body, (1u << 14) | (c << 10) | rts);
                    float v = static_cast<float>(n % 100000u) * 0.37f - 1234.5f;
                    BYTE raw[4];
                    std::memcpy(raw, &v, 4);
                    body.insert(body.end(), raw, raw + 4);
                }
            }
        }
        USHORT crc = UpdateCrc16(block.data(), 6, 0, true);
        crc = UpdateCrc16(body.data(), body.size(), crc, false);
        put16(block, crc);
        f.insert(f.end(), block.begin(), block.end());
        f.insert(f.end(), body.begin(), body.end());
        seconds += 12;
    }
    return f;
}

// A field of /proc/self/status in bytes.
std::int64_t statusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atoll(line.c_str() + prefix.size()) * 1024;
    return -1;
}

// Starts the resident set's high-water mark again from its present size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Measure {
    double seconds;
    std::int64_t addedBytes; // peak resident size over the size before
};

Measure measure(const std::function<bool()> &body, bool &ok)
{
    const std::int64_t before = statusBytes("VmRSS");
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    ok = body() && ok;
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {s, statusBytes("VmHWM") - before};
}

bool plainRead()
{
    std::vector<char> bytes(fs::file_size(g_log));
    std::FILE *f = std::fopen(g_log.c_str(), "rb");
    if (!f)
        return false;
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // Touch the bytes, so that the read cannot be left out.
    volatile char sink = bytes.empty() ? char(0) : bytes[got / 2];
    (void)sink;
    return got == bytes.size();
}

bool parse()
{
    CLogFileParser parser;
    return SUCCEEDED(parser.OpenFile(g_log)) && parser.ParseFile() == S_OK;
}

bool parseAndSave(HRESULT (CLogFileParser::*save)(const std::string &), const char *name)
{
    CLogFileParser parser;
    return SUCCEEDED(parser.OpenFile(g_log)) && parser.ParseFile() == S_OK &&
           (parser.*save)(g_dir + "/" + name) == S_OK;
}

// Outside the timing: a file replaced inside it would add the freeing of its pages.
void removeOutputs()
{
    std::error_code ec;
    fs::remove(g_dir + "/bench.csv", ec);
    fs::remove(g_dir + "/bench.xml", ec);
}

struct Case {
    const char *name;
    std::function<bool()> body;
    double goalMBps;   // 0: none
    double goalMemory; // peak memory over the log's size; 0: none
    std::vector<double> mbps, ratios;
    double memory = 0;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool setUp()
{
    std::string base = (fs::temp_directory_path() / "telvane-parser-bench-XXXXXX").string();
    if (!mkdtemp(base.data()))
        return false;
    g_dir = base;
    setenv("TELVANE_REGISTRY", (g_dir + "/registry.db").c_str(), 1);
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    g_log = g_dir + "/bench.fLg";
    auto log = makeLog();
    std::ofstream(g_log, std::ios::binary)
        .write(reinterpret_cast<const char *>(log.data()),
               static_cast<std::streamsize>(log.size()));
    return fs::file_size(g_log) == log.size();
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
    // Large blocks are mapped and given back when freed, so each case's peak starts from the
    // same resident size (a fixed threshold also stops malloc from raising it).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    if (!setUp()) {
        std::fprintf(stderr, "cannot set up the benchmark folder\n");
        return 1;
    }
    const double logBytes = static_cast<double>(fs::file_size(g_log));

    std::vector<Case> cases;
    cases.push_back({"parse", parse, 150, 3, {}, {}});
    cases.push_back({"parse + CSV",
                     [] { return parseAndSave(&CLogFileParser::SaveToCSVFormat, "bench.csv"); },
                     30,
                     3,
                     {},
                     {}});
    cases.push_back({"parse + XML",
                     [] { return parseAndSave(&CLogFileParser::SaveToXmlFormat, "bench.xml"); },
                     30,
                     3,
                     {},
                     {}});
    Case plain{"plain read", plainRead, 0, 0, {}, {}};

    bool ok = true;
    plainRead(); // the file in the page cache before anything is timed
    for (int r = 0; r < rounds; ++r) {
        for (Case &c : cases) {
            const Measure p = measure(plain.body, ok);
            const Measure m = measure(c.body, ok);
            removeOutputs();
            plain.mbps.push_back(logBytes / kMB / p.seconds);
            plain.ratios.push_back(1);
            plain.memory = std::max(plain.memory, static_cast<double>(p.addedBytes) / logBytes);
            c.mbps.push_back(logBytes / kMB / m.seconds);
            c.ratios.push_back(m.seconds / p.seconds);
            c.memory = std::max(c.memory, static_cast<double>(m.addedBytes) / logBytes);
        }
    }

    // Other work on the machine only ever adds time: the goals are judged on the best round.
    std::printf("log: %.1f MB, %u channels, %d rounds. MB/s of log in the best and the median "
                "round; x plain: median ratio to the plain read of the same round; memory: the "
                "largest peak added, over the log's size\n",
                logBytes / kMB, kChannels, rounds);
    std::printf("%-12s %9s %9s %9s %11s %8s  %s\n", "case", "best", "median", "x plain",
                "memory/log", "", "goal");
    auto row = [](const Case &c) {
        const double best = *std::max_element(c.mbps.begin(), c.mbps.end());
        const bool met = (c.goalMBps == 0 || best >= c.goalMBps) &&
                         (c.goalMemory == 0 || c.memory <= c.goalMemory);
        char goal[64] = "";
        if (c.goalMBps > 0)
            std::snprintf(goal, sizeof goal, ">= %.0f MB/s, memory <= %.0fx", c.goalMBps,
                          c.goalMemory);
        std::printf("%-12s %9.1f %9.1f %9.2f %11.2f %8s  %s\n", c.name, best, median(c.mbps),
                    median(c.ratios), c.memory, c.goalMBps > 0 ? (met ? "met" : "NOT MET") : "",
                    goal);
    };
    row(plain);
    for (const Case &c : cases)
        row(c);
    if (!ok)
        std::printf("a parse or an export failed\n");

    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return ok ? 0 : 1;
}
