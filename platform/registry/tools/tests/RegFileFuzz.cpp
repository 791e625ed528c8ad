// Arbitrary text through the registry file reader; whatever it takes must come back the same
// when written out and read again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "registry/tools/RegFile.h"

namespace {

bool sameValues(const std::vector<telvane::reg::FileValue> &a,
                const std::vector<telvane::reg::FileValue> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace telvane::reg;
    std::vector<FileKey> keys;
    std::string error;
    if (!parseRegFile(std::string_view(reinterpret_cast<const char *>(data), size), keys, error))
        return 0;
    for (const FileKey &key : keys) {
        if (key.remove)
            continue;
        std::vector<FileValue> kept;
        for (const FileValue &v : key.values)
            if (!v.remove)
                kept.push_back(v);
        std::string text(kRegFileHeader);
        text.append("\r\n\r\n");
        if (!formatSection(key.path, kept, text, error))
            __builtin_trap(); // a name the reader took but the writer refuses
        std::vector<FileKey> again;
        if (!parseRegFile(text, again, error) || again.size() != 1 || again[0].path != key.path ||
            again[0].remove || !sameValues(again[0].values, kept))
            __builtin_trap();
    }
    return 0;
}
