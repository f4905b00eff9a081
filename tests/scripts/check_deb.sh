#!/usr/bin/env bash
# Builds the .deb from a build directory, unpacks it into a temporary root
# and runs the installed program on the sample package.
#   check_deb.sh BUILD_DIR SAMPLE.umx VERSION
# Exits 77 (skipped) when Debian's packaging tools or lintian are missing.
set -euo pipefail
build_dir=$1 sample=$2 version=$3
for tool in dpkg-deb dpkg-shlibdeps cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB -B "$work/package" --config "$build_dir/CPackConfig.cmake" >/dev/null
deb=$(ls "$work"/package/*.deb)
echo "Built $(basename "$deb")"

fail() { echo "FAILED: $*"; exit 1; }
[[ $(dpkg-deb -f "$deb" Package) == sonorift ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* && $depends == *libstdc++6* ]] || fail "dependencies not worked out"
dpkg-deb -f "$deb" Description | grep -q 'Licence: MIT' || fail "licence not named"

dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/Sonorift usr/share/man/man1/Sonorift.1.gz usr/share/doc/sonorift/copyright \
  usr/share/doc/sonorift/changelog.gz usr/share/doc/sonorift/README; do
  [[ -e $work/root/$file ]] || fail "$file is not in the package"
done
# The page names where the package puts the program.
zcat "$work/root/usr/share/man/man1/Sonorift.1.gz" | sed -n '/^\.Sh FILES/,/^\.Sh /p' |
  grep -qx '\.It Pa /usr/bin/Sonorift' || fail "the packaged page's FILES does not name /usr/bin/Sonorift"
# Stripped, but with the failure report's source names, XORed with 0xAA.
binary=$work/root/usr/bin/Sonorift
file "$binary" | grep -q ', stripped' || fail "the packaged program is not stripped"
xored=$(printf 'scan.cpp' | perl -pe 's/(.)/chr(ord($1) ^ 0xAA)/ge')
grep -qF "$xored" "$binary" || fail "the packaged program lost the failure report's source names"
! grep -qF 'scan.cpp' "$binary" || fail "the packaged program holds plain source names"

# Hardened as Debian builds its own packages: every line of
# hardening-check's "yes" but two that can't be on Debian 12, where its
# own programs (ls, cat, tar) say the same:
#  - stack clash protection shows in the probes of a stack frame of a page
#    or more, and the program has no such frame (hardening.program reads
#    the option from each unit's debug information in the build);
#  - control flow integrity shows in the program's property note, which
#    the linker leaves out where any object it links lacks the property:
#    the C library's start files (Scrt1.o, crti.o, crtn.o) lack it there,
#    though all of the program's own code has it (hardening.program finds
#    its functions opening with endbr64).
if command -v hardening-check >/dev/null; then
  checked=$(hardening-check --nocfprotection "$binary") || fail "hardening-check: $checked"
  while IFS= read -r line; do
    case $line in
      "$binary:") ;;
      *": yes"*) ;;
      " Stack clash protection: unknown, no -fstack-clash-protection instructions found") ;;
      " Control flow integrity: no, not found! (ignored)") ;;
      *) fail "hardening-check: $line" ;;
    esac
  done <<< "$checked"
  echo "hardening-check:"
  echo "$checked" | tail -n +2
else
  hardening_missing=1
fi
# The compiler's and the linker's options for the packaged program, read
# from the build's own commands, in the log blhc reads from a Debian
# build.
if command -v blhc >/dev/null && command -v ninja >/dev/null && [[ -f $build_dir/build.ninja ]]; then
  {
    echo "dpkg-buildpackage: info: source package sonorift"
    echo "dpkg-buildpackage: info: host architecture $(dpkg --print-architecture)"
    ninja -C "$build_dir" -t commands Sonorift
  } > "$work/build.log"
  report=$(blhc --all "$work/build.log" 2>&1) || fail "blhc: $report"
  [[ -z $report ]] || fail "blhc: $report"
  echo "blhc: nothing missing from the $(grep -c ' -c ' "$work/build.log") compiler commands and the link"
else
  hardening_missing=1
fi

if command -v lintian >/dev/null; then
  # Any error or warning fails; lintian's notes on running as root do not.
  report=$(lintian "$deb" 2>&1 | grep -E '^[EW]: ' || true)
  [[ -z $report ]] || fail "lintian: $report"
  echo "lintian: no error, no warning"
else
  lintian_missing=1
fi
cp "$sample" "$work/sample.umx"
(cd "$work" && "$work/root/usr/bin/Sonorift" sample.umx) > "$work/console" || fail "the installed program failed"
grep -q 'Ok' "$work/console" || fail "no Ok from the installed program"
[[ -s $work/sample.it ]] || fail "no module written"
echo "The installed program extracted the sample's module"
if [[ -n ${lintian_missing:-} || -n ${hardening_missing:-} ]]; then
  echo "SKIPPED (in part): lintian, hardening-check or blhc (devscripts, blhc) is not installed; the rest was checked"
  exit 77
fi
