// TextStd.csv of any content through the text-table reader, from memory.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::vector<std::uint8_t> text(data, data + size);
    // fmemopen reads from the local copy, so the fuzzer's input buffer is never handed to stdio.
    std::FILE *file = ::fmemopen(text.data(), text.size(), "r");
    if (!file)
        return 0;
    // The image is empty, so only the text-table loading is exercised.
    CBlock block(nullptr, 0);
    block.LoadTextTable(file);
    std::fclose(file);
    std::size_t total = 0;
    for (const std::string &row : block.TextTable())
        total += row.size();
    // Rows are built from the input text, so a total longer than the input marks a fault.
    return total > size ? 1 : 0;
}
