// Picks the widest vector vocabulary this build was compiled for. The others
// that the build allows stay available so tests can compare them.
#pragma once

#include "eval/nnue/simd_scalar.h"
#include "eval/nnue/simd_sse.h"
#include "eval/nnue/simd_avx2.h"

namespace Eval::NNUE::Simd {

#if defined(USE_AVX2)
using Native = Avx2;
#elif defined(USE_SSSE3)
using Native = Sse;
#else
using Native = Scalar;
#endif

}  // namespace Eval::NNUE::Simd
