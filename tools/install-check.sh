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
mapfile -t programs <"$build/programs.txt"

for name in "${programs[@]}"; do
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
  # The fault seam is the test build's alone: no table, counter or parser
  # of it in a shipped program.
  if command -v nm >/dev/null; then
    seam=$(nm -C "$program" 2>/dev/null | grep -E 'InjectHostFault|InjectedFailure|HostCallCount|ResetHostFaults|HostOpName|callCounts|faultCount|DOSHOST_FAULT|Seam[A-Z]|seamInstalled|RecordHostCall|HostCallsRecorded' || true)
    [ -z "$seam" ] || fail "$name holds the fault seam: $seam"
    strings "$program" | grep -q DOSHOST_FAULT && fail "$name holds the fault seam's variable name"
  fi
  page=$prefix/share/man/man1/$name.1.gz
  [ -s "$page" ] || fail "$page was not installed"
  gzip -t "$page" || fail "$page is not a whole gzip file"
  if command -v groff >/dev/null; then
    warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1)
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

# The packet reader: a packet directory of one message, listed, then
# archived through the installed stowmail.
mkdir "$work/packet" "$work/stowed"
printf 'Test BBS\r\nHere\r\n\r\nSysop\r\n0,PKT\r\n' >"$work/packet/CONTROL.DAT"
{
  printf '%-128s' 'Produced by install-check'
  # The message the hand-off file above describes: conference 1, number 2.
  printf ' %-7s%-8s%-5s%-25s%-25s%-25s%-12s%-8s%-6s' 2 01-02-95 10:00 ALL ME Hi '' 0 2
  printf '\341\001\000\001\000 '
  printf '%-128s' $'Hello\343'
} >"$work/packet/MESSAGES.DAT"
status=0
list=$("$prefix/bin/qwkhandoff" "$work/packet" </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "qwkhandoff listing ended with $status"
case $list in
  *"    1  2"*Hi) ;;
  *) fail "qwkhandoff listed '$list'" ;;
esac
status=0
output=$(env -u BIOS_ICA PATH=/nonexistent "$prefix/bin/qwkhandoff" --stow "$work/stowed" "$work/packet" 2>&1 </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "qwkhandoff --stow ended with $status: $output"
cmp -s <(tail -c +$(( $(head -n 4 "$work/stowed/PKT.ZV" | wc -c) + 1 )) "$work/stowed/PKT.ZV") \
  <(tail -c +$(( $(head -n 4 "$archive" | wc -c) + 1 )) "$archive") ||
  fail "qwkhandoff --stow made another block than stowmail from the same message"

# Completion in a real bash: the options from each program's --help, the
# directory arguments, and qwkhandoff's selections from its list.
completions=$prefix/share/bash-completion/completions
for name in "${programs[@]}"; do
  [ -f "$completions/$name" ] || fail "no bash completion of $name was installed"
done
# Prints the completions of the last word of the command line given.
complete_line() {
  (cd "$work" && PATH="$prefix/bin:$PATH" bash --norc --noprofile -c '
    source "$1/$2"; shift
    COMP_WORDS=("${@:2}"); COMP_CWORD=$(( $# - 2 ))
    _zelvane "$2" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' _ "$completions" "$1" "${@:2}")
}
mkdir "$work/dirs" "$work/dirs/arch"
: >"$work/dirs/aha"
check_completion() {
  local expected=$1
  shift
  local got
  got=$(complete_line "$@" | paste -sd' ' -)
  [ "$got" = "$expected" ] || fail "completing '$*' gave '$got', not '$expected'"
}
check_completion "--charset" qwkhandoff qwkhandoff --ch
check_completion "--help --version" zvconv zvconv --
check_completion "--help --version -h" zvconv zvconv -
check_completion "--dump" zvconfig zvconfig --d
check_completion "dirs/arch" stowmail stowmail dirs/aha dirs/a
check_completion "dirs/aha dirs/arch" stowmail stowmail dirs/a
check_completion "dirs/arch" zvconfig zvconfig dirs/a
check_completion "" zvconfig zvconfig . dirs/a
check_completion "dirs/aha dirs/arch" zvconfig zvconfig --load dirs/a
check_completion "dirs/arch" zvconfig zvconfig --load dirs/aha dirs/a
check_completion "dirs/arch" qwkhandoff qwkhandoff --stow dirs/a
check_completion "1 1/2" qwkhandoff qwkhandoff --stow dirs packet ""
check_completion "1/2" qwkhandoff qwkhandoff packet 1/
check_completion "maildir mbox" qwkhandoff qwkhandoff --export m
check_completion "dirs/arch" qwkhandoff qwkhandoff --export maildir packet dirs/ar
# A packet whose list may show the conferences' names between the numbers.
cp "$(dirname "$0")/../tests/fixtures/qwk/NIGHTOWL.QWK" "$work/"
check_completion "0/0 0/1 0/2 0/3" qwkhandoff qwkhandoff NIGHTOWL.QWK 0/

# A plain prefix gets the programs, their manual pages and their completion,
# nothing else: the licence notices are the Debian package's (debian/).
installed=$(cd "$prefix" && find . \( -type f -o -type l \) | sort | tr '\n' ' ')
expected=$(for name in "${programs[@]}"; do
             echo "./bin/$name"
             echo "./share/man/man1/$name.1.gz"
             echo "./share/bash-completion/completions/$name"
           done)
expected=$(echo "$expected" | sort | tr '\n' ' ')
[ "$installed" = "$expected" ] || fail "the install holds $installed, not $expected"

echo "install-check: the programs and manual pages installed under a temporary prefix work"
