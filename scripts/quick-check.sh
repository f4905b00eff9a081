#!/usr/bin/env bash
# The contributors' quick check: builds with g++ in build/quick and runs the
# unit and end-to-end tests natively, in parallel. The Windows, emulated,
# pinned-kernel and package runs, the other builds and the sanitizers are
# the whole test command's (scripts/test.sh). Needs what scripts/test.sh
# installs, GoogleTest at least.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/scratch-in-memory.sh
source scripts/scratch-in-memory.sh
trap remove_scratch EXIT
cmake -S . -B build/quick -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS="-Werror -g" >/dev/null
cmake --build build/quick
ctest --test-dir build/quick --output-on-failure -j"$(nproc)" \
  -E '^(windows|x86_model|kernel\.end_to_end|package)\.'
