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
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Only whole pages of the buffer; a failure leaves them to come by faults.
    const std::size_t head = (page - reinterpret_cast<std::uintptr_t>(p) % page) % page;
    if (bytes <= head)
        return;
    const std::size_t length = (bytes - head) / page * page;
    if (length == 0)
        return;
    char *first = static_cast<char *>(p) + head;
    if (length >= (2u << 20))
        ::madvise(first, length, MADV_HUGEPAGE);
    ::madvise(first, length, MADV_POPULATE_WRITE);
}
