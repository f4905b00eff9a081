#!/usr/bin/env bash
# Builds the release archives for Linux, sonorift-VERSION-linux-ARCH.tar.gz
# for x86_64, aarch64 and i686, in build/archive-ARCH: a statically linked,
# stripped Sonorift that runs on any distribution of its processor, its
# manual page, the README for users and the licence. Checks each: what it
# holds, that the program is static, and that it extracts the sample
# package's module (under qemu where it is for another processor). An
# architecture whose cross compiler or emulator is missing says SKIPPED.
set -euo pipefail
cd "$(dirname "$0")/.."
sample=$PWD/examples/sample.umx
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

for arch in x86_64 aarch64 i686; do
  options=() run=()
  if [[ $arch != "$(uname -m)" ]]; then
    emulator=qemu-$arch
    [[ $arch == i686 ]] && emulator=qemu-i386
    if ! command -v "$arch-linux-gnu-g++" >/dev/null || ! command -v "$emulator" >/dev/null; then
      echo "SKIPPED: the $arch archive: $arch-linux-gnu-g++ or $emulator is not installed"
      continue
    fi
    options=(-DCMAKE_TOOLCHAIN_FILE="cmake/linux-$arch.cmake")
    run=("$emulator")
  fi
  echo "== Building the $arch archive"
  build=build/archive-$arch
  cmake -S . -B "$build" -G Ninja -DSONORIFT_STATIC=ON -DSONORIFT_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Werror "${options[@]}" >/dev/null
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
  [[ $description == *"statically linked"* && $description == *"stripped"* &&
     $description != *"not stripped"* ]] || fail "the $arch program is not static and stripped"
  grep -q '^Usage' "$work/$arch/$top/README" || fail "the $arch README is not the users' one"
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
done
