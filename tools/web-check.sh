#!/usr/bin/env bash
# Builds Vorel for the browser and checks it in a real one:
#   tools/web-check.sh
# Installs Debian's emscripten and chromium when missing and the page's npm
# packages (web/package-lock.json; no browser is downloaded), builds the
# threaded WebAssembly engine (build-wasm), the one-thread one
# (build-wasm-st) and a native reference (build-web-reference), runs the
# WebAssembly unit tests under node (the board, the SIMD vocabulary and the
# network against the scalar reference), and runs the browser test
# (web/test/browser.test.mjs): headless chromium loads the page from a
# server on 127.0.0.1, plays, analyses, and benches in the page with
# exactly the native node count.
#
# Environment: JOBS (default 3) for the builds; VOREL_NATIVE=<engine> compares
# with that native build instead of building one; SCREENSHOT=<file.png> saves
# a picture of the page; MEASURE=1 adds benches with 1 and 3 threads.
set -euo pipefail

cd "$(dirname "$0")/.."
jobs="${JOBS:-3}"

missing=()
for t in emcc chromium node npm cmake g++; do command -v "$t" >/dev/null || missing+=("$t"); done
# Debian's emcc runs its JavaScript optimizer with Debian's acorn module.
[ -d /usr/share/nodejs/acorn ] || missing+=(node-acorn)
if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing emscripten, chromium (missing: ${missing[*]})"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends emscripten node-acorn chromium cmake g++ make googletest
    command -v npm >/dev/null || apt-get install -y --no-install-recommends npm
fi

echo "== page packages (web/node_modules)"
(cd web && npm ci --no-audit --no-fund)

echo "== WebAssembly builds"
cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-emscripten.cmake >/dev/null
nice -n 10 cmake --build build-wasm -j "$jobs"
cmake -S . -B build-wasm-st -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-emscripten.cmake -DVOREL_WASM_THREADS=OFF \
    -DVOREL_TESTS=OFF >/dev/null
nice -n 10 cmake --build build-wasm-st -j "$jobs" --target vorel

native="${VOREL_NATIVE:-}"
if [ -z "$native" ]; then
    echo "== native reference build in build-web-reference"
    cmake -S . -B build-web-reference -DCMAKE_BUILD_TYPE=Release -DVOREL_TESTS=OFF >/dev/null
    nice -n 10 cmake --build build-web-reference -j "$jobs" --target vorel >/dev/null
    native="$PWD/build-web-reference/vorel"
fi

echo "== WebAssembly unit tests under node"
ctest --test-dir build-wasm -j "$jobs" --output-on-failure

echo "== the page in headless chromium"
cd web
VOREL_NATIVE="$native" VOREL_SCREENSHOT="${SCREENSHOT:-}" VOREL_MEASURE="${MEASURE:-0}" \
    node --test test/
