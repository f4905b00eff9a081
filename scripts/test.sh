#!/usr/bin/env bash
# Builds SonoRifter and runs every test:
#  - with g++, warnings as errors: unit and end-to-end tests (the tests a
#    scan kernel can change once more pinned to each kernel the processor
#    has, and on older x86 processors that qemu emulates), real modules
#    from Debian's game-data packages played by libopenmpt, MP3s that lame
#    encodes and Debian's taggers tag, decoded by mpg123, valgrind, the
#    .deb checked by lintian, and the same end-to-end tests against the
#    64-bit Windows build under wine64 (the 32-bit one is built too, and
#    the version resource of both is read back);
#  - with the portable scan kernel alone: the unit tests;
#  - cross-built for aarch64, i686 and s390x Linux: unit and end-to-end
#    tests under qemu's user-mode emulation (the NEON kernel on aarch64);
#  - the release archives: static programs for x86_64, aarch64 and i686
#    Linux, each run on the sample package;
#  - with clang, warnings as errors, under AddressSanitizer and
#    UndefinedBehaviorSanitizer: unit and end-to-end tests, and each fuzzer
#    for a bounded time (SONORIFT_FUZZ_SECONDS, default 30).
# Installs what it needs; what can't be installed is reported as SKIPPED.
# Each suite runs its tests in parallel, one a processor; at the end, failed
# or not, a table gives each part's time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# timed "PART" COMMAND...: runs the command as a part of the table.
part_times=()
current_part=""
timed() {
  local name=$1 start=$SECONDS
  shift
  current_part=$name
  "$@"
  part_times+=("$(printf '  %-48s %4d s' "$name" $((SECONDS - start)))")
  current_part=""
}
print_part_times() {
  echo "== Time of each part"
  printf '%s\n' "${part_times[@]}"
  [[ -n $current_part ]] && echo "  (stopped in: $current_part)"
  printf '  %-48s %4d s\n' "all" "$SECONDS"
}
trap print_part_times EXIT

install() {
  scripts/install-deps.sh cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev googletest \
    binutils e2fsprogs util-linux pkg-config dpkg-dev file lintian unzip locales \
    --optional valgrind strace gdb libopenmpt-dev vorbis-tools lame mpg123 id3v2 eyed3 python3-mutagen \
    mandoc g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 qemu-user g++-aarch64-linux-gnu \
    g++-i686-linux-gnu g++-s390x-linux-gnu
  # Wine's ANSI code page follows the locale: a Japanese one gives the
  # double-byte code page 932 that a test of long Windows names runs under.
  if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
    localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 ||
      echo "SKIPPED (in part): the ja_JP.UTF-8 locale can't be compiled; the Windows test under code page 932 will say SKIPPED"
  fi
}
timed "installing what the tests need" install

fetch_modules() {
  if module_dir=$(scripts/fetch-modules.sh); then
    echo "Real modules in $module_dir"
  else
    module_dir=""
    echo "SKIPPED: the real-module tests: Debian's game-data packages could not be fetched"
  fi
}
timed "fetching the real modules" fetch_modules

windows_options=()
build_windows() {
  local arch=$1
  echo "== Building for $arch Windows"
  cmake -S . -B "build/win-$arch" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DSONORIFT_TESTS=OFF -DCMAKE_CXX_FLAGS=-Werror >/dev/null
  cmake --build "build/win-$arch"
  # The zip for users: the .exe, the README and the licence, nothing else.
  (cd "build/win-$arch" && cpack -G ZIP >/dev/null)
  local zip
  zip=$(ls build/win-$arch/sonorift-*-win*.zip)
  [[ $(cmake -E tar tf "$zip" | sort | tr '\n' ' ') == "LICENSE README.txt Sonorift.exe " ]] ||
    { echo "FAILED: $zip does not hold exactly Sonorift.exe, README.txt and LICENSE"; exit 1; }
  unzip -p "$zip" README.txt | head -1 | grep -q $'\r$' ||
    { echo "FAILED: the README in $zip does not end its lines in CR LF"; exit 1; }
  ! unzip -p "$zip" README.txt | grep -q 'Sonorift\.1' ||
    { echo "FAILED: the README in $zip names a manual page the zip does not hold"; exit 1; }
  echo "Windows package: $zip"
}
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  for arch in x86_64 i686; do timed "building for $arch Windows" build_windows "$arch"; done
  windows_options=(-DSONORIFT_WINDOWS_TOOL="$PWD/build/win-x86_64/Sonorift.exe"
    -DSONORIFT_WINDOWS_BUILDS="$PWD/build/win-x86_64/Sonorift.exe;$PWD/build/win-i686/Sonorift.exe")
else
  echo "SKIPPED: the Windows builds: mingw-w64 is not installed"
fi

build_gxx() {
  echo "== Building with g++"
  # With a line table, so that the tests can resolve the failure report's
  # locations; the .deb's program is stripped. The benchmark is built too,
  # so that it keeps building; bench/run.sh runs it.
  cmake -S . -B build/test-g++ -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS="-Werror -g" \
    -DSONORIFT_BENCH=ON -DSONORIFT_MODULE_DIR="$module_dir" "${windows_options[@]}" >/dev/null
  cmake --build build/test-g++
}
timed "building with g++" build_gxx
echo "== Testing the g++ build, the Windows builds under wine, older x86 processors under qemu"
timed "testing the g++ build (and Windows, x86 models)" \
  ctest --test-dir build/test-g++ --output-on-failure -j"$jobs"

portable() {
  echo "== Building with the portable scan kernel alone and running the unit tests"
  # The kernel that processors without one of their own run, as the scan
  # runs it; the other builds test it beside their vector kernels.
  cmake -S . -B build/test-portable -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS=-Werror \
    -DSONORIFT_PORTABLE_SCAN=ON >/dev/null
  cmake --build build/test-portable --target unit_tests
  build/test-portable/tests/unit_tests --gtest_brief=1
}
timed "the portable kernel alone: build and unit tests" portable

build_cross() {
  cmake -S . -B "build/test-$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/linux-$1.cmake" \
    -DCMAKE_CXX_FLAGS="-Werror -g" -DSONORIFT_MODULE_DIR="$module_dir" >/dev/null
  cmake --build "build/test-$1"
}
for arch in aarch64 i686 s390x; do
  emulator=qemu-$arch
  [[ $arch == i686 ]] && emulator=qemu-i386
  if ! command -v "$arch-linux-gnu-g++" >/dev/null || ! command -v "$emulator" >/dev/null; then
    echo "SKIPPED: the $arch Linux tests: $arch-linux-gnu-g++ or $emulator is not installed"
    continue
  fi
  echo "== Cross-building for $arch Linux and testing under $emulator"
  timed "building for $arch Linux" build_cross "$arch"
  timed "testing the $arch build under $emulator" \
    ctest --test-dir "build/test-$arch" --output-on-failure -j"$jobs"
done

echo "== Release archives"
timed "release archives" scripts/build-archives.sh

echo "== Building and testing with clang, sanitized, and fuzzing"
build_clang() {
  cmake -S . -B build/test-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-Werror \
    -DSONORIFT_SANITIZE=ON -DSONORIFT_FUZZ=ON -DSONORIFT_MODULE_DIR="$module_dir" \
    -DSONORIFT_FUZZ_SECONDS="${SONORIFT_FUZZ_SECONDS:-30}" >/dev/null
  cmake --build build/test-clang
}
timed "building with clang, sanitized" build_clang
timed "testing the sanitized build, fuzzing" \
  ctest --test-dir build/test-clang --output-on-failure -j"$jobs"
