#!/usr/bin/env bash
# qwkhandoff --stow of a 1,000-message packet against 1,000 stowmail runs
# from hand-off files made beforehand (a shell loop, as a script standing in
# for the reader would run them). Each round archives into a fresh
# directory; the two alternate, and the medians are compared (goal: at most
# 1.2 times). Then the same --stow onto an archive of 1 GiB that holds
# none of the packet's messages against one onto a new archive. The first
# run onto the large archive reads it whole and makes the cache of its
# block heads (timed once, on its own); the rounds after it read only what
# is new. Prints its figures.
#
#   bash bench/qwk_stow_bench.sh [BUILD_DIR]     (default build)
#
# QWK_BENCH_MESSAGES (default 1000), QWK_BENCH_LINES text lines a message
# (default 20), QWK_BENCH_ROUNDS (default 5), QWK_BENCH_BIG_MIB the size of
# the large archive (default 1024), QWK_BENCH_NO_LOOP=1 leaves out the
# comparison with the shell loop. The cache goes into the run's own
# temporary directory (XDG_CACHE_HOME), not the user's.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
MESSAGES=${QWK_BENCH_MESSAGES:-1000}
LINES=${QWK_BENCH_LINES:-20}
ROUNDS=${QWK_BENCH_ROUNDS:-5}
BIG_MIB=${QWK_BENCH_BIG_MIB:-1024}

# stowmail is timed as a reader starts it, without a terminal.
if [ -z "${QWK_BENCH_DETACHED:-}" ] && (exec 3</dev/tty) 2>/dev/null; then
  export QWK_BENCH_DETACHED=1
  exec setsid -w bash "$0" "$@" </dev/null
fi

