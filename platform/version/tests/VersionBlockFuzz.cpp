// Feeds arbitrary bytes to the ELF section finder and to the block reader.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "version/ElfSection.h"
#include "version/VersionBlock.h"

namespace {

void queryAll(const BYTE *block, std::size_t size)
{
    const char *queries[] = {"\\", "\\VarFileInfo\\Translation",
                             "\\StringFileInfo\\040904B0\\FileVersion",
                             "\\StringFileInfo\\040904b0\\CompanyName", "\\StringFileInfo\\x\\y"};
    for (const char *q : queries) {
        const BYTE *item = nullptr;
        UINT len = 0;
        if (telvane::version::queryBlock(block, size, q, &item, &len)) {
            // Touch every byte handed out: the sanitizer checks they are inside the block.
            volatile BYTE sink = 0;
            for (UINT i = 0; i < len; ++i)
                sink = sink ^ item[i];
        }
    }
}

void readBlock(const BYTE *data, std::size_t size)
{
    // A copy of exactly the bytes given, so any read past them is caught.
    std::vector<BYTE> copy(data, data + size);
    std::size_t total = telvane::version::validateBlock(copy.data(), copy.size());
    if (total)
        queryAll(copy.data(), total);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace telvane::version;
    readBlock(data, size);
    MemorySource file(data, size);
    SectionPlace place;
    if (findSection(file, kSectionName, place) == SectionLookup::Found) {
        std::vector<BYTE> block(
            std::size_t(place.size < kMaxBlockSize ? place.size : kMaxBlockSize));
        if (file.read(place.offset, block.data(), block.size()))
            readBlock(block.data(), block.size());
    }
    return 0;
}
