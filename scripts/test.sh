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
#    for a bounded time (SONORIFT_FUZZ_SECONDS, default 30);
#  - the page, with Debian's emscripten: its two programs and its zip, the
#    scan's unit tests under node, and (in the g++ suite) the page unpacked
#    from its zip in Debian's chromium, driven by playwright-core from npm,
#    against the native tool.
# Installs what it needs; what can't be installed is reported as SKIPPED.
#
# After the installs, the builds and suites (the parts) run two at a time,
# each building or testing in parallel itself, so that both processors stay
# busy while one part waits on its slowest test; a part starts once those
# it needs have passed. Each part's output is printed whole when it ends.
# The fuzzers run last, alone, as long as they always have. At the end,
# failed or not, a table gives each part's time on the clock and the
# processor time it took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
# shellcheck source=scripts/scratch-in-memory.sh
source scripts/scratch-in-memory.sh

# The table: a line a part, as it ends.
part_times=()
record_time() {  # NAME SECONDS [PROCESSOR_SECONDS] [OUTCOME] [TEST COUNTS]
  local processor=""
  [[ -n ${3:-} ]] && processor="$3 s"
  part_times+=("$(printf '  %-58s %5s s %9s  %-8s %s' "$1" "$2" "$processor" "${4:-}" "${5:-}")")
}
print_part_times() {
  echo "== Time of each part (on the clock; processor time; parts overlap two at a time), and its tests"
  printf '%s\n' "${part_times[@]}"
  printf '  %-58s %5d s\n' "all" "$SECONDS"
}
trap 'print_part_times; remove_scratch' EXIT

# timed NAME COMMAND...: a part run alone, before or after the others.
timed() {
  local name=$1 start=$SECONDS counts
  shift
  counts=$(mktemp)
  PART_COUNTS=$counts "$@"
  record_time "$name" $((SECONDS - start)) "" "" "$(cat "$counts")"
  rm -f "$counts"
}

install() {
  scripts/install-deps.sh cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev googletest python3 \
    binutils e2fsprogs util-linux pkg-config dpkg-dev file lintian unzip locales \
    --optional valgrind strace gdb libopenmpt-dev vorbis-tools lame mpg123 id3v2 eyed3 python3-mutagen \
    mandoc devscripts blhc g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 qemu-user qemu-user-static \
    g++-aarch64-linux-gnu g++-i686-linux-gnu g++-s390x-linux-gnu emscripten chromium \
    $(command -v npm >/dev/null || echo npm)
  # The browser tests' driver, at the version its lock file pins.
  if ! (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error); then
    echo "SKIPPED (in part): npm ci in tests/browser failed; the page's browser tests will say SKIPPED"
  fi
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
    echo "SKIPPED: the real-module tests: scripts/fetch-modules.sh could not fetch Debian's game-data packages"
  fi
}
timed "fetching the real modules" fetch_modules

# The parts: each a command, the parts it needs, in the order they are
# started where both could.
part_names=()
part_commands=()
part_needs=()
add_part() {  # NAME "NEEDED PART;..." COMMAND...
  part_names+=("$1")
  part_needs+=("$2")
  shift 2
  part_commands+=("$(printf '%q ' "$@")")
}

