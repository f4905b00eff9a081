#!/bin/sh
# Checks that a built program's scan runs the vector kernel it was built
# with: that the kernel's functions are in the program and hold the table
# lookup it is built on. FUNCTIONS is an extended regular expression of
# their names: the kernel's, and its helpers', which a build may leave out
# of line.
#   check_kernel.sh OBJDUMP PROGRAM FUNCTIONS INSTRUCTION-PATTERN
objdump=$1 program=$2 function=$3 pattern=$4
listing=$("$objdump" -d --no-show-raw-insn "$program") || { echo "FAILED: $objdump can't read $program"; exit 1; }
body=$(printf '%s\n' "$listing" | awk -v name="$function" '
  /^[0-9a-f]+ <.*>:$/ { inside = $0 ~ name; next }
  inside { print }')
if [ -z "$body" ]; then
  echo "FAILED: $program has no function $function"
  exit 1
fi
count=$(printf '%s\n' "$body" | grep -cE "$pattern")
if [ "$count" -eq 0 ]; then
  echo "FAILED: $function in $program holds no $pattern"
  exit 1
fi
echo "$function in $program: $count instructions matching $pattern"
