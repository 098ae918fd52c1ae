#!/usr/bin/env bash
# Checks that a build's programs are hardened: position independent, read-
# only relocations bound at start (RELRO, BIND_NOW), and the project's own
# code built with the stack protector and the checked C library functions
# (_FORTIFY_SOURCE). The static programs hold the C library's code too,
# whose own calls would pass any count: only calls from functions the
# project's libraries define count.
# Usage: tools/hardening-check.sh BUILD-DIRECTORY
set -euo pipefail
build=${1:?usage: tools/hardening-check.sh BUILD-DIRECTORY}

fail() {
  echo "hardening-check: $*" >&2
  exit 1
}

# The functions the project's own archives and objects define.
own=$(mktemp)
trap 'rm -f "$own"' EXIT
mapfile -t archives < <(grep -o '|[^|]*|' "$build/library-links.txt" | tr -d '|' | tr ', ' '\n\n' | grep -v '^$')
[ ${#archives[@]} -gt 0 ] || fail "$build/library-links.txt names no library"
nm --defined-only "${archives[@]}" 2>/dev/null | awk '$2 ~ /^[tTwW]$/ { print $3 }' | sort -u >"$own"

mapfile -t programs <"$build/programs.txt"
[ ${#programs[@]} -gt 0 ] || fail "$build/programs.txt names no program"
for name in "${programs[@]}"; do
  program=$build/bin/$name
  [ -x "$program" ] || fail "$program is missing"
  header=$(readelf -h -W "$program")
  grep -q 'Type: *DYN' <<<"$header" || fail "$name is not position independent"
  readelf -l -W "$program" | grep -q GNU_RELRO || fail "$name has no read-only relocations (RELRO)"
  readelf -d -W "$program" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || fail "$name does not bind at start (BIND_NOW)"
  counts=$(objdump -d --no-show-raw-insn "$program" | awk -v list="$own" '
    BEGIN { while ((getline s < list) > 0) mine[s] = 1 }
    /^[0-9a-f]+ <.*>:$/ { f = $2; gsub(/[<>:]/, "", f); inside = (f in mine); next }
    inside && /call/ && /<__stack_chk_fail/ { stack++ }
    inside && /call/ && /_chk(@plt)?>/ && !/__stack_chk_fail/ { checked++ }
    END { print stack + 0, checked + 0 }')
  read -r stack checked <<<"$counts"
  [ "$stack" -gt 0 ] || fail "no function of $name's own calls __stack_chk_fail"
  [ "$checked" -gt 0 ] || fail "no function of $name's own calls a checked (_chk) function"
  echo "hardening-check: $name: PIE, RELRO, BIND_NOW; its own code calls __stack_chk_fail at $stack places and _chk functions at $checked"
done
