#pragma once
// Room for the parser's large buffers (a log's image, a channel's points, an export's text),
// whose every page is written soon after it is had: the pages are asked of the kernel in one
// call instead of coming one fault at a time, which on a virtual machine costs many times
// more, and in huge pages where the buffer holds whole 2 MiB ranges. All the room is made
// resident, so the buffers are reserved at the size they will reach. A kernel without the
// call (before Linux 5.14) gives the pages by faults as before.

#include <cstddef>
#include <memory>
#include <vector>

// Has the pages of [p, p + bytes) made resident, for a buffer of at least a few pages.
void PrefaultPages(void *p, std::size_t bytes) noexcept;

template <class T> struct CPrefaultedAllocator {
    using value_type = T;

    CPrefaultedAllocator() = default;
    template <class U> CPrefaultedAllocator(const CPrefaultedAllocator<U> &) noexcept {}

    T *allocate(std::size_t n)
    {
        T *p = std::allocator<T>().allocate(n);
        PrefaultPages(p, n * sizeof(T));
        return p;
    }
    void deallocate(T *p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

    template <class U> bool operator==(const CPrefaultedAllocator<U> &) const noexcept
    {
        return true;
    }
};

template <class T> using PrefaultedVector = std::vector<T, CPrefaultedAllocator<T>>;
