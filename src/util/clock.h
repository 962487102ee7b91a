// The engine's clock: milliseconds on a steady clock.
#pragma once

#include <chrono>
#include <cstdint>

using TimePoint = std::chrono::milliseconds::rep; // milliseconds, 64 bit
static_assert(sizeof(TimePoint) == sizeof(int64_t), "TimePoint should be 64 bits");

inline TimePoint now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
