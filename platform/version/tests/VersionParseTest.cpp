// The ELF and block readers against hand-made files: both ELF classes, cut files and
// hostile offsets and counts.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "version/ElfSection.h"
#include "version/Version.h"
#include "version/VersionBlock.h"

using namespace telvane::version;
using namespace std::string_view_literals;

namespace {

// Two languages, 0x0409 and 0x0407, share code page 0x04B0, giving two string tables.
constexpr std::array<DWORD, 2> kTranslations = {0x04B00409, 0x04B00407};
constexpr std::array<StringEntry, 2> kStrings = {
    StringEntry{"FileVersion"sv, "3.1.4.1"sv},
    StringEntry{"ProductName"sv, "Telvane"sv},
};
// The block is built at compile time, and blockSize makes the array exactly as long as encodeBlock
// writes. File type 2 is read back below as VFT_DLL.
constexpr auto kBlock = encodeBlock<blockSize(kTranslations, kStrings)>(
    fixedFileInfo(0x00030001, 0x00040001, 0x00030001, 0, 0, 2), kTranslations, kStrings);

using Bytes = std::vector<unsigned char>;

// Writes the n low bytes of v little-endian, growing the vector when the field lies past its end.
void put(Bytes &b, size_t at, std::uint64_t v, int n)
{
    if (b.size() < at + size_t(n))
        b.resize(at + size_t(n));
    for (int i = 0; i < n; ++i)
        b[at + size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// Where the interesting fields of the hand-made file lie.
struct Image {
    Bytes bytes;
    // Selects the ELF64 field layout instead of ELF32.
    bool wide;
    size_t shoff;
    size_t shentsize;

    size_t section(size_t i) const { return shoff + i * shentsize; }
    // Offsets of a section header's fields.
    size_t nameField(size_t i) const { return section(i); }
    size_t typeField(size_t i) const { return section(i) + 4; }
    // In an ELF64 section header, sh_offset lies at 24 and sh_size at 32. In ELF32 they lie at 16
    // and 20, and the address-sized fields are 4 bytes instead of 8.
    size_t offsetField(size_t i) const { return section(i) + (wide ? 24 : 16); }
    size_t sizeField(size_t i) const { return section(i) + (wide ? 32 : 20); }
    int addrBytes() const { return wide ? 8 : 4; }
};

// Sections: null, .shstrtab, .text, .telvane_version.
Image makeElf(bool wide)
{
    // shoff is filled in once the data before the section table has been laid out.
    Image img{{}, wide, 0, wide ? 64u : 40u};
    Bytes &b = img.bytes;
    size_t headerSize = wide ? 64 : 52;
    b.assign(headerSize, 0);
    std::memcpy(b.data(),
                "\x7F"
                "ELF",
                4);
    // These are the e_ident class (2 for 64-bit, 1 for 32-bit), little-endian data, and version 1.
    b[4] = wide ? 2 : 1;
    b[5] = 1;
    b[6] = 1;
    // The explicit length keeps the embedded NULs. The names start at offsets 1, 11 and 17, which
    // are used as sh_name below.
    const std::string names("\0.shstrtab\0.text\0.telvane_version\0", 34);
    size_t namesAt = b.size();
    b.insert(b.end(), names.begin(), names.end());
    size_t textAt = b.size();
    b.insert(b.end(), {0x90, 0x90, 0x90, 0xC3});
    while (b.size() % 8)
        b.push_back(0);
    size_t blockAt = b.size();
    // The block starts on an 8-byte boundary, so the 4-byte alignment its layout relies on holds.
    b.insert(b.end(), kBlock.begin(), kBlock.end());
    while (b.size() % 8)
        b.push_back(0);
    img.shoff = b.size();
    // Four zeroed section headers follow all the data.
    b.resize(img.shoff + 4 * img.shentsize, 0);
    struct S {
        std::uint32_t name, type;
        size_t offset, size;
    } sections[] = {{0, 0, 0, 0},
                    {1, 3, namesAt, names.size()},
                    {11, 1, textAt, 4},
                    {17, 1, blockAt, kBlock.size()}};
    for (size_t i = 0; i < 4; ++i) {
        put(b, img.nameField(i), sections[i].name, 4);
        put(b, img.typeField(i), sections[i].type, 4);
        put(b, img.offsetField(i), sections[i].offset, img.addrBytes());
        put(b, img.sizeField(i), sections[i].size, img.addrBytes());
    }
    if (wide) {
        // For ELF64, these are e_shoff at 0x28, e_shentsize at 0x3A, e_shnum at 0x3C and
        // e_shstrndx at 0x3E. The ELF32 fields lie at 0x20, 0x2E, 0x30 and 0x32.
        put(b, 0x28, img.shoff, 8);
        put(b, 0x3A, 64, 2);
        put(b, 0x3C, 4, 2);
        put(b, 0x3E, 1, 2);
    } else {
        put(b, 0x20, img.shoff, 4);
        put(b, 0x2E, 40, 2);
        put(b, 0x30, 4, 2);
        put(b, 0x32, 1, 2);
    }
    return img;
}

// The block as GetFileVersionInfo would hand it out, or empty.
Bytes readBlock(const Bytes &file)
{
    MemorySource src(file.data(), file.size());
    SectionPlace place;
    if (findSection(src, kSectionName, place) != SectionLookup::Found)
        return {};
    // If the section claims more bytes than the file has, the read fails and the result is empty.
    Bytes block(size_t(place.size));
    if (!src.read(place.offset, block.data(), block.size()))
        return {};
    size_t total = validateBlock(block.data(), block.size());
    // A rejected block validates to 0, so the resize empties it.
    block.resize(total);
    return block;
}

std::string query(const Bytes &block, const char *q)
{
    void *p = nullptr;
    UINT len = 0;
    if (!VerQueryValue(block.data(), q, &p, &len))
        return "<none>";
    // The returned string includes the NUL that len counts, so expectations carry "\0".
    return std::string(static_cast<const char *>(p), len);
}

TEST(VersionParse, BothElfClassesAreRead)
{
    for (bool wide : {true, false}) {
        Bytes block = readBlock(makeElf(wide).bytes);
        ASSERT_EQ(block.size(), kBlock.size()) << wide;
        // The adjacent literals join into the ordinary 040904B0 path.
        EXPECT_EQ(query(block, "\\StringFileInfo\\04090"
                               "4B0\\ProductName"),
                  std::string("Telvane\0", 8));
        EXPECT_EQ(query(block, "\\StringFileInfo\\040704B0\\FileVersion"),
                  std::string("3.1.4.1\0", 8));
        std::string t = query(block, "\\VarFileInfo\\Translation");
        // Two translations give 8 bytes.
        ASSERT_EQ(t.size(), 8u);
        DWORD first = 0;
        std::memcpy(&first, t.data(), 4);
        EXPECT_EQ(first, 0x04B00409u);
        std::string fixed = query(block, "\\");
        ASSERT_EQ(fixed.size(), 52u);
        VS_FIXEDFILEINFO f{};
        std::memcpy(&f, fixed.data(), 52);
        EXPECT_EQ(f.dwFileVersionLS, 0x00040001u);
        EXPECT_EQ(f.dwFileType, VFT_DLL);
    }
}

TEST(VersionParse, EveryCutOfTheFileFails)
{
    for (bool wide : {true, false}) {
        Bytes full = makeElf(wide).bytes;
        // Every strict prefix, from empty to one byte short, must yield no block.
        for (size_t n = 0; n < full.size(); ++n) {
            Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(n));
            cut.shrink_to_fit();
            EXPECT_TRUE(readBlock(cut).empty()) << "cut at " << n;
        }
    }
    // And through a real file.
    Bytes full = makeElf(true).bytes;
    std::string path = telvane::test::makeTempDir("cut") + "/cut.so";
    // Cuts of 16 and 63 bytes end at e_ident and one byte short of the ELF64 header.
    for (size_t n : {size_t(0), size_t(3), size_t(16), size_t(63), full.size() - 1}) {
        telvane::test::writeFile(path, std::string(full.begin(), full.begin() + std::ptrdiff_t(n)));
        EXPECT_EQ(GetFileVersionInfoSize(path.c_str(), nullptr), 0u) << n;
    }
    telvane::test::writeFile(path, std::string(full.begin(), full.end()));
    // The size reported for the whole file is the block's own declared length.
    EXPECT_EQ(GetFileVersionInfoSize(path.c_str(), nullptr), kBlock.size());
}

TEST(VersionParse, HostileElfHeadersAreRefused)
{
    struct Case {
        const char *label;
        std::function<void(Image &)> spoil;
        SectionLookup expected;
    };
    // An offset this close to 2^64 makes offset plus size wrap.
    const std::uint64_t huge = 0xFFFFFFFFFFFFFFF0ull;
    const Case cases[] = {
        {"big-endian", [](Image &i) { i.bytes[5] = 2; }, SectionLookup::NotElf},
        {"unknown class", [](Image &i) { i.bytes[4] = 3; }, SectionLookup::NotElf},
        {"section table past the end", [](Image &i) { put(i.bytes, 0x28, i.bytes.size(), 8); },
         SectionLookup::Damaged},
        {"section table offset wraps", [&](Image &i) { put(i.bytes, 0x28, huge, 8); },
         SectionLookup::Damaged},
        {"too many sections", [](Image &i) { put(i.bytes, 0x3C, 0xFFFE, 2); },
         SectionLookup::Damaged},
        {"entry size too small", [](Image &i) { put(i.bytes, 0x3A, 10, 2); },
         SectionLookup::Damaged},
        {"name table index out of range", [](Image &i) { put(i.bytes, 0x3E, 9, 2); },
         SectionLookup::Damaged},
        {"extended count in section 0 is huge",
         [](Image &i) {
             // An e_shnum of 0 defers the section count to section 0's sh_size, and the huge count
             // placed there must be refused.
             put(i.bytes, 0x3C, 0, 2);
             put(i.bytes, i.sizeField(0), 0xFFFFFFFFull, 8);
         },
         SectionLookup::Damaged},
        {"name table past the end", [&](Image &i) { put(i.bytes, i.offsetField(1), huge, 8); },
         SectionLookup::Damaged},
        {"name table too long", [&](Image &i) { put(i.bytes, i.sizeField(1), huge, 8); },
         SectionLookup::Damaged},
        {"name offset outside the name table",
         [](Image &i) { put(i.bytes, i.nameField(3), 0x7FFFFFFF, 4); }, SectionLookup::Missing},
        {"block offset past the end", [&](Image &i) { put(i.bytes, i.offsetField(3), huge, 8); },
         SectionLookup::Damaged},
        {"block size past the end",
         [](Image &i) { put(i.bytes, i.sizeField(3), i.bytes.size(), 8); }, SectionLookup::Damaged},
        {"block without bytes in the file", [](Image &i) { put(i.bytes, i.typeField(3), 8, 4); },
         SectionLookup::Damaged},
        {"no section table", [](Image &i) { put(i.bytes, 0x28, 0, 8); }, SectionLookup::Missing},
    };
    for (const Case &c : cases) {
        // Each case spoils a fresh ELF64 image, so the damage never accumulates across cases.
        Image img = makeElf(true);
        c.spoil(img);
        MemorySource src(img.bytes.data(), img.bytes.size());
        SectionPlace place;
        EXPECT_EQ(findSection(src, kSectionName, place), c.expected) << c.label;
    }
}

TEST(VersionParse, DamagedBlocksAreRefused)
{
    // The first table follows the two translation words at offset 76, and its first string starts
    // after the 12-byte header at 88.
    const size_t firstTable = kTranslationsOffset + 8;
    const size_t firstString = firstTable + kTableHeaderSize;
    struct Case {
        const char *label;
        size_t at;
        std::uint64_t value;
        int bytes;
    };
    const Case cases[] = {
        {"magic", 0, 'X', 1},
        {"size beyond the data", 4, kBlock.size() + 4, 4},
        {"size below the header", 4, 8, 4},
        {"size not aligned", 4, kBlock.size() - 1, 4},
        {"format", 8, 2, 2},
        {"translation count past the end", 10, 0xFFFF, 2},
        {"table count past the end", 12, 3, 2},
        {"signature", kFixedOffset, 0, 4},
        {"table size past the end", firstTable, 0x10000, 4},
        {"table size below its header", firstTable, 4, 4},
        {"string count past the table", firstTable + 8, 0x100, 2},
        {"empty name", firstString, 0, 2},
        {"value past the table", firstString + 2, 0xFFFF, 2},
        {"name without NUL", firstString, 3, 2},
    };
    for (const Case &c : cases) {
        Bytes block(kBlock.begin(), kBlock.end());
        put(block, c.at, c.value, c.bytes);
        EXPECT_EQ(validateBlock(block.data(), block.size()), 0u) << c.label;
        void *p = nullptr;
        UINT len = 1;
        // VerQueryValue receives only the pointer. Cases whose size field claims more bytes than
        // the vector holds are therefore checked through validateBlock alone.
        if (c.at != 4 || c.value <= block.size()) {
            EXPECT_FALSE(VerQueryValue(block.data(), "\\", &p, &len)) << c.label;
            // len starts at 1, so this shows that a failed query resets it to 0.
            EXPECT_EQ(len, 0u);
        }
    }
    Bytes intact(kBlock.begin(), kBlock.end());
    EXPECT_EQ(validateBlock(intact.data(), intact.size()), kBlock.size());
    // One byte short of the declared size is refused, because total must fit within size.
    EXPECT_EQ(validateBlock(intact.data(), intact.size() - 1), 0u);
}

TEST(VersionParse, QueriesThatNameNothingFail)
{
    Bytes block(kBlock.begin(), kBlock.end());
    // These paths stop short, use seven digits or a non-hex digit, name a language with no table,
    // go one level too deep, or use an unknown top name.
    for (const char *q :
         {"\\VarFileInfo", "\\StringFileInfo", "\\StringFileInfo\\040904B0",
          "\\StringFileInfo\\040904B\\ProductName", "\\StringFileInfo\\04090xB0\\ProductName",
          "\\StringFileInfo\\041104B0\\ProductName",
          "\\StringFileInfo\\040904B0\\ProductName\\More", "\\Other"})
        EXPECT_EQ(query(block, q), "<none>") << q;
    // A path without the leading backslash still resolves, and case is ignored.
    EXPECT_EQ(query(block, "StringFileInfo\\040904b0\\productname"), std::string("Telvane\0", 8));
    void *p = nullptr;
    UINT len = 0;
    // A null block and a null query both fail rather than reading.
    EXPECT_FALSE(VerQueryValue(nullptr, "\\", &p, &len));
    EXPECT_FALSE(VerQueryValue(block.data(), nullptr, &p, &len));
}

} // namespace
