#!/usr/bin/env bash
# Builds Vorel for another platform and checks it under emulation:
#   tools/cross-check.sh aarch64 [neon|portable]    64-bit ARM Linux, run by qemu-user
#   tools/cross-check.sh windows [avx2|portable]    64-bit Windows (mingw-w64), run by wine
# Installs what it needs from Debian when missing, builds in build-cross-<target>-<level>,
# runs the unit tests under the emulator, compares the bench node counts with
# a native build of the same sources, and prints a short UCI conversation.
#
# Environment: JOBS (default 4) for the builds and ctest; TESTS=0 skips the
# unit tests, TESTS=<regex> runs only the matching ones. Emulated runs are
# slow: the whole check takes minutes for Windows and far longer for ARM.
set -euo pipefail

target="${1:-}"
cd "$(dirname "$0")/.."
jobs="${JOBS:-4}"
tests="${TESTS:-1}"

case "$target" in
aarch64)
    level="${2:-neon}"
    toolchain=cmake/aarch64-linux-gnu.cmake
    packages=(g++-aarch64-linux-gnu qemu-user)
    tools=(aarch64-linux-gnu-g++ qemu-aarch64)
    run=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
    binary=vorel
    ;;
windows)
    level="${2:-avx2}"
    toolchain=cmake/x86_64-w64-mingw32.cmake
    packages=(g++-mingw-w64-x86-64-posix wine wine64)
    tools=(x86_64-w64-mingw32-g++-posix wine)
    run=(wine)
    binary=vorel.exe
    export WINEDEBUG=-all
    ;;
*)
    echo "usage: $0 aarch64 [neon|portable] | windows [avx2|portable]" >&2
    exit 2
    ;;
esac

missing=()
for t in "${tools[@]}" cmake g++; do command -v "$t" >/dev/null || missing+=("$t"); done
if [ ${#missing[@]} -gt 0 ] || [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
    echo "== installing ${packages[*]} (missing: ${missing[*]:-googletest sources})"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${packages[@]}" cmake g++ make googletest
fi

build="build-cross-$target-$level"
echo "== $target ($level) build in $build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVOREL_ARCH="$level" -DCMAKE_BUILD_TYPE=Release
nice -n 10 cmake --build "$build" -j "$jobs"

reference=build-cross-reference
echo "== native reference build in $reference"
cmake -S . -B "$reference" -DCMAKE_BUILD_TYPE=Release -DVOREL_TESTS=OFF >/dev/null
nice -n 10 cmake --build "$reference" -j "$jobs" --target vorel >/dev/null

status=0
if [ "$tests" != 0 ]; then
    echo "== unit tests under ${run[0]}"
    filter=()
    [ "$tests" != 1 ] && filter=(-R "$tests")
    nice -n 10 ctest --test-dir "$build" -j "$jobs" --output-on-failure "${filter[@]}" || status=1
fi

# Benches run in an empty folder so that the embedded network is the one used.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
engine="$PWD/$build/$binary"
native="$PWD/$reference/vorel"
nodes() { (cd "$scratch" && "$@" 2>&1 | sed -n 's/^Nodes searched *: *//p' | tr -d '\r'); }

echo "== bench node counts ($target $level against native)"
for args in "" "16 1 11 default depth NNUE" "16 1 13 default depth classical"; do
    # shellcheck disable=SC2086
    want="$(nodes "$native" bench $args)"
    # shellcheck disable=SC2086
    got="$(nodes nice -n 10 "${run[@]}" "$engine" bench $args)"
    verdict=same
    if [ -z "$got" ] || [ "$got" != "$want" ]; then
        verdict=DIFFERENT
        status=1
    fi
    printf '  bench %-34s native %-10s %s %-10s %s\n' "${args:-(default)}" "$want" "$target" "$got" "$verdict"
done

echo "== UCI conversation"
coproc ENGINE { cd "$scratch" && exec nice -n 10 "${run[@]}" "$engine" 2>&1; }
printf 'uci\nisready\nposition startpos moves e2e4\ngo depth 12\n' >&"${ENGINE[1]}"
transcript=""
while IFS= read -r -t 600 line <&"${ENGINE[0]}"; do
    line="${line%$'\r'}"
    transcript+="$line"$'\n'
    [[ $line == bestmove* ]] && break
done
echo quit >&"${ENGINE[1]}"
wait "$ENGINE_PID" || true
echo -n "$transcript" | grep -E '^(id |uciok|readyok|info depth (1|12) seldepth|bestmove )' | sed 's/^/  /'
for expect in '^uciok$' '^readyok$' '^info depth 12 seldepth' '^bestmove '; do
    if ! echo "$transcript" | grep -qE "$expect"; then
        echo "  missing: $expect"
        status=1
    fi
done

[ "$status" = 0 ] && echo "== $target ($level): all checks passed" || echo "== $target ($level): FAILED"
exit "$status"
