// Arbitrary text through the S-record reader, from memory.
#include <cstdint>

#include "FlashImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static CFlashImage image;
    image.LoadSRecordText(data, size);
    BYTE page[256];
    for (unsigned i = 0; i < CFlashImage::pageCount; i += 97)
        image.GetPage(page, i);
    return 0;
}
