// Any bytes as a device data log: open, parse, and pack the result.

#include <cstdint>
#include <fstream>
#include <vector>

#include "FuzzScratch.h"
#include "LogFileParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // OpenFile takes a path, so each input is first written to a file in the run's scratch folder.
    const std::string path = fuzzScratch() + "/input.fLg";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    CLogFileParser parser;
    if (FAILED(parser.OpenFile(path)))
        return 0;
    if (parser.TickTime() == 0)
        parser.SetTickTime(size > 0 ? static_cast<USHORT>(data[size - 1] + 1) : 1);
    parser.ParseFile();
    std::vector<USHORT> words;
    // The packed result is fed into a fresh parser, with count and length both equal to the
    // vector's size, so the unpacking is run on every vector that packing gives.
    if (SUCCEEDED(parser.GetRawBinaryData(words))) {
        CLogFileParser copy;
        copy.PutRawBinaryData(words.data(), static_cast<ULONG>(words.size()),
                              static_cast<ULONG>(words.size()));
    }
    return 0;
}
