// The evaluation's per-thread caches: direct-mapped tables of a fixed power
// of two slots, allocated and zeroed once and never cleared, so that a new
// key simply overwrites its slot.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>

#include "board/types.h"

template <typename Entry, size_t Slots>
class HashTable {
    static_assert((Slots & (Slots - 1)) == 0, "the slot count is a power of two");

  public:
    static constexpr size_t Size = Slots;

    // The engine throws no exceptions: a thread whose table cannot be had ends
    // the process with a message, like every other failed table allocation.
    explicit HashTable(const char* name) : entries(new (std::nothrow) Entry[Size]()) {
        if (!entries) {
            std::cerr << "Failed to allocate the " << name << " table" << std::endl;
            std::exit(EXIT_FAILURE);
        }
    }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    Entry* operator[](Key key) { return &entries[key & (Size - 1)]; }

  private:
    std::unique_ptr<Entry[]> entries;
};
