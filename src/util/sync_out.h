// One lock for standard output, so lines written by search threads and the
// command loop never interleave.
#pragma once

#include <iostream> // sync_cout writes to std::cout

// Streaming LockOutput takes the single output mutex, UnlockOutput releases it.
enum SyncCout { LockOutput, UnlockOutput };
std::ostream& operator<<(std::ostream&, SyncCout);

#define sync_cout std::cout << LockOutput
#define sync_endl std::endl << UnlockOutput
