#include "PrefaultedAllocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

// Smaller buffers fault in a few pages, or lie in pages the heap already has.
constexpr std::size_t kPrefaultFrom = 256 * 1024;

} // namespace

void PrefaultPages(void *p, std::size_t bytes) noexcept
{
    if (bytes < kPrefaultFrom)
        return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    // Only whole pages of the buffer; a failure leaves them to come by faults.
    if (last <= first)
        return;
    if (last - first >= (2u << 20))
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
    ::madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
}
