// Any words as a raw vector, then both exports of what it holds.

#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzScratch.h"
#include "LogFileParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string &dir = fuzzScratch();
    if (size < 2)
        return 0;
    // The first word is the count the caller claims; the rest is the vector.
    USHORT claimed = static_cast<USHORT>(data[0] | (data[1] << 8));
    std::vector<USHORT> words((size - 2) / 2);
    if (!words.empty())
        std::memcpy(words.data(), data + 2, words.size() * 2);
    CLogFileParser parser;
    if (FAILED(parser.PutRawBinaryData(words.empty() ? nullptr : words.data(), claimed,
                                       static_cast<ULONG>(words.size()))))
        return 0;
    parser.SaveToCSVFormat(dir + "/out.csv");
    parser.SaveToXmlFormat(dir + "/out.xml");
    std::vector<USHORT> again;
    parser.GetRawBinaryData(again);
    return 0;
}
