# Instruction-set level, picked once here and passed down as definitions.
#   VOREL_ARCH=native   (default) probe the build machine
#   VOREL_ARCH=avx512 | avx2 | sse41 | popcnt | portable   (x86-64)
#   VOREL_ARCH=neon | portable                             (AArch64)
#   VOREL_ARCH=wasm | portable                             (WebAssembly, cmake/wasm32-emscripten.cmake)
set(VOREL_ARCH "native" CACHE STRING "Instruction set level: native, avx512, avx2, sse41, popcnt, neon, wasm, portable")

# The processor the build is for, which differs from the one running CMake
# when a toolchain file cross-compiles.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _processor)
set(_arm OFF)
if(_processor MATCHES "^(aarch64|arm64)")
  set(_arm ON)
endif()
set(_wasm OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Emscripten")
  set(_wasm ON)
endif()

set(VOREL_ARCH_LEVEL ${VOREL_ARCH})
if(VOREL_ARCH STREQUAL "native" AND _wasm)
  # Every browser of the last years runs WebAssembly's 128-bit SIMD.
  set(VOREL_ARCH_LEVEL "wasm")
elseif(VOREL_ARCH STREQUAL "native" AND _arm)
  # Every AArch64 processor has NEON; the slider attacks keep the magic
  # multiplication and popcount compiles to the processor's own instruction.
  set(VOREL_ARCH_LEVEL "neon")
elseif(VOREL_ARCH STREQUAL "native")
  set(VOREL_ARCH_LEVEL "portable")
  set(_cpuinfo "")
  if(EXISTS /proc/cpuinfo)
    file(READ /proc/cpuinfo _cpuinfo)
  endif()
  if(_cpuinfo MATCHES " avx2" AND _cpuinfo MATCHES " bmi2" AND _cpuinfo MATCHES " avx512bw"
     AND _cpuinfo MATCHES " avx512vl" AND _cpuinfo MATCHES " avx512_vnni")
    set(VOREL_ARCH_LEVEL "avx512")
  elseif(_cpuinfo MATCHES " avx2" AND _cpuinfo MATCHES " bmi2")
    set(VOREL_ARCH_LEVEL "avx2")
  elseif(_cpuinfo MATCHES " sse4_1" AND _cpuinfo MATCHES " popcnt")
    set(VOREL_ARCH_LEVEL "sse41")
  elseif(_cpuinfo MATCHES " popcnt")
    set(VOREL_ARCH_LEVEL "popcnt")
  endif()
endif()

# Slider attacks index their tables with BMI2's bit extraction where the level
# has BMI2, except on processors that run it in microcode (AMD before family
# 19h), where the magic multiplication is faster. VOREL_PEXT=OFF keeps the
# multiplication everywhere.
option(VOREL_PEXT "Index slider attacks with PEXT where the level has BMI2" ON)
set(_pext ${VOREL_PEXT})
if(VOREL_ARCH STREQUAL "native" AND _cpuinfo MATCHES "AuthenticAMD"
   AND _cpuinfo MATCHES "cpu family[ \t]*: ([0-9]+)" AND CMAKE_MATCH_1 LESS 25)
  set(_pext OFF)
endif()

if(_wasm AND NOT VOREL_ARCH_LEVEL MATCHES "^(wasm|portable)$")
  message(FATAL_ERROR "VOREL_ARCH=${VOREL_ARCH_LEVEL} is no WebAssembly level; Emscripten builds take wasm or portable")
endif()
if(_arm AND NOT VOREL_ARCH_LEVEL MATCHES "^(neon|portable)$")
  message(FATAL_ERROR "VOREL_ARCH=${VOREL_ARCH_LEVEL} is an x86-64 level; AArch64 builds take neon or portable")
endif()

set(VOREL_ARCH_FLAGS)
set(VOREL_ARCH_DEFINES)
if(VOREL_ARCH_LEVEL STREQUAL "avx512")
  set(VOREL_ARCH_FLAGS -mavx512f -mavx512bw -mavx512vl -mavx512dq -mavx512vnni -mavx2 -mbmi -mbmi2 -mpopcnt
                       -msse4.1 -mssse3)
  set(VOREL_ARCH_DEFINES USE_AVX512 USE_AVX2 USE_SSE41 USE_SSSE3 USE_POPCNT VOREL_ARCH_NAME="avx512")
elseif(VOREL_ARCH_LEVEL STREQUAL "avx2")
  set(VOREL_ARCH_FLAGS -mavx2 -mbmi -mbmi2 -mpopcnt -msse4.1 -mssse3)
  set(VOREL_ARCH_DEFINES USE_AVX2 USE_SSE41 USE_SSSE3 USE_POPCNT VOREL_ARCH_NAME="avx2")
elseif(VOREL_ARCH_LEVEL STREQUAL "sse41")
  set(VOREL_ARCH_FLAGS -msse4.1 -mssse3 -mpopcnt)
  set(VOREL_ARCH_DEFINES USE_SSE41 USE_SSSE3 USE_POPCNT VOREL_ARCH_NAME="sse41")
elseif(VOREL_ARCH_LEVEL STREQUAL "popcnt")
  set(VOREL_ARCH_FLAGS -mpopcnt)
  set(VOREL_ARCH_DEFINES USE_POPCNT VOREL_ARCH_NAME="popcnt")
elseif(VOREL_ARCH_LEVEL STREQUAL "neon")
  if(NOT _arm)
    message(FATAL_ERROR "VOREL_ARCH=neon needs an AArch64 target, not '${CMAKE_SYSTEM_PROCESSOR}'")
  endif()
  set(VOREL_ARCH_DEFINES USE_NEON VOREL_ARCH_NAME="neon")
elseif(VOREL_ARCH_LEVEL STREQUAL "wasm")
  if(NOT _wasm)
    message(FATAL_ERROR "VOREL_ARCH=wasm needs the Emscripten toolchain (cmake/wasm32-emscripten.cmake)")
  endif()
  set(VOREL_ARCH_FLAGS -msimd128)
  set(VOREL_ARCH_DEFINES USE_WASM_SIMD VOREL_ARCH_NAME="wasm")
elseif(VOREL_ARCH_LEVEL STREQUAL "portable")
  set(VOREL_ARCH_DEFINES VOREL_ARCH_NAME="portable")
else()
  message(FATAL_ERROR "Unknown VOREL_ARCH '${VOREL_ARCH}'")
endif()
if(_pext AND (VOREL_ARCH_LEVEL STREQUAL "avx512" OR VOREL_ARCH_LEVEL STREQUAL "avx2"))
  list(APPEND VOREL_ARCH_DEFINES USE_PEXT)
  set(_pextNote ", slider attacks by PEXT")
endif()
message(STATUS "Vorel instruction set level: ${VOREL_ARCH_LEVEL}${_pextNote}")
