// Aligned memory for the large tables and the cache hint that goes with them.
#pragma once

#include <cstddef>

// Platform aligned allocation; null on failure, never an exception.
void* std_aligned_alloc(size_t alignment, size_t size);
void std_aligned_free(void* ptr);
// Page-aligned block rounded up to whole pages, for the hash table and the
// network weights; from 2 MB up aligned to 2 MB and offered huge pages where
// the system has them.
void* aligned_large_pages_alloc(size_t size);
void aligned_large_pages_free(void* mem);

// Kept in every cache level: the table entry is read right after.
inline void prefetch(const void* addr) { __builtin_prefetch(addr, 0, 3); }
