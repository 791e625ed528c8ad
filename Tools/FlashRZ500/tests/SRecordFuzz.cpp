// Feeds arbitrary text to the S-record reader through a file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Tools/FlashRZ500/FlashImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string path =
        "/tmp/telvane-srecord-fuzz-" + std::to_string(getpid()) + ".mot";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    static CFlashImage image;
    image.LoadSRecordFile(path.c_str());
    BYTE page[256];
    for (unsigned i = 0; i < CFlashImage::pageCount; i += 97)
        image.GetPage(page, i);
    return 0;
}
