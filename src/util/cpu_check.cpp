/*
 * Asks the processor at run time for each extension the build was compiled to use and collects the
 * names of those it lacks; with other compilers or processors nothing is tested and the result is
 * empty.
 */
#include "util/cpu_check.h"

namespace CpuCheck {

std::string missing_features() {
    std::string missing;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
#if defined(USE_POPCNT)
    if (!__builtin_cpu_supports("popcnt")) missing += " popcnt";
#endif
#if defined(USE_SSSE3)
    if (!__builtin_cpu_supports("ssse3")) missing += " ssse3";
#endif
#if defined(USE_SSE41)
    if (!__builtin_cpu_supports("sse4.1")) missing += " sse4.1";
#endif
#if defined(USE_AVX2)
    // The avx2 and avx512 levels are built with BMI2, PEXT or not.
    if (!__builtin_cpu_supports("avx2")) missing += " avx2";
    if (!__builtin_cpu_supports("bmi2")) missing += " bmi2";
#endif
#if defined(USE_AVX512)
    if (!__builtin_cpu_supports("avx512bw")) missing += " avx512bw";
    if (!__builtin_cpu_supports("avx512vl")) missing += " avx512vl";
    if (!__builtin_cpu_supports("avx512vnni")) missing += " avx512vnni";
#endif
#endif
    // Names are added with a leading blank, so " avx2 bmi2" leaves as "avx2 bmi2"; an empty string
    // has to skip substr(1), which would throw.
    return missing.empty() ? missing : missing.substr(1);
}

} // namespace CpuCheck
