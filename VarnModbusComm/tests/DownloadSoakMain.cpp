// modbus_download_soak [--downloads N] [--percent P] [--seed S] [--timeout MS] [--late MS]
//                      [--late-only]
// Prints "N identical, N clean failures, N silent corruptions"; exits 1 on any silent
// corruption, 2 when the line cannot be set up or an argument is bad.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DownloadSoak.h"
#include "TestEnv.h"
#include "com/Com.h"

int main(int argc, char **argv)
{
    modbus_test::DownloadSoakOptions o;
    // Every flag except --late-only takes the next argument as its value.
    for (int i = 1; i < argc; ++i) {
        // Advances i past the value. It fails when the value is missing or empty, or has trailing
        // non-digit characters.
        auto number = [&](unsigned long &out) {
            if (i + 1 >= argc)
                return false;
            char *end = nullptr;
            out = std::strtoul(argv[++i], &end, 10);
            return *argv[i] != '\0' && *end == '\0';
        };
        unsigned long v = 0;
        const char *arg = argv[i];
        if (!std::strcmp(arg, "--late-only")) {
            o.lateOnly = true;
            continue;
        }
        // An unknown flag with no valid number after it, or a known flag missing its value, prints
        // usage and exits 2.
        if (!number(v)) {
            std::fprintf(stderr,
                         "usage: %s [--downloads N] [--percent P] [--seed S] "
                         "[--timeout MS] [--late MS] [--late-only]\n",
                         argv[0]);
            return 2;
        }
        // A --percent outside 1 to 100, a --timeout of 0, or an unknown flag with a numeric value
        // falls through to "bad argument" and exits 2.
        if (!std::strcmp(arg, "--downloads"))
            o.downloads = static_cast<unsigned>(v);
        else if (!std::strcmp(arg, "--percent") && v >= 1 && v <= 100)
            o.faultPercent = static_cast<unsigned>(v);
        else if (!std::strcmp(arg, "--seed"))
            o.seed = static_cast<std::uint32_t>(v);
        else if (!std::strcmp(arg, "--timeout") && v > 0)
            o.readTimeOutMs = static_cast<ULONG>(v);
        else if (!std::strcmp(arg, "--late"))
            o.lateMs = static_cast<std::uint32_t>(v);
        else {
            std::fprintf(stderr, "bad argument: %s %lu\n", arg, v);
            return 2;
        }
    }
    // RunDownloadSoak needs the apartment joined and the serial component registered before it
    // opens any line.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
        !telvane::test::registerBinary("libVarnSerial.so")) {
        std::fprintf(stderr, "cannot register the serial port component\n");
        return 2;
    }
    modbus_test::DownloadSoakCounts counts;
    std::string error;
    if (!modbus_test::RunDownloadSoak(o, counts, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::printf("%s\n", modbus_test::DescribeSoak(counts).c_str());
    // Clean failures still exit 0; only a silent corruption gives 1.
    return counts.silentCorruptions ? 1 : 0;
}
