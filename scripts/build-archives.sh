#!/usr/bin/env bash
# Builds the release archives for Linux, sonorift-VERSION-linux-ARCH.tar.gz
# for x86_64, aarch64 and i686, in build/archive-ARCH: a statically linked,
# stripped Sonorift that runs on any distribution of its processor, its
# manual page, the README for users and the licence. Checks each: what it
# holds, that the program is static, that it extracts the sample package's
# module (under qemu where it is for another processor), and that its
# failure report points at the check that caught the failure. An
# architecture whose cross compiler or emulator is missing says SKIPPED.
set -euo pipefail
cd "$(dirname "$0")/.."
sample=$PWD/examples/sample.umx
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

for arch in x86_64 aarch64 i686; do
  options=() run=() addr2line=addr2line readelf=readelf objdump=objdump
  if [[ $arch != "$(uname -m)" ]]; then
    emulator=qemu-$arch
    [[ $arch == i686 ]] && emulator=qemu-i386
    if ! command -v "$arch-linux-gnu-g++" >/dev/null || ! command -v "$emulator" >/dev/null; then
      echo "SKIPPED: the $arch archive: $arch-linux-gnu-g++ or $emulator is not installed"
      continue
    fi
    options=(-DCMAKE_TOOLCHAIN_FILE="cmake/linux-$arch.cmake")
    run=("$emulator")
    addr2line=$arch-linux-gnu-addr2line
    readelf=$arch-linux-gnu-readelf
    objdump=$arch-linux-gnu-objdump
  fi
  echo "== Building the $arch archive"
  build=build/archive-$arch
  # With a line table, which the archive's stripped copy goes without.
  cmake -S . -B "$build" -G Ninja -DSONORIFT_STATIC=ON -DSONORIFT_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-Werror -g" "${options[@]}" >/dev/null
  cmake --build "$build" >/dev/null
  (cd "$build" && rm -f sonorift-*.tar.gz && cpack -G TGZ >/dev/null)
  archive=$(ls "$build"/sonorift-*-linux-"$arch".tar.gz)
  top=$(basename "$archive" .tar.gz)
  contents=$(tar tzf "$archive" | grep -v '/$' | sort | tr '\n' ' ')
  echo "$(basename "$archive"): $contents"
  [[ $contents == "$top/LICENSE $top/README $top/Sonorift $top/Sonorift.1 " ]] ||
    fail "$archive does not hold exactly Sonorift, Sonorift.1, README and LICENSE"

  mkdir -p "$work/$arch"
  tar xzf "$archive" -C "$work/$arch"
  program=$work/$arch/$top/Sonorift
  description=$(file -b "$program")
  echo "  $description"
  # Static, and placed anywhere in memory where the toolchain can link such
  # a program (static-pie), which each of these can.
  linking=static
  grep -q '^SONORIFT_STATIC_PIE:INTERNAL=1$' "$build/CMakeCache.txt" && linking=static-pie
  [[ $linking == static-pie ]] || echo "  static, not static-pie: this toolchain can't link a static PIE"
  [[ $description == *"$linking linked"* || ($linking == static && $description == *"statically linked"*) ]] ||
    fail "the $arch program is not $linking linked"
  [[ $description == *"stripped"* && $description != *"not stripped"* ]] || fail "the $arch program is not stripped"
  # The defences it is built with, read from the build's unstripped copy
  # (a failed check ends the script, by pipefail).
  tests/scripts/check_hardening.sh elf "$readelf" "$objdump" "$build/Sonorift" "$arch" "$linking" | sed 's/^/  /'
  grep -q '^Usage' "$work/$arch/$top/README" || fail "the $arch README is not the users' one"
  sed -n '/^\.Sh FILES/,/^\.Sh /p' "$work/$arch/$top/Sonorift.1" | grep -qx '\.It Pa Sonorift' ||
    fail "the $arch page's FILES does not name the program beside it"
  cp "$sample" "$work/$arch/sample.umx"
  (cd "$work/$arch" && "${run[@]}" "$program" sample.umx) > "$work/$arch/console" ||
    fail "the $arch program failed on the sample"
  grep -q ' Ok' "$work/$arch/console" || fail "the $arch program did not finish with Ok"
  if [[ -e $work/x86_64/sample.it ]]; then
    cmp -s "$work/x86_64/sample.it" "$work/$arch/sample.it" ||
      fail "the $arch program wrote another module than the x86_64 one"
  fi
  [[ -s $work/$arch/sample.it ]] || fail "the $arch program wrote no module"
  echo "  extracts the sample's module"

  # A failure: a directory where the output goes. The report's location,
  # counted from the start of the program's image, is one byte past the
  # call of the check that caught it; the unstripped program in the build,
  # the same code, places that call on the line the report names.
  mkdir "$work/$arch/fail.it"
  cp "$sample" "$work/$arch/fail.umx"
  status=0
  (cd "$work/$arch" && "${run[@]}" "$program" fail.umx) > "$work/$arch/report" || status=$?
  [[ $status == 1 ]] || fail "the $arch program ended with $status, not 1, on a failed open"
  report=$(tr -d '\r' < "$work/$arch/report")
  location=$(LC_ALL=C sed -n 's/.*Exception EInOutError in module Sonorift at \([0-9A-F]\{8\}\)\.$/\1/p' <<< "$report")
  line=$(LC_ALL=C sed -n 's/^File: \(copy\.cpp Line#: [0-9]*\)$/\1/p' <<< "$report")
  [[ -n $location && -n $line ]] || fail "the $arch program's failure report is not whole: $report"
  image=$("$readelf" -lW "$build/Sonorift" | awk '$1 == "LOAD" { print $3; exit }')
  source=$("$addr2line" -e "$build/Sonorift" "$(printf '0x%x' $((image + 0x$location - 1)))")
  source=${source%% *}
  [[ ${source##*/} == "copy.cpp:${line##* }" ]] ||
    fail "the $arch report's location $location is at $source, not at ${line/ Line#: /:}"
  echo "  reports a failure at $location, $source"
done
