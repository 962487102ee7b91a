/*
 * Keeps a registry of search variables that can be changed at run time. Entry constructors record
 * a variable's address, default and range; option_lines() prints those records and set() writes
 * through the address. Doubles are registered as scaled integers, so one range check serves both
 * types.
 */
#include "search/tune.h"

#ifdef VOREL_TUNE

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "search/search.h"

namespace Search::Tune {

namespace {

// Doubles travel as integers in these units.
constexpr double DoubleScale = 10000.0;

struct Tunable {
    const char* name;
    // Exactly one of the two pointers is non-null, and it selects the type set() writes.
    int* intValue;
    double* doubleValue;
    long defaultValue, minValue, maxValue;
};

// A function-local static is built on first use, so entries constructed during static
// initialization of other sources find it ready.
std::vector<Tunable>& tunables() {
    static std::vector<Tunable> list;
    return list;
}

void add(const char* name, int* i, double* d, long v) {
    // A negative default reverses the bounds: -40 gives -10 and -160, hence the min and max below.
    // A default of 3 gives 0 and 12, widened to -4 and 16.
    const long a = v / 4, b = 4 * v;
    tunables().push_back({name, i, d, v, std::min(a, b) - (std::abs(v) < 16 ? 4 : 0),
                          std::max(a, b) + (std::abs(v) < 16 ? 4 : 0)});
}

} // namespace

Entry::Entry(const char* name, int& value) { add(name, &value, nullptr, value); }
Entry::Entry(const char* name, double& value) {
    add(name, nullptr, &value, std::lround(value * DoubleScale));
}

std::string option_lines() {
    std::string s;
    for (const Tunable& t : tunables())
        s += std::string("\noption name ") + t.name + " type spin default " + std::to_string(t.defaultValue) +
             " min " + std::to_string(t.minValue) + " max " + std::to_string(t.maxValue);
    return s;
}

bool set(const std::string& name, const std::string& value) {
    for (const Tunable& t : tunables()) {
        if (strcasecmp(name.c_str(), t.name) != 0) continue;
        char* end = nullptr;
        const long v = std::strtol(value.c_str(), &end, 10);
        // strtol accepts an empty string without leaving a trailing character, so that needs its
        // own test. The result is still true because the name matched.
        if (value.empty() || *end || v < t.minValue || v > t.maxValue) return true;
        if (t.intValue)
            *t.intValue = int(v);
        else
            *t.doubleValue = double(v) / DoubleScale;
        Search::init(); // the reductions table is built from two of them
        return true;
    }
    return false;
}

} // namespace Search::Tune

#endif
