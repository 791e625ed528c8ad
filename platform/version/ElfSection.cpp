/*
 * Locates a named section in a little-endian 32- or 64-bit ELF image read through a ByteSource,
 * checking every offset, count and size against the file before reading or allocating. findSection
 * reads the identification bytes and then the header, and falls back to section 0 for extended
 * counts. It then reads the whole section table and the name table, and walks the entries in order
 * to return the first whose name matches. Both sources share the within bounds test, and
 * FileSource also retries interrupted and short reads.
 */
#include "version/ElfSection.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace telvane::version {
namespace {

// Caps both the section table and the name table at 16 MiB.
constexpr std::uint64_t kMaxTableBytes = 16u << 20;
constexpr std::uint32_t kNoBits = 8;      // SHT_NOBITS: no bytes in the file
constexpr std::uint32_t kXIndex = 0xFFFF; // SHN_XINDEX

// Builds a little-endian integer from 1 to 8 bytes: the bytes 34 12 give 0x1234.
std::uint64_t le(const unsigned char *p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Tests whether n bytes starting at offset fit inside size without computing offset + n, which
// could wrap. For example, offset 10, n 5 and size 12 fail, since 5 > 2.
bool within(std::uint64_t offset, std::uint64_t n, std::uint64_t size)
{
    return offset <= size && n <= size - offset;
}

struct Layout {
    bool wide; // 64-bit
    std::size_t shdrSize;
};

struct Section {
    std::uint32_t name;
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint32_t link;
};

// Pulls sh_name, sh_type, sh_offset, sh_size and sh_link from a raw header at their ELF positions,
// which differ between the 32- and 64-bit layouts.
Section sectionAt(const Layout &l, const unsigned char *p)
{
    if (l.wide)
        return {std::uint32_t(le(p, 4)), std::uint32_t(le(p + 4, 4)), le(p + 24, 8), le(p + 32, 8),
                std::uint32_t(le(p + 40, 4))};
    return {std::uint32_t(le(p, 4)), std::uint32_t(le(p + 4, 4)), le(p + 16, 4), le(p + 20, 4),
            std::uint32_t(le(p + 24, 4))};
}

} // namespace

bool MemorySource::read(std::uint64_t offset, void *out, std::size_t n) const
{
    if (!within(offset, n, m_size))
        return false;
    // Skipping memcpy for an empty read keeps it from being called with a null pointer.
    if (n)
        std::memcpy(out, static_cast<const unsigned char *>(m_data) + offset, n);
    return true;
}

bool FileSource::read(std::uint64_t offset, void *out, std::size_t n) const
{
    if (!within(offset, n, m_size))
        return false;
    auto *dst = static_cast<unsigned char *>(out);
    while (n > 0) {
        // pread may return fewer bytes than asked, so the loop carries on from where it stopped.
        // EINTR retries, while an error or end of file before all n bytes fails.
        ssize_t got = pread(m_fd, dst, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        dst += got;
        offset += std::uint64_t(got);
        n -= std::size_t(got);
    }
    return true;
}

SectionLookup findSection(const ByteSource &file, std::string_view name, SectionPlace &place)
{
    unsigned char header[64];
    if (!file.read(0, header, 16) || std::memcmp(header,
                                                 "\x7F"
                                                 "ELF",
                                                 4) != 0)
        return SectionLookup::NotElf;
    if ((header[4] != 1 && header[4] != 2) || header[5] != 1)
        return SectionLookup::NotElf; // only little-endian 32/64-bit
    Layout l{header[4] == 2, header[4] == 2 ? 64u : 40u};
    std::size_t headerSize = l.wide ? 64 : 52;
    if (!file.read(0, header, headerSize))
        return SectionLookup::Damaged;
    // Reads e_shoff, e_shentsize, e_shnum and e_shstrndx at their standard offsets for each class.
    std::uint64_t shoff = l.wide ? le(header + 0x28, 8) : le(header + 0x20, 4);
    std::size_t entSize = std::size_t(le(header + (l.wide ? 0x3A : 0x2E), 2));
    std::uint64_t count = le(header + (l.wide ? 0x3C : 0x30), 2);
    std::uint32_t strIndex = std::uint32_t(le(header + (l.wide ? 0x3E : 0x32), 2));
    if (shoff == 0)
        return SectionLookup::Missing;
    // An entry shorter than the layout's header would make sectionAt read past it.
    if (entSize < l.shdrSize)
        return SectionLookup::Damaged;

    // Many sections: the real count and string-table index sit in section 0.
    if (count == 0 || strIndex == kXIndex) {
        std::vector<unsigned char> first(l.shdrSize);
        if (!file.read(shoff, first.data(), first.size()))
            return SectionLookup::Damaged;
        Section zero = sectionAt(l, first.data());
        if (count == 0)
            count = zero.size;
        if (strIndex == kXIndex)
            strIndex = zero.link;
    }
    // Dividing rather than multiplying bounds count * entSize by kMaxTableBytes without overflow;
    // with 64-byte entries, at most 262144 entries pass.
    if (count == 0 || count > kMaxTableBytes / entSize || strIndex >= count)
        return SectionLookup::Damaged;
    // Checked against the file before anything is allocated for it.
    if (!within(shoff, count * entSize, file.size()))
        return SectionLookup::Damaged;
    std::vector<unsigned char> table(std::size_t(count) * entSize);
    if (!file.read(shoff, table.data(), table.size()))
        return SectionLookup::Damaged;

    // strIndex < count was already checked, so this entry lies within the table.
    Section strings = sectionAt(l, table.data() + std::size_t(strIndex) * entSize);
    if (strings.type == kNoBits || strings.size > kMaxTableBytes ||
        !within(strings.offset, strings.size, file.size()))
        return SectionLookup::Damaged;
    std::vector<char> names(std::size_t(strings.size));
    if (!file.read(strings.offset, names.data(), names.size()))
        return SectionLookup::Damaged;

    for (std::uint64_t i = 0; i < count; ++i) {
        Section s = sectionAt(l, table.data() + std::size_t(i) * entSize);
        if (s.name >= names.size())
            continue;
        const char *start = names.data() + s.name;
        // A name must end with a NUL inside the string table; one that runs off its end is
        // skipped.
        const void *nul = std::memchr(start, 0, names.size() - s.name);
        if (!nul ||
            std::string_view(start, std::size_t(static_cast<const char *>(nul) - start)) != name)
            continue;
        // Only the first entry with the name is used. If its bytes are not in the file, the lookup
        // reports Damaged rather than trying a later entry.
        if (s.type == kNoBits || !within(s.offset, s.size, file.size()))
            return SectionLookup::Damaged;
        place = {s.offset, s.size};
        return SectionLookup::Found;
    }
    return SectionLookup::Missing;
}

} // namespace telvane::version
