#!/usr/bin/env bash
# Checks that a built program carries the defences it is built with, by
# reading the program itself.
#   check_hardening.sh elf READELF OBJDUMP PROGRAM PROCESSOR LINKING
#   check_hardening.sh pe OBJDUMP PROGRAM BITS
# For Linux (elf), PROCESSOR is the build's (x86_64, i686, aarch64, s390x)
# and LINKING dynamic, static-pie or static: placed anywhere in memory
# (but static), relocations read-only and bound at the start, the stack
# guard's failure path and the checked calls linked in, and, from the debug
# information the tests' builds keep, every unit of the program compiled
# with stack clash protection (and on x86 with marked branch targets, which
# each function's first instruction shows). For Windows (pe): placed
# anywhere (dynamic base with its relocations, high entropy on 64 bits),
# its data not executable, and its stack guard linked in.
set -euo pipefail
fail() { echo "FAILED: $*"; exit 1; }

check_elf() {
  local readelf=$1 objdump=$2 program=$3 processor=$4 linking=$5
  local header dynamic symbols segments
  header=$("$readelf" -hW "$program") || fail "$readelf can't read $program"
  segments=$("$readelf" -lW "$program")
  dynamic=$("$readelf" -dW "$program")
  symbols=$("$readelf" -sW "$program")
  if [[ $linking == static ]]; then
    grep -q 'Type: *EXEC' <<< "$header" || fail "$program is not a plain static program"
    echo "placed at a fixed address: a static program, which this toolchain can't link as a PIE"
  else
    grep -q 'Type: *DYN' <<< "$header" || fail "$program is not position independent"
    echo "position independent"
  fi
  grep -q 'GNU_RELRO' <<< "$segments" || fail "$program has no read-only relocations"
  echo "read-only relocations"
  if [[ $linking != static ]]; then
    grep -qE '\((FLAGS|FLAGS_1)\).*\bNOW\b' <<< "$dynamic" || fail "$program is not bound at its start"
    echo "bound at its start"
  fi
  grep -qE ' __stack_chk_fail(@|$)' <<< "$symbols" || fail "$program links no stack guard"
  echo "stack guard"
  local checked
  checked=$(grep -oE ' __[a-z_]+_chk(@[A-Z_0-9.]+)?$' <<< "$symbols" | sort -u | tr -d ' ' | tr '\n' ' ')
  [[ -n $checked ]] || fail "$program makes no checked call (_FORTIFY_SOURCE)"
  echo "checked calls: $checked"

  # The compiler's options, as each unit of the program records them.
  local producers
  producers=$("$readelf" --debug-dump=info "$program" 2>/dev/null | grep 'DW_AT_producer' | grep -v 'GNU AS' || true)
  if [[ -z $producers ]]; then
    echo "SKIPPED (in part): $program has no debug information, which records the compiler's options"
  else
    local units
    units=$(grep -c . <<< "$producers")
    ! grep -v -- '-fstack-clash-protection' <<< "$producers" | grep -q . ||
      fail "a unit of $program was compiled without -fstack-clash-protection"
    echo "stack clash protection in each of its $units units"
    if [[ $processor == x86_64 || $processor == i686 ]]; then
      ! grep -v -- '-fcf-protection' <<< "$producers" | grep -q . ||
        fail "a unit of $program was compiled without -fcf-protection"
      # Each of the program's own functions opens at a marked target.
      local marker=endbr64
      [[ $processor == i686 ]] && marker=endbr32
      local listing first
      listing=$("$objdump" -d -C --no-show-raw-insn "$program")
      for function in main FindModule CopyModuleTail; do
        # The function itself, not a part the compiler moved out of it.
        first=$(awk -v name="$function" '$0 ~ "^[0-9a-f]+ <" name "(\\(.*\\))?>:$" { getline; print; exit }' <<< "$listing")
        [[ $first == *"$marker"* ]] || fail "$function in $program does not open with $marker: $first"
      done
      echo "marked branch targets in each of its $units units; main, FindModule and CopyModuleTail open with $marker"
    fi
  fi
}

check_pe() {
  local objdump=$1 program=$2 bits=$3
  local headers
  headers=$("$objdump" -p "$program") || fail "$objdump can't read $program"
  grep -qw DYNAMIC_BASE <<< "$headers" || fail "$program has no dynamic base (ASLR)"
  "$objdump" -h "$program" | grep -q ' \.reloc ' || fail "$program has no relocations to be moved by"
  echo "dynamic base, with its relocations"
  if [[ $bits == 64 ]]; then
    grep -qw HIGH_ENTROPY_VA <<< "$headers" || fail "$program has no high-entropy address space"
    echo "high-entropy addresses"
  fi
  grep -qw NX_COMPAT <<< "$headers" || fail "$program's data is executable (no NX_COMPAT, DEP)"
  echo "data not executable (DEP)"
  # The stripped program names no symbol: the guard's failure message
  # stands in it where the guard is linked in.
  grep -qaF 'stack smashing detected' "$program" || fail "$program links no stack guard"
  echo "stack guard"
}

case ${1:-} in
  elf) check_elf "${@:2}" ;;
  pe) check_pe "${@:2}" ;;
  *) fail "usage: check_hardening.sh elf READELF OBJDUMP PROGRAM PROCESSOR LINKING | pe OBJDUMP PROGRAM BITS" ;;
esac
