# WebAssembly build with Debian's emscripten, for the page under web/:
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-emscripten.cmake
# VOREL_ARCH=wasm (the default here) uses the 128-bit SIMD vocabulary,
# VOREL_ARCH=portable the scalar one. VOREL_WASM_THREADS=ON (the default)
# makes the engine for pages with shared memory (cross-origin isolated);
# OFF makes the one-thread engine for any page. Tests and the bench run under
# node (CMAKE_CROSSCOMPILING_EMULATOR).
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Debian's emcc runs its JavaScript tools with node and finds their modules
# (acorn) among Debian's node packages.
set(_vorelNodePath NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_COMPILER_LAUNCHER env ${_vorelNodePath})
set(CMAKE_CXX_LINKER_LAUNCHER env ${_vorelNodePath})
set(CMAKE_C_COMPILER_LAUNCHER env ${_vorelNodePath})
set(CMAKE_C_LINKER_LAUNCHER env ${_vorelNodePath})
set(ENV{NODE_PATH} /usr/share/nodejs)

# Emscripten's loader reads its .wasm with fetch where fetch exists, which
# node 18 and later have but cannot use for a file path.
set(CMAKE_CROSSCOMPILING_EMULATOR node --no-experimental-fetch)
