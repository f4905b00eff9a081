#!/usr/bin/env bash
# Builds Sonorift and the benchmark, generates the test files (about 2 GiB,
# removed afterwards) and prints each figure as a ratio against its
# reference, measured side by side in this run, and scans the real packages
# of ../shared/real-packages where there are. Where emscripten is installed,
# the page's program too, against the native tool, in node and (with
# playwright-core in tests/browser, and chromium) in chromium.
# Usage: bench/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++ coreutils bzip2
# Builds dir with the given options; its output is shown only if it fails.
build() {
  local dir=$1
  shift
  local log
  log=$(cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONORIFT_TESTS=OFF "$@" 2>&1 &&
    cmake --build "$dir" 2>&1) || { echo "$log"; echo "FAILED: building $dir"; exit 1; }
}
build build/bench -DSONORIFT_BENCH=ON
build build/bench-static -DSONORIFT_STATIC=ON
build build/bench-portable -DSONORIFT_PORTABLE_SCAN=ON
work=$(mktemp -d "$PWD/build/bench-files.XXXXXX")
trap 'rm -rf "$work"' EXIT
build/bench/bench/bench "$PWD/build/bench/Sonorift" "$PWD/build/bench-static/Sonorift" \
  "$PWD/build/bench-portable/Sonorift" "$PWD/build/bench/bench/per_offset_scan" \
  "$PWD/build/bench/bench/peak_memory" "$PWD/build/bench/bench/read_and_load" "$work" \
  "$PWD/../shared/real-packages" "${1:-9}"

if command -v emcmake >/dev/null && command -v node >/dev/null; then
  # emscripten's optimizer runs under node, and finds Debian's modules by
  # NODE_PATH where the machine's node is not Debian's.
  log=$(NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B build/bench-web -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSONORIFT_TESTS=OFF 2>&1 && NODE_PATH=/usr/share/nodejs cmake --build build/bench-web 2>&1) ||
    { echo "$log"; echo "FAILED: building build/bench-web"; exit 1; }
  node bench/page_bench.mjs --page=build/bench-web/page --tool="$PWD/build/bench/Sonorift" \
    --real-packages="$PWD/../shared/real-packages" --playwright="$PWD/tests/browser" --runs="${1:-9}"
else
  echo "SKIPPED: the page's benchmark: emscripten or node is not installed"
fi
