#!/usr/bin/env bash
# Builds Sonorift and the benchmark, generates the test files (about 2 GiB,
# removed afterwards) and prints each figure as a ratio against its
# reference, measured side by side in this run, and scans the real packages
# of ../shared/real-packages where there are. Usage: bench/run.sh [RUNS]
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
