// What the machine or the browser running the engine allows: the search
// threads and the memory the options may ask for.
#pragma once

#include <cstddef>

// WebAssembly without shared memory has one thread: searches run on the
// thread of the command loop, which lets the page's messages in now and then.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define VOREL_ONE_THREAD 1
#endif

namespace Host {

// The most search threads "Threads" accepts: natively 512; in WebAssembly the
// processors the browser reports where shared memory makes threads possible,
// 1 in the build without threads.
int max_threads();

// The largest "Hash" in MiB: WebAssembly's 32-bit memory holds 2 GiB in this
// build, the network and the threads' stacks included.
int max_hash_mb();

// In the one-thread build, at most every few milliseconds: hands control to
// the browser's event loop so that messages ("stop") reach the engine.
// Elsewhere nothing.
#if defined(VOREL_ONE_THREAD)
void let_events_in();
#else
inline void let_events_in() {}
#endif

}  // namespace Host
