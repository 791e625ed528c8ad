// telvane-demo-files DIR: writes the demo line's files under DIR (sim/modbus/examples) and
// prints each log's first and last device time, as demo.ini's range files give them.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DemoFiles.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: telvane-demo-files DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    for (const auto &file : telvane::sim::demoLineFiles()) {
        const std::filesystem::path path = dir / file.path;
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(file.bytes.data()),
                  static_cast<std::streamsize>(file.bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        if (file.logEnd != 0)
            std::printf("%s: log start %d, log end %d\n", file.path.c_str(), file.logStart,
                        file.logEnd);
    }
    return 0;
}
