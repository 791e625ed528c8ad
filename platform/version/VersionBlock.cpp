/*
 * Checks and reads the little-endian version block laid out in the header. validateBlock walks the
 * whole block once (header, fixed-info signature, translation list and every string table) and
 * returns the length it declares, or 0. queryBlock resolves a backslash path against a block that
 * validateBlock already accepted, taking offsets and counts from the header without checking them
 * again. Both go through walkTable, which steps over the entries of one string table and stops
 * early when its callback returns true. u16 and u32 build values from single bytes, so neither
 * alignment nor host byte order matters.
 */
#include "version/VersionBlock.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace telvane::version {
namespace {

DWORD u16(const BYTE *p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8;
}
DWORD u32(const BYTE *p)
{
    // The low word comes from p and the high word from p + 2, so the bytes BD 04 EF FE give
    // 0xFEEF04BD.
    return u16(p) | u16(p + 2) << 16;
}

// Only A to Z are folded, so "VarFileInfo" matches "varfileinfo" while other bytes must be equal.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Callers pass exactly four characters, so v never exceeds 0xFFFF. For example, "0409" gives
// 0x409, and any non-hex character fails.
bool parseHex4(std::string_view s, DWORD &v)
{
    v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            return false;
        v = v << 4 | DWORD(d);
    }
    return true;
}

// Empty segments from leading, doubled or trailing backslashes are dropped, so "\\" gives no parts
// and "\\StringFileInfo\\040904B0\\X" gives three.
std::vector<std::string_view> splitPath(const char *path)
{
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        std::size_t cut = rest.find('\\');
        if (cut != 0)
            parts.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return parts;
}

// Walks one string table, calling fn(name, value, valueSize) for each entry; false when
// the table does not hold together.
template <class Fn> bool walkTable(const BYTE *block, std::size_t at, std::size_t end, Fn &&fn)
{
    DWORD count = u16(block + at + 8);
    std::size_t p = at + kTableHeaderSize;
    for (DWORD i = 0; i < count; ++i) {
        // p never passes end at this point: it starts at a header that validateBlock found to fit,
        // and the check after each step returns when p passes end. The subtraction therefore
        // cannot wrap.
        if (end - p < 4)
            return false;
        std::size_t nameSize = u16(block + p), valueSize = u16(block + p + 2);
        // Both sizes count the NUL, so zero is malformed. Ruling it out also keeps the [nameSize -
        // 1] and [valueSize - 1] indexes in range.
        if (nameSize == 0 || valueSize == 0 || end - p - 4 < nameSize + valueSize)
            return false;
        const BYTE *name = block + p + 4;
        const BYTE *value = name + nameSize;
        if (name[nameSize - 1] != 0 || value[valueSize - 1] != 0)
            return false;
        // The name is passed without its NUL. When the callback returns true, the walk stops and
        // reports success.
        if (fn(std::string_view(reinterpret_cast<const char *>(name), nameSize - 1), value,
               valueSize))
            return true;
        // Each entry starts on a 4-byte boundary, and the padding after the last entry may land
        // exactly on end.
        p = align4(p + 4 + nameSize + valueSize);
        if (p > end)
            return false;
    }
    return true;
}

} // namespace

std::size_t validateBlock(const BYTE *data, std::size_t size)
{
    // At least 68 bytes are needed to cover the header and the fixed info.
    if (!data || size < kTranslationsOffset || std::memcmp(data, "TVVI", 4) != 0)
        return 0;
    std::size_t total = u32(data + 4);
    // Returning total rather than size means any bytes after the declared block are ignored by
    // callers.
    if (total > size || total > kMaxBlockSize || total < kTranslationsOffset || total % 4)
        return 0;
    if (u16(data + 8) != kFormat || u32(data + kFixedOffset) != 0xFEEF04BD)
        return 0;
    std::size_t translations = u16(data + 10), tables = u16(data + 12);
    // Each translation takes 4 bytes, so two translations put the first table at 76. A count of at
    // most 0xFFFF cannot overflow this sum.
    std::size_t at = kTranslationsOffset + 4 * translations;
    if (at > total)
        return 0;
    for (std::size_t t = 0; t < tables; ++t) {
        if (total - at < kTableHeaderSize)
            return 0;
        std::size_t tableSize = u32(data + at);
        // The table must cover its 12-byte header, stay 4-aligned and fit in what remains of the
        // block.
        if (tableSize < kTableHeaderSize || tableSize % 4 || tableSize > total - at)
            return 0;
        // The callback never stops the walk, so every entry's sizes and NULs are checked.
        if (!walkTable(data, at, at + tableSize, [](auto &&...) { return false; }))
            return 0;
        at += tableSize;
    }
    return total;
}

bool queryBlock(const BYTE *block, std::size_t size, const char *subBlock, const BYTE **item,
                UINT *len)
{
    *item = nullptr;
    *len = 0;
    std::vector<std::string_view> parts = splitPath(subBlock);
    if (parts.empty()) {
        *item = block + kFixedOffset;
        *len = UINT(kFixedSize);
        return true;
    }
    std::size_t translations = u16(block + 10);
    if (parts.size() == 2 && sameName(parts[0], "VarFileInfo") &&
        sameName(parts[1], "Translation")) {
        if (translations == 0)
            return false;
        *item = block + kTranslationsOffset;
        *len = UINT(4 * translations);
        return true;
    }
    // Only StringFileInfo\<8 hex digits>\<name> reaches the tables; any other part count fails.
    if (parts.size() != 3 || !sameName(parts[0], "StringFileInfo") || parts[1].size() != 8)
        return false;
    DWORD language = 0, codePage = 0;
    if (!parseHex4(parts[1].substr(0, 4), language) || !parseHex4(parts[1].substr(4), codePage))
        return false;
    // "040904B0" gives language 0x0409 and code page 0x04B0, so wanted is 0x04B00409, matching the
    // stored layout.
    DWORD wanted = language | codePage << 16;
    std::size_t at = kTranslationsOffset + 4 * translations;
    std::size_t tables = u16(block + 12);
    for (std::size_t t = 0; t < tables; ++t) {
        std::size_t tableSize = u32(block + at);
        // Only the first table with the wanted translation is searched, and a missing name there
        // ends the query with false.
        if (u32(block + at + 4) == wanted) {
            bool found = false;
            walkTable(block, at, at + tableSize,
                      [&](std::string_view name, const BYTE *value, std::size_t valueSize) {
                          if (!sameName(name, parts[2]))
                              return false;
                          *item = value;
                          *len = UINT(valueSize);
                          found = true;
                          return true;
                      });
            return found;
        }
        at += tableSize;
    }
    return false;
}

} // namespace telvane::version
