// Search values that a tuning build reads at run time.
//
// In the release build TUNABLE(type, Name, value) is a plain constexpr, so the
// search compiles to the same code as with a literal. Configured with
// -DVOREL_TUNE=ON it is a variable instead, and each one is a "spin" option of
// the same name in the "uci" answer, changed by "setoption" like any other:
// that lets a tuner play games between differently set engines. Integers are
// given as they are; a double is given in ten-thousandths (ReductionScale
// 21.3 is 213000). The accepted range is a quarter to four times the default
// (plus 4 either way for small numbers), which keeps divisors from zero.
#pragma once

#include <string>

#ifdef VOREL_TUNE

namespace Search::Tune {

struct Entry {
    Entry(const char* name, int& value);
    Entry(const char* name, double& value);
};

// The option lines of the tunable values, each after an end of line as in the
// main table, in the order they are declared.
std::string option_lines();
// Applies "setoption" to a tunable value; false when there is none of that
// name. A value out of range or of the wrong form is ignored.
bool set(const std::string& name, const std::string& value);

} // namespace Search::Tune

#define TUNABLE(type, name, value)                                                                           \
    inline type name = value;                                                                                \
    inline const ::Search::Tune::Entry name##TuneEntry { #name, name }

#else

namespace Search::Tune {

inline std::string option_lines() { return {}; }
inline bool set(const std::string&, const std::string&) { return false; }

} // namespace Search::Tune

#define TUNABLE(type, name, value) constexpr type name = value

#endif
