// The process-wide search objects, kept apart from the code that uses them so
// that each part can be linked and tested on its own.
#include "search/reporter.h"
#include "search/search.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"

namespace Search {
Settings settings;

namespace {
Reporter silent;
Reporter* current = &silent;
}  // namespace

void set_reporter(Reporter* reporter) { current = reporter ? reporter : &silent; }
Reporter& reporter() { return *current; }
}  // namespace Search

ThreadPool Threads;
TranspositionTable TT;
TimeManagement Time;
