#!/usr/bin/env bash
# Installs a build into a temporary prefix and runs each installed program
# once: what a user gets from `cmake --install` must start and do its work.
# Usage: tools/install-check.sh [BUILD-DIRECTORY]
set -euo pipefail
build=${1:-build}
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

fail() {
  echo "install-check: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

for name in zvconfig stowmail zvconv; do
  program=$prefix/bin/$name
  [ -x "$program" ] || fail "$program was not installed"
  status=0
  version=$("$program" --version </dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "$name --version ended with $status"
  [ "$version" = "${name^^} 2.00" ] || fail "$name --version printed '$version'"
  status=0
  usage=$("$program" --help </dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "$name --help ended with $status"
  case $usage in
    *"Usage: $name"*) ;;
    *) fail "$name --help printed no usage line" ;;
  esac
  page=$prefix/share/man/man1/$name.1
  [ -s "$page" ] || fail "$page was not installed"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$page: $warnings"
  fi
done

# The converter on an empty first-version list: an empty ZV2.CFG, no output.
mkdir "$work/convert"
: >"$work/convert/ZV.CFG"
status=0
output=$(cd "$work/convert" && "$prefix/bin/zvconv" </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "zvconv on an empty ZV.CFG ended with $status: $output"
[ -z "$output" ] || fail "zvconv printed '$output'"
[ -f "$work/convert/ZV2.CFG" ] || fail "zvconv made no ZV2.CFG"
[ ! -s "$work/convert/ZV2.CFG" ] || fail "zvconv made a ZV2.CFG that is not empty"

# The installed programs do not obey the test build's fault variable.
rm "$work/convert/ZV2.CFG"
status=0
output=$(cd "$work/convert" && DOSHOST_FAULT=open:1:2 "$prefix/bin/zvconv" </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "the installed zvconv obeyed DOSHOST_FAULT (ended with $status: $output)"
[ -f "$work/convert/ZV2.CFG" ] || fail "the installed zvconv obeyed DOSHOST_FAULT (no ZV2.CFG)"

# The archiver: refused without the reader's signature, then one message
# from standard input into a new archive.
mkdir "$work/archive"
handoff='reader\r\nTest BBS\r\n-\r\nHere\r\n-\r\n-\r\nPKT\r\n1\r\n2\r\n \r\n01-02-95\r\n10:00\r\nALL\r\nME\r\nHi\r\n0\r\n1\r\nHello\r\n'
status=0
printf "$handoff" | env -u BIOS_ICA "$prefix/bin/stowmail" "" "$work/archive/" >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "stowmail without BIOS_ICA ended with $status, not 1"
[ -z "$(ls -A "$work/archive")" ] || fail "stowmail without BIOS_ICA touched the archive directory"
status=0
output=$(printf "$handoff" | BIOS_ICA=D2 "$prefix/bin/stowmail" "" "$work/archive/") || status=$?
[ "$status" -eq 0 ] || fail "stowmail ended with $status: $output"
archive=$work/archive/PKT.ZV
[ -f "$archive" ] || fail "stowmail made no PKT.ZV"
head -c 12 "$archive" | grep -qx 'Zelvane 2.00' || fail "PKT.ZV has no archive header"
grep -q $'^Hello\r$' "$archive" || fail "PKT.ZV lacks the message text"

echo "install-check: the programs and manual pages installed under a temporary prefix work"
