#!/usr/bin/env bash
# Installs a build with cmake --install under a prefix of its own and checks
# what goes where: the program in bin, its manual page, naming where the
# program went, in share/man/man1, and the documents in share/doc/sonorift.
#   check_install.sh BUILD_DIR
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
prefix=$work/some/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
echo "Installed: $installed"
[[ $installed == "./bin/Sonorift ./share/doc/sonorift/README ./share/doc/sonorift/changelog.gz ./share/doc/sonorift/copyright ./share/man/man1/Sonorift.1.gz " ]] ||
  fail "cmake --install does not put exactly the program, its page and its documents in place"
files=$(zcat "$prefix/share/man/man1/Sonorift.1.gz" | sed -n '/^\.Sh FILES/,/^\.Sh /p')
grep -qx "\.It Pa $prefix/bin/Sonorift" <<< "$files" ||
  fail "the installed page's FILES does not name $prefix/bin/Sonorift: $files"
echo "The installed page names $prefix/bin/Sonorift"
