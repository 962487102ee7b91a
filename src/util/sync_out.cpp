/*
 * Takes or releases one process-wide mutex as the markers stream past.
 */
#include "util/sync_out.h"

#include <mutex>

std::ostream& operator<<(std::ostream& os, SyncCout sc) {
    static std::mutex outputMutex;
    if (sc == LockOutput) outputMutex.lock();
    if (sc == UnlockOutput) outputMutex.unlock();
    return os;
}
