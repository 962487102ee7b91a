// The engine's clock: milliseconds on a steady clock.
#pragma once

#include <chrono>
#include <cstdint>

using TimePoint = std::chrono::milliseconds::rep; // milliseconds, 64 bit
static_assert(sizeof(TimePoint) == sizeof(int64_t), "TimePoint should be 64 bits");

#if defined(__EMSCRIPTEN__)
#include <atomic>

#include <emscripten.h>

// In WebAssembly every thread is a web worker whose steady clock counts from
// that worker's own start, so two threads' readings can disagree by a few
// milliseconds and a time taken on one can lie in the future of another.
// Milliseconds since the epoch, never below a reading any thread has had,
// are one clock for all threads.
inline TimePoint now() {
    static std::atomic<TimePoint> latest{0};
    const TimePoint t = TimePoint(EM_ASM_DOUBLE({ return performance.timeOrigin + performance.now(); }));
    TimePoint seen = latest.load(std::memory_order_relaxed);
    while (t > seen && !latest.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
    }
    return t > seen ? t : seen;
}
#else
inline TimePoint now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
#endif