build_windows() {
  local arch=$1
  cmake -S . -B "build/win-$arch" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DSONORIFT_TESTS=OFF -DCMAKE_CXX_FLAGS=-Werror >/dev/null
  cmake --build "build/win-$arch" -j"$jobs"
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

build_gxx() {
  # With a line table, so that the tests can resolve the failure report's
  # locations; the .deb's program is stripped. The benchmark is built too,
  # so that it keeps building; bench/run.sh runs it.
  cmake -S . -B build/test-g++ -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS="-Werror -g" \
    -DSONORIFT_BENCH=ON -DSONORIFT_MODULE_DIR="$module_dir" "$@" >/dev/null
  cmake --build build/test-g++ -j"$jobs"
}

# The kernel that processors without one of their own run, as the scan runs
# it; the other builds test it beside their vector kernels.
portable() {
  cmake -S . -B build/test-portable -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS=-Werror \
    -DSONORIFT_PORTABLE_SCAN=ON >/dev/null
  cmake --build build/test-portable -j"$jobs" --target unit_tests
  build/test-portable/tests/unit_tests --gtest_brief=1
}

build_cross() {
  cmake -S . -B "build/test-$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/linux-$1.cmake" \
    -DCMAKE_CXX_FLAGS="-Werror -g" -DSONORIFT_MODULE_DIR="$module_dir" >/dev/null
  cmake --build "build/test-$1" -j"$jobs"
}

build_clang() {
  cmake -S . -B build/test-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-Werror \
    -DSONORIFT_SANITIZE=ON -DSONORIFT_FUZZ=ON -DSONORIFT_MODULE_DIR="$module_dir" \
    -DSONORIFT_FUZZ_SECONDS="${SONORIFT_FUZZ_SECONDS:-30}" >/dev/null
  cmake --build build/test-clang -j"$jobs"
}

# The page: the program for browsers, its zip for users, and the scan's
# unit tests under node. Debian's emscripten runs its optimizer under node,
# and finds Debian's JavaScript modules only by NODE_PATH where the
# machine's node is not Debian's.
web_zip=build/web/sonorift-$(sed -n 's/^project(SonoRifter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-web.zip
build_web() {
  export NODE_PATH=/usr/share/nodejs
  emcmake cmake -S . -B build/web -G Ninja -DCMAKE_CXX_FLAGS=-Werror \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" >/dev/null
  cmake --build build/web -j"$jobs"
  (cd build/web && rm -f sonorift-*-web.zip && cpack -G ZIP >/dev/null)
  local top
  top=$(basename "$web_zip" .zip)
  [[ $(cmake -E tar tf "$web_zip" | sort | tr '\n' ' ') == \
     "$top/LICENSE $top/index.html $top/page.js $top/sonorift-portable.js $top/sonorift.js $top/style.css $top/worker.js " ]] ||
    { echo "FAILED: $web_zip does not hold exactly the page, its two programs and the licence"; exit 1; }
  echo "The page: $web_zip"
  ctest --test-dir build/web --output-on-failure -j"$jobs"
}

# Runs a suite; its log ends with its skipped tests, grouped by the reason
# each gave, and its counts, which the table at the end gives too.
run_tests() {  # BUILD [CTEST OPTION]...
  local build=$1 status=0
  shift
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --output-junit "$PWD/$build/test-results.xml" "$@" ||
    status=$?
  scripts/skipped-by-reason.py "$build/test-results.xml" "${PART_COUNTS:-/dev/null}" || status=1
  return "$status"
}

# The g++ build first: its suite is the longest, and needs the Windows
# builds and the page.
gxx_options=()
gxx_needs=""
windows=false
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  windows=true
  gxx_options+=(-DSONORIFT_WINDOWS_TOOL="$PWD/build/win-x86_64/Sonorift.exe"
    -DSONORIFT_WINDOWS_BUILDS="$PWD/build/win-x86_64/Sonorift.exe;$PWD/build/win-i686/Sonorift.exe")
  gxx_needs="building for x86_64 Windows;building for i686 Windows;"
else
  echo "SKIPPED: the Windows builds: mingw-w64 is not installed"
fi
page=false
if command -v emcmake >/dev/null && command -v node >/dev/null; then
  page=true
  gxx_options+=(-DSONORIFT_WEB_ZIP="$PWD/$web_zip")
  gxx_needs+="building the page, its kernels' tests under node;"
else
  echo "SKIPPED: the page: emscripten or node is not installed; its browser tests will say SKIPPED"
fi
add_part "building with g++" "" build_gxx "${gxx_options[@]}"
if $windows; then
  for arch in x86_64 i686; do add_part "building for $arch Windows" "" build_windows "$arch"; done
fi
if $page; then add_part "building the page, its kernels' tests under node" "" build_web; fi
add_part "testing the g++ build (and Windows, x86 models, the page)" "${gxx_needs}building with g++" run_tests build/test-g++
# The heaviest suite first, so that the last minutes go to the short parts.
for arch in s390x i686 aarch64; do
  emulator=qemu-$arch
  [[ $arch == i686 ]] && emulator=qemu-i386
  if ! command -v "$arch-linux-gnu-g++" >/dev/null ||
     ! { command -v "$emulator-static" || command -v "$emulator"; } >/dev/null; then
    echo "SKIPPED: the $arch Linux tests: $arch-linux-gnu-g++ or $emulator is not installed"
    continue
  fi
  add_part "building for $arch Linux" "" build_cross "$arch"
  add_part "testing the $arch build under $emulator" "building for $arch Linux" run_tests "build/test-$arch"
done
add_part "building with clang, sanitized" "" build_clang
add_part "testing the sanitized build" "building with clang, sanitized" run_tests build/test-clang -E '^fuzz\.'
add_part "the portable kernel alone: build and unit tests" "" portable
add_part "release archives" "" scripts/build-archives.sh

# Runs the parts, two at a time. Each runs in a process group of its own
# (job control), so that a failure, or an interrupt, ends all of a part's
# processes. A part's processor time is what its commands took, as bash's
# times builtin gives it at the part's end.
run_parts() {
  local -A state=() started=() pid_part=() stopped=()
  local count=${#part_names[@]} running=0 failed="" i
  log_of() { echo "$logs/$(printf '%02d' "$1")-${part_names[$1]//[^A-Za-z0-9]/-}.log"; }
  start_part() {
    local log
    log=$(log_of "$1")
    echo "== Started at $SECONDS s: ${part_names[$1]}"
    (
      # Expanded now: a part that fails exits from within a function,
      # whose locals are gone by the time the trap runs.
      trap "times > '$log.times'" EXIT
      export PART_COUNTS=$log.counts
      eval "${part_commands[$1]}"
    ) > "$log" 2>&1 &
    pid_part[$!]=$1
    state[$1]=running
    started[$1]=$SECONDS
    running=$((running + 1))
  }
  ready() {  # whether part $1 can start: each part it needs has passed
    local need j needed
    IFS=';' read -ra needed <<< "${part_needs[$1]}"
    for need in "${needed[@]}"; do
      for j in "${!part_names[@]}"; do
        [[ ${part_names[j]} == "$need" && ${state[$j]:-} != passed ]] && return 1
      done
    done
    return 0
  }
  end_running() {
    local pid
    for pid in "${!pid_part[@]}"; do
      if [[ ${state[${pid_part[$pid]}]} == running ]]; then
        stopped[${pid_part[$pid]}]=1
        kill -- "-$pid" 2>/dev/null
      fi
    done
    return 0
  }
  processor_time() {  # the children's user and system time in a times file
    awk 'NR == 2 { split($1 " " $2, t, "[ms]+"); printf "%d", t[1] * 60 + t[2] + t[3] * 60 + t[4] }' "$1" 2>/dev/null
  }
  set -m
  trap 'end_running; exit 130' INT TERM
  while :; do
    if [[ -z $failed ]]; then
      for ((i = 0; i < count && running < 2; i++)); do
        [[ -z ${state[$i]:-} ]] && ready "$i" && start_part "$i"
      done
    fi
    ((running == 0)) && break
    local done_pid status=0
    wait -n -p done_pid || status=$?
    i=${pid_part[$done_pid]}
    running=$((running - 1))
    local log took outcome=passed
    log=$(log_of "$i")
    took=$((SECONDS - started[$i]))
    ((status == 0)) || outcome="FAILED (status $status)"
    [[ -n ${stopped[$i]:-} ]] && outcome="stopped, as another part failed"
    state[$i]=passed
    ((status == 0)) || state[$i]=failed
    echo "== Ended at $SECONDS s: ${part_names[i]}: $outcome in $took s"
    cat "$log"
    record_time "${part_names[i]}" "$took" "$(processor_time "$log.times")" "$outcome" "$(cat "$log.counts" 2>/dev/null)"
    if ((status != 0)) && [[ -z $failed ]]; then
      failed=${part_names[i]}
      # What still runs no longer decides the outcome.
      end_running
    fi
  done
  set +m
  trap - INT TERM
  for i in "${!part_names[@]}"; do
    [[ -z ${state[$i]:-} ]] && record_time "${part_names[i]}" "-" "" "not run"
  done
  if [[ -n $failed ]]; then
    echo "FAILED: $failed"
    return 1
  fi
}
run_parts

# The fuzzers last, alone: each for its time with a processor to itself.
timed "fuzzing" run_tests build/test-clang -R '^fuzz\.'
