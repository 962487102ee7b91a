// What the machine or the browser running the engine allows: the search
// threads and the memory the options may ask for.
#pragma once

#include <cstddef>

namespace Host {

// The most search threads "Threads" accepts: natively 512; in WebAssembly the
// processors the browser reports where shared memory makes threads possible,
// 1 in the build without threads.
int max_threads();

// The largest "Hash" in MiB: WebAssembly's 32-bit memory holds 2 GiB in this
// build, the network and the threads' stacks included.
int max_hash_mb();

}  // namespace Host
