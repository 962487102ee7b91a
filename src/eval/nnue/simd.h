// Picks the widest vector vocabulary this build was compiled for. The others
// that the build allows stay available so tests can compare them.
#pragma once

#include <cstddef>
#include <type_traits>

#include "eval/nnue/simd_scalar.h"
#include "eval/nnue/simd_sse.h"
#include "eval/nnue/simd_avx2.h"
#include "eval/nnue/simd_avx512.h"
#include "eval/nnue/simd_neon.h"
#include "eval/nnue/simd_wasm.h"

namespace Eval::NNUE::Simd {

// V where a layer of Dims bytes fills whole vectors of it, else the narrower
// vocabulary V names.
template <typename V, std::size_t Dims>
using Fitting = std::conditional_t<Dims % V::Width == 0, V, typename V::Narrow>;

#if defined(USE_AVX512)
using Native = Avx512;
#elif defined(USE_AVX2)
using Native = Avx2;
#elif defined(USE_SSSE3)
using Native = Sse;
#elif defined(USE_NEON)
using Native = Neon;
#elif defined(USE_WASM_SIMD)
using Native = Wasm;
#else
using Native = Scalar;
#endif

}  // namespace Eval::NNUE::Simd
