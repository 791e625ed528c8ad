#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "PrefaultedAllocator.h"

namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// A fresh anonymous mapping of `pages` pages: none resident until something asks for them.
struct Mapping {
    explicit Mapping(std::size_t pages)
        : size(pages * kPage),
          base(static_cast<std::uint8_t *>(
              mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~Mapping()
    {
        if (base != MAP_FAILED)
            munmap(base, size);
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;

    // How many of the pages [from, to) are resident.
    std::size_t resident(std::size_t from, std::size_t to) const
    {
        std::vector<unsigned char> pages(size / kPage);
        if (mincore(base, size, pages.data()) != 0)
            return 0;
        std::size_t n = 0;
        for (std::size_t i = from; i < to; ++i)
            n += pages[i] & 1u;
        return n;
    }

    std::size_t size;
    std::uint8_t *base;
};

bool kernelPopulates()
{
    Mapping probe(1);
    return probe.base != MAP_FAILED &&
           madvise(probe.base, kPage, 23 /* MADV_POPULATE_WRITE */) == 0;
}

TEST(PrefaultedAllocator, TheBuffersWholePagesComeResidentWithTheirBytesKept)
{
    constexpr std::size_t kPages = 1024;
    Mapping m(kPages);
    ASSERT_NE(m.base, MAP_FAILED);
    // From 100 bytes into page 0 to 100 bytes into page kPages - 2: whole pages 1 to
    // kPages - 3. Bytes written before stay as they are.
    std::uint8_t *buffer = m.base + 100;
    for (std::size_t i = 0; i < 64; ++i)
        buffer[i] = static_cast<std::uint8_t>(i + 1);
    PrefaultPages(buffer, (kPages - 2) * kPage);
    for (std::size_t i = 0; i < 64; ++i)
        ASSERT_EQ(buffer[i], i + 1) << "byte " << i;
    if (!kernelPopulates())
        GTEST_SKIP() << "this kernel cannot populate pages ahead";
    EXPECT_EQ(m.resident(1, kPages - 2), kPages - 3);
    // Neither the buffer's last, partial page nor any past its end.
    EXPECT_EQ(m.resident(kPages - 2, kPages), 0u);
}

TEST(PrefaultedAllocator, VectorsHoldWhatTheyAreGiven)
{
    PrefaultedVector<std::uint32_t> v(1u << 20);
    for (auto x : v)
        ASSERT_EQ(x, 0u);
    std::iota(v.begin(), v.end(), 7u);
    v.resize(3u << 20, 5u);
    EXPECT_EQ(v[0], 7u);
    EXPECT_EQ(v[(1u << 20) - 1], 7u + (1u << 20) - 1);
    EXPECT_EQ(v.back(), 5u);
}

} // namespace
