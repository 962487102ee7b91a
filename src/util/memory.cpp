#include "util/memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstdlib>

void* std_aligned_alloc(size_t alignment, size_t size) {
    void* mem = nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    return posix_memalign(&mem, alignment, size ? size : 1) == 0 ? mem : nullptr;
}

void std_aligned_free(void* ptr) { std::free(ptr); }

void* aligned_large_pages_alloc(size_t size) {
    // Blocks of a few megabytes and more are read at random (hash table,
    // network weights): on 2 MB pages they need 512 times fewer TLB entries.
    // Smaller ones keep ordinary pages.
    constexpr size_t PageSize = 4096, HugePageSize = size_t(2) << 20;
    const size_t alignment = size >= HugePageSize ? HugePageSize : PageSize;
    if (size > SIZE_MAX - alignment) return nullptr;
    size = ((size + alignment - 1) / alignment) * alignment;
    void* mem = std_aligned_alloc(alignment, size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (mem && alignment == HugePageSize) madvise(mem, size, MADV_HUGEPAGE);  // only a hint
#endif
    return mem;
}

void aligned_large_pages_free(void* mem) { std_aligned_free(mem); }
