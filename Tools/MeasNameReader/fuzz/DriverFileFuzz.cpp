// Driver file images of any shape through the reader's parse, with a small text table held
// in memory: no file is read or written.

#include <cstdint>
#include <string>
#include <vector>

#include "MeasNameReaderWorker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::vector<std::string> textTable = {"Zero", "One", "Two"};
    CMeasNameReaderWorker worker;
    worker.LoadImage(std::vector<BYTE>(data, data + size));
    try {
        worker.ParseDriverFile(&textTable);
    } catch (const std::exception &) {
        // A missing text row: Import reports it as a failed import.
    }
    ULONG count = 0;
    worker.GetMeasurementCount(&count);
    std::string name;
    // The parse has made every name already; reading a few back covers the getter.
    for (ULONG i = 0; i < count && i < 16; ++i)
        worker.GetMeasurementName(i, &name);
    worker.GetMeasurementName(count, &name);
    return 0;
}
