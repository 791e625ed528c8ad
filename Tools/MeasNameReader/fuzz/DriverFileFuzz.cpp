// Driver file images of any shape through the reader's parse, with a small text table.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "MeasNameReaderWorker.h"

namespace {
// A private program-files folder (and registry store), removed at exit.
struct Scratch {
    std::string dir;
    Scratch()
    {
        dir = std::filesystem::temp_directory_path().string() + "/telvane-fuzz-XXXXXX";
        if (!mkdtemp(dir.data()))
            std::abort();
        setenv("TELVANE_REGISTRY", (dir + "/registry.db").c_str(), 1);
        setenv("TELVANE_PROGRAM_FILES", dir.c_str(), 1);
        std::filesystem::create_directories(dir + "/Varn/Common");
        std::ofstream(dir + "/Varn/Common/TextStd.csv")
            << "0,a,b,c,d,Zero\r\n1,a,b,c,d,One\r\n2,a,b,c,d,Two\r\n";
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::string &scratch()
{
    static const Scratch s;
    return s.dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    scratch();
    CMeasNameReaderWorker worker;
    worker.LoadImage(std::vector<BYTE>(data, data + size));
    try {
        worker.ParseDriverFile();
    } catch (const std::exception &) {
        // A missing text row: Import reports it as a failed import.
    }
    ULONG count = 0;
    worker.GetMeasurementCount(&count);
    std::string name;
    for (ULONG i = 0; i < count; ++i)
        worker.GetMeasurementName(i, &name);
    return 0;
}
