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
echo "The quick check: the g++ build's unit and end-to-end tests, natively. It leaves to scripts/test.sh"
echo "the Windows runs, the older x86 processors, the runs pinned to each kernel, the packages, the page,"
echo "the other builds and the sanitizers; and it does not fetch the real modules, whose tests say SKIPPED."
cmake -S . -B build/quick -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS="-Werror -g" >/dev/null
cmake --build build/quick
status=0
ctest --test-dir build/quick --output-on-failure -j"$(nproc)" --output-junit "$PWD/build/quick/test-results.xml" \
  -E '^(windows|x86_model|kernel\.end_to_end|package|browser)\.' || status=$?
scripts/skipped-by-reason.py build/quick/test-results.xml
exit "$status"
