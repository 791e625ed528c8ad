#pragma once
// The files the devices of the demo line (sim/modbus/examples/demo.ini) serve, and the
// text table their driver files name. They are checked in beside demo.ini, so that the
// simulator can be started from the source tree; telvane-demo-files writes them again
// from this recipe, and a test keeps the two equal.

#include <cstdint>
#include <string>
#include <vector>

namespace telvane::sim {

struct DemoFile {
    std::string path; // relative to sim/modbus/examples
    std::vector<std::uint8_t> bytes;
    // For a data log: the device times of its first block and of its last point.
    std::int32_t logStart = 0;
    std::int32_t logEnd = 0;
};

std::vector<DemoFile> demoLineFiles();

} // namespace telvane::sim
