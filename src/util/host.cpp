/*
 * Gives the thread and memory limits of the platform built for and, in the one-thread build,
 * pauses at intervals for the browser's events.
 */
#include "util/host.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#endif

namespace Host {

int max_threads() {
#if defined(__EMSCRIPTEN__) && defined(__EMSCRIPTEN_PTHREADS__)
    // Web workers and node both tell their processor count, each its own way.
    const int n = EM_ASM_INT({
        if (typeof navigator !== 'undefined' && navigator.hardwareConcurrency) return navigator.hardwareConcurrency;
        if (typeof require === 'function') return require('os').cpus().length;
        return 1;
    });
    // Reported counts are held to 1 to 512.
    return n < 1 ? 1 : n > 512 ? 512 : n;
#elif defined(__EMSCRIPTEN__)
    return 1;
#else
    return 512;
#endif
}

#if defined(VOREL_ONE_THREAD)
void let_events_in() {
    static double last = 0;
    if (emscripten_get_now() - last < 25) return;
    emscripten_sleep(0);
    // Read after the sleep, so time the page took does not count towards the next 25 ms.
    last = emscripten_get_now();
}
#endif

int max_hash_mb() {
#if defined(__EMSCRIPTEN__)
    return 1024;
#else
    return 33554432;
#endif
}

}  // namespace Host
