#pragma once
// The version block as it lies in a binary's ".telvane_version" section. The encoder is
// constexpr so the sources telvane_version_info generates hold nothing but data.
//
// Layout, little-endian, every part starting on a 4-byte boundary:
//   0   "TVVI"
//   4   DWORD  size of the whole block
//   8   WORD   format (1), WORD translation count T
//   12  WORD   string-table count C (one per translation when generated), WORD 0
//   16  VS_FIXEDFILEINFO (52 bytes)
//   68  T DWORDs: language (low word) | code page (high word)
//   C string tables: DWORD table size, DWORD translation, WORD string count, WORD 0,
//       then per string: WORD name size, WORD value size (both with the NUL), the name,
//       the value, padding to 4.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "com/Types.h"

namespace telvane::version {

inline constexpr char kSectionName[] = ".telvane_version";
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kFixedSize = 52;
inline constexpr std::size_t kFixedOffset = kHeaderSize;
inline constexpr std::size_t kTranslationsOffset = kHeaderSize + kFixedSize;
inline constexpr std::size_t kTableHeaderSize = 12;
inline constexpr std::size_t kMaxBlockSize = 1 << 20;
inline constexpr WORD kFormat = 1;

struct StringEntry {
    std::string_view name;
    std::string_view value;
};

constexpr std::size_t align4(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

template <std::size_t S> constexpr std::size_t tableSize(const std::array<StringEntry, S> &strings)
{
    std::size_t n = kTableHeaderSize;
    for (const StringEntry &e : strings)
        n += align4(4 + e.name.size() + 1 + e.value.size() + 1);
    return n;
}

template <std::size_t T, std::size_t S>
constexpr std::size_t blockSize(const std::array<DWORD, T> &,
                                const std::array<StringEntry, S> &strings)
{
    return kTranslationsOffset + 4 * T + T * tableSize(strings);
}

// The fixed information in field order (VS_FIXEDFILEINFO).
constexpr std::array<DWORD, 13> fixedFileInfo(DWORD fileMS, DWORD fileLS, DWORD productMS,
                                              DWORD productLS, DWORD flags, DWORD fileType)
{
    return {0xFEEF04BD, 0x00010000, fileMS,   fileLS, productMS, productLS, 0x3F,
            flags,      0x00040004, fileType, 0,      0,         0};
}

// One string table per translation, each holding every string.
template <std::size_t N, std::size_t T, std::size_t S>
constexpr std::array<unsigned char, N> encodeBlock(const std::array<DWORD, 13> &fixed,
                                                   const std::array<DWORD, T> &translations,
                                                   const std::array<StringEntry, S> &strings)
{
    static_assert(T <= 0xFFFF && S <= 0xFFFF);
    std::array<unsigned char, N> out{};
    std::size_t at = 0;
    auto u8 = [&](unsigned v) { out[at++] = static_cast<unsigned char>(v & 0xFF); };
    auto u16 = [&](unsigned v) {
        u8(v);
        u8(v >> 8);
    };
    auto u32 = [&](DWORD v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto text = [&](std::string_view s) {
        for (char c : s)
            u8(static_cast<unsigned char>(c));
        u8(0);
    };
    for (char c : std::string_view("TVVI"))
        u8(static_cast<unsigned char>(c));
    u32(DWORD(N));
    u16(kFormat);
    u16(unsigned(T));
    u16(unsigned(T));
    u16(0);
    for (DWORD v : fixed)
        u32(v);
    for (DWORD v : translations)
        u32(v);
    for (DWORD translation : translations) {
        u32(DWORD(tableSize(strings)));
        u32(translation);
        u16(unsigned(S));
        u16(0);
        for (const StringEntry &e : strings) {
            u16(unsigned(e.name.size() + 1));
            u16(unsigned(e.value.size() + 1));
            text(e.name);
            text(e.value);
            while (at % 4) // NOLINT(bugprone-infinite-loop): u8 moves at on
                u8(0);
        }
    }
    return out;
}

// The size of the well-formed block at data (at most `size` bytes are read), or 0.
std::size_t validateBlock(const BYTE *data, std::size_t size);
// A query on a block that validateBlock accepted; false when the item is not there.
bool queryBlock(const BYTE *block, std::size_t size, const char *subBlock, const BYTE **item,
                UINT *len);

} // namespace telvane::version

// Puts the generated block where the reader looks, and keeps it through --gc-sections.
#if defined(__has_attribute)
#if __has_attribute(retain)
#define TELVANE_VERSION_RETAIN __attribute__((retain))
#endif
#endif
#ifndef TELVANE_VERSION_RETAIN
#define TELVANE_VERSION_RETAIN
#endif
#define TELVANE_VERSION_SECTION                                                                    \
    __attribute__((used, section(".telvane_version"), aligned(4))) TELVANE_VERSION_RETAIN
