#include "util/memory.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <malloc.h>
#elif defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstdlib>

void* std_aligned_alloc(size_t alignment, size_t size) {
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
#if defined(_WIN32)
    return _aligned_malloc(size ? size : 1, alignment);
#else
    void* mem = nullptr;
    return posix_memalign(&mem, alignment, size ? size : 1) == 0 ? mem : nullptr;
#endif
}

void std_aligned_free(void* ptr) {
#if defined(_WIN32)
    _aligned_free(ptr);
#else
    std::free(ptr);
#endif
}

#if defined(_WIN32)

namespace {

// Large pages need the "Lock pages in memory" right, which an account has
// only when an administrator grants it; the process must also switch it on.
void* windows_large_pages_alloc(size_t size) {
    const size_t largePage = GetLargePageMinimum();
    if (!largePage || size < largePage) return nullptr;

    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return nullptr;
    void* mem = nullptr;
    LUID luid;
    if (LookupPrivilegeValueA(nullptr, "SeLockMemoryPrivilege", &luid)) {
        TOKEN_PRIVILEGES tp{}, previous{};
        DWORD previousLength = 0;
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Luid = luid;
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // Succeeds even when the right was not granted: GetLastError tells.
        if (AdjustTokenPrivileges(token, FALSE, &tp, sizeof(tp), &previous, &previousLength)
            && GetLastError() == ERROR_SUCCESS) {
            const size_t rounded = ((size + largePage - 1) / largePage) * largePage;
            mem = VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE);
            AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr);
        }
    }
    CloseHandle(token);
    return mem;
}

// Ordinary pages at the given alignment: a reservation with room to spare
// shows an aligned address, which is then taken alone (another thread may
// take it in between, hence the retries).
void* windows_aligned_pages_alloc(size_t size, size_t alignment) {
    if (alignment <= 65536) return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* probe = VirtualAlloc(nullptr, size + alignment, MEM_RESERVE, PAGE_NOACCESS);
        if (!probe) return nullptr;
        const uintptr_t aligned = (uintptr_t(probe) + alignment - 1) & ~uintptr_t(alignment - 1);
        VirtualFree(probe, 0, MEM_RELEASE);
        if (void* mem = VirtualAlloc(reinterpret_cast<void*>(aligned), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
            return mem;
    }
    return nullptr;
}

}  // namespace

void* aligned_large_pages_alloc(size_t size) {
    // Large pages where the account may have them, else ordinary pages,
    // rounded and aligned as elsewhere; both go back through VirtualFree.
    constexpr size_t PageSize = 4096, HugePageSize = size_t(2) << 20;
    const size_t alignment = size >= HugePageSize ? HugePageSize : PageSize;
    if (size > SIZE_MAX - 2 * alignment) return nullptr;
    size = ((size + alignment - 1) / alignment) * alignment;
    if (size == 0) size = alignment;
    if (void* mem = windows_large_pages_alloc(size)) return mem;
    return windows_aligned_pages_alloc(size, alignment);
}

void aligned_large_pages_free(void* mem) {
    if (mem) VirtualFree(mem, 0, MEM_RELEASE);
}

#else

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

#endif
