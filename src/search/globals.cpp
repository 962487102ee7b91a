// The process-wide search objects, kept apart from the code that uses them so
// that each part can be linked and tested on its own.
#include "search/search.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"

namespace Search {
Settings settings;
}

ThreadPool Threads;
TranspositionTable TT;
TimeManagement Time;