for program in qwkhandoff stowmail; do
  [ -x "$BIN/$program" ] || { echo "qwk_stow_bench: no $BIN/$program; run make build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache

# The packet, as a directory: a notice block, then per message a header
# block and text blocks of 128 bytes.
packet=$work/BENCH
mkdir "$packet"
printf 'Bench BBS\r\nNowhere\r\n555-0100\r\nSysop\r\n0,BENCH\r\n' >"$packet/CONTROL.DAT"
line=$(printf 'This is a line of the message text, about sixty characters.\343')
text=
for ((i = 0; i < LINES; i++)); do text+=$line; done
textBlocks=$(( (${#text} + 127) / 128 ))
printf -v padded "%-$(( textBlocks * 128 ))s" "$text"
{
  printf '%-128s' 'Produced by qwk_stow_bench'
  for ((n = 1; n <= MESSAGES; n++)); do
    printf ' %-7s%-8s%-5s%-25s%-25s%-25s%-12s%-8s%-6s' "$n" 12-23-26 20:00 ALL 'A. Writer' "Message $n" '' '' \
      "$((textBlocks + 1))"
    printf '\341\001\000\001\000 '
    printf '%s' "$padded"
  done
} >"$packet/MESSAGES.DAT"
export LC_ALL=C

# The ready hand-off files of the baseline, made by qwkhandoff (not timed).
mkdir "$work/handoffs"
if [ -z "${QWK_BENCH_NO_LOOP:-}" ]; then
  for ((n = 1; n <= MESSAGES; n++)); do
    "$BIN/qwkhandoff" "$packet" "1/$n" >"$work/handoffs/$(printf '%05d' "$n")"
  done
fi

now() { date +%s%N; }

stowAll() {
  "$BIN/qwkhandoff" --stow "$1" "$packet" 2>/dev/null
}

runEach() {
  local file
  for file in "$work"/handoffs/*; do
    BIOS_ICA=D2 "$BIN/stowmail" "" "$1" <"$file"
  done
}

declare -a stowTimes eachTimes
loopRounds=$ROUNDS
if [ -n "${QWK_BENCH_NO_LOOP:-}" ]; then
  loopRounds=0
  mkdir -p "$work/a"
  stowAll "$work/a"
fi
for ((round = 1; round <= loopRounds; round++)); do
  rm -rf "$work/a" "$work/b"
  mkdir "$work/a" "$work/b"
  start=$(now); stowAll "$work/a"; stowTimes+=($(( $(now) - start )))
  start=$(now); runEach "$work/b"; eachTimes+=($(( $(now) - start )))
  cmp -s "$work/a/BENCH.ZV" "$work/b/BENCH.ZV" || { echo "qwk_stow_bench: the two archives differ" >&2; exit 1; }
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
if [ -z "${QWK_BENCH_NO_LOOP:-}" ]; then
stow=$(median "${stowTimes[@]}")
each=$(median "${eachTimes[@]}")
bytes=$(wc -c <"$work/a/BENCH.ZV")
awk -v stow="$stow" -v each="$each" -v messages="$MESSAGES" -v lines="$LINES" -v rounds="$ROUNDS" -v bytes="$bytes" 'BEGIN {
  ratio = stow / each
  printf "qwkhandoff --stow: %d messages of %d lines (archive of %.0f bytes), median of %d rounds\n", messages, lines, bytes, rounds
  printf "  qwkhandoff --stow            %9.1f ms  (%.3f ms a message)\n", stow / 1e6, stow / 1e6 / messages
  printf "  %d stowmail runs, shell loop %9.1f ms  (%.3f ms a message)\n", messages, each / 1e6, each / 1e6 / messages
  printf "  ratio %.3f (goal at most 1.2): %s\n", ratio, ratio <= 1.2 ? "met" : "NOT met"
}'
fi

# The large archive: the blocks of the packet moved to conference 2, so that
# none is one of the packet's, repeated up to the size.
big=$work/big
mkdir "$big"
tail -n +5 "$work/a/BENCH.ZV" | sed 's|^Conf & Msg Num:      1/|Conf \& Msg Num:      2/|' >"$work/blocks"
head -n 4 "$work/a/BENCH.ZV" >"$big/BENCH.ZV"
for ((i = 0; i < 16; i++)); do cat "$work/blocks"; done >"$work/blocks16"
while [ "$(stat -c %s "$big/BENCH.ZV")" -lt $(( BIG_MIB * 1048576 )) ]; do cat "$work/blocks16" >>"$big/BENCH.ZV"; done
rm -f "$work/blocks" "$work/blocks16"
bigSize=$(stat -c %s "$big/BENCH.ZV")
cat "$big/BENCH.ZV" >/dev/null  # in the page cache, as an archive in use is
sync  # and on the disk, so that its write-back does not fall into the runs' flushes

# The first run onto it: no cache yet, the archive read whole.
start=$(now); stowAll "$big"; first=$(( $(now) - start ))
truncate -s "$bigSize" "$big/BENCH.ZV"

declare -a bigTimes emptyTimes
for ((round = 1; round <= ROUNDS; round++)); do
  rm -rf "$work/a"
  mkdir "$work/a"
  start=$(now); stowAll "$work/a"; emptyTimes+=($(( $(now) - start )))
  start=$(now); stowAll "$big"; bigTimes+=($(( $(now) - start )))
  [ "$(stat -c %s "$big/BENCH.ZV")" -gt "$bigSize" ] || { echo "qwk_stow_bench: nothing archived onto the large archive" >&2; exit 1; }
  truncate -s "$bigSize" "$big/BENCH.ZV"
done
onBig=$(median "${bigTimes[@]}")
onEmpty=$(median "${emptyTimes[@]}")
awk -v big="$onBig" -v first="$first" -v empty="$onEmpty" -v size="$bigSize" -v messages="$MESSAGES" -v rounds="$ROUNDS" 'BEGIN {
  ratio = big / empty
  printf "qwkhandoff --stow of %d messages onto an archive of %.0f bytes, median of %d rounds\n", messages, size, rounds
  printf "  onto the large archive       %9.1f ms\n", big / 1e6
  printf "  the first run onto it        %9.1f ms  (no cache yet)\n", first / 1e6
  printf "  into a new archive           %9.1f ms\n", empty / 1e6
  printf "  ratio %.3f (goal at most 1.1): %s\n", ratio, ratio <= 1.1 ? "met" : "NOT met"
}'
