// Any text through the simulator's INI reader, and the faults it names through their parser.
#include "Faults.h"
#include "SimConfig.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    // Device files are read from the paths given; keep away from the endless and huge ones.
    for (std::string_view bad : {"/dev", "/proc", "/sys"})
        if (text.find(bad) != std::string_view::npos)
            return 0;
    telvane::sim::SimConfig config;
    std::string error;
    if (telvane::sim::parseSimConfig(std::string(text), "/nonexistent", config, error))
        for (const std::string &f : config.faults) {
            telvane::sim::Fault fault;
            telvane::sim::parseFault(f, fault, error);
        }
    return 0;
}
