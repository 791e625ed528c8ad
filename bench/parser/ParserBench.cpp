// Parsing a 16 MB device data log of 8 channels and exporting it to CSV and XML, in MB/s of
// log, against a plain read of the same file in the same run (counter x_plain_read: how many
// times longer than the plain read), and the peak memory the run adds, over the log's size
// (counter x_log_size).
//
// The program writes the log into a folder of its own, with its own registry store, and
// removes it at the end.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Crc16.h"
#include "LogFileParser.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLogBytes = 16u << 20;
constexpr unsigned kChannels = 8;

std::string g_dir;
std::string g_log;
double g_plainReadSeconds = 0;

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

// The resident set's high-water mark in bytes; resetPeak starts it again from now.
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

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::vector<char> plainRead()
{
    std::vector<char> bytes(fs::file_size(g_log));
    std::FILE *f = std::fopen(g_log.c_str(), "rb");
    std::size_t got = f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    if (f)
        std::fclose(f);
    bytes.resize(got);
    return bytes;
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
    // The baseline: the best of a few plain reads.
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plainRead());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (i == 0 || s < g_plainReadSeconds)
            g_plainReadSeconds = s;
    }
    return true;
}

void finish(benchmark::State &state, double seconds)
{
    const auto bytes = static_cast<std::int64_t>(fs::file_size(g_log));
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["x_plain_read"] =
        seconds / static_cast<double>(state.iterations()) / g_plainReadSeconds;
}

template <class Body> void timed(benchmark::State &state, Body body)
{
    double seconds = 0;
    std::int64_t added = 0;
    for (auto _ : state) {
        const std::int64_t before = statusBytes("VmRSS");
        resetPeak();
        auto start = std::chrono::steady_clock::now();
        body();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        added = std::max(added, statusBytes("VmHWM") - before);
    }
    finish(state, seconds);
    state.counters["x_log_size"] =
        static_cast<double>(added) / static_cast<double>(fs::file_size(g_log));
}

void BM_PlainRead(benchmark::State &state)
{
    timed(state, [] { benchmark::DoNotOptimize(plainRead()); });
}

void BM_Parse(benchmark::State &state)
{
    timed(state, [&state] {
        CLogFileParser parser;
        if (FAILED(parser.OpenFile(g_log)) || parser.ParseFile() != S_OK)
            state.SkipWithError("parse failed");
    });
}

void parseAndExport(benchmark::State &state, HRESULT (CLogFileParser::*Save)(const std::string &),
                    const char *name)
{
    const std::string out = g_dir + "/" + name;
    timed(state, [&] {
        CLogFileParser parser;
        if (FAILED(parser.OpenFile(g_log)) || parser.ParseFile() != S_OK ||
            (parser.*Save)(out) != S_OK)
            state.SkipWithError("parse or export failed");
    });
}

void BM_ParseAndExportCsv(benchmark::State &state)
{
    parseAndExport(state, &CLogFileParser::SaveToCSVFormat, "bench.csv");
}

void BM_ParseAndExportXml(benchmark::State &state)
{
    parseAndExport(state, &CLogFileParser::SaveToXmlFormat, "bench.xml");
}

} // namespace

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ParseAndExportCsv)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ParseAndExportXml)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    // Large blocks are mapped and given back when freed, so each run's peak starts from the
    // same resident size (a fixed threshold also stops malloc from raising it).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    if (!setUp()) {
        std::fprintf(stderr, "cannot set up the benchmark folder\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
