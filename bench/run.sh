#!/usr/bin/env bash
# The benchmarks of `make bench`: every figure against a baseline measured in
# the same run, printed as one table (also written to BUILD/bench-results.md).
# A baseline is the plain tool that does only the same job (dd, a minimal
# ncurses program, the same run in an empty directory).
#
#   bash bench/run.sh BUILD_DIR
#
# ZV_BENCH_PROGRAMS names another directory of stowmail, zvconv and zvconfig
# to measure (another build, say), against the same baselines.
#
# bench/qwk_stow_bench.sh, a script of its own, gives the QWK row; the
# terminal figures come from bench/ptydrive (bench/idle_wakeups.sh prints
# the wake-ups alone).
#
# Whole processes are timed with hyperfine (repeated timing with date when it
# is missing), write calls counted with strace, ZVCONFIG driven on a
# pseudo-terminal by bench/ptydrive, in-process parts with Google Benchmark.
# ZV_BENCH_RUNS sets the number of timed runs per command (default 100),
# ZV_BENCH_ROUNDS the rounds they are spread over (default 10).
set -euo pipefail

BUILD=$(cd "${1:-build-bench}" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
BIN=$BUILD/bin
PROGRAMS=$(cd "${ZV_BENCH_PROGRAMS:-$BIN}" && pwd)
WORK=$BUILD/bench-work
RUNS=${ZV_BENCH_RUNS:-100}
RESULTS=$BUILD/bench-results.md

# STOWMAIL is to run with no terminal, as a reader or a script starts it.
# With a controlling terminal the measurements run in a session of their
# own (ZVCONFIG gets its terminal from ptydrive); Ctrl-C still ends them.
if [ -z "${ZV_BENCH_DETACHED:-}" ] && (exec 3</dev/tty) 2>/dev/null; then
  export ZV_BENCH_DETACHED=1
  setsid -w bash "$0" "$@" </dev/null &
  inner=$!
  trap 'kill -TERM -- -$inner 2>/dev/null; kill -TERM $inner 2>/dev/null; exit 130' INT TERM HUP
  wait $inner
  exit $?
fi

for program in zv_benchmarks bench_inputs ncurses_baseline ptydrive; do
  [ -x "$BIN/$program" ] || { echo "bench: $BIN/$program is missing (build with -DZV_BENCH=ON)" >&2; exit 1; }
done
for program in stowmail zvconv zvconfig; do
  [ -x "$PROGRAMS/$program" ] || { echo "bench: $PROGRAMS/$program is missing" >&2; exit 1; }
done

rm -rf "$WORK"
mkdir -p "$WORK"
LOG=$WORK/bench.log
: >"$LOG"
say() { echo "bench: $*"; }

ROUNDS=${ZV_BENCH_ROUNDS:-10}
PER_ROUND=$(( (RUNS + ROUNDS - 1) / ROUNDS ))
HAVE_HYPERFINE=1
command -v hyperfine >/dev/null || HAVE_HYPERFINE=0
[ -n "${ZV_BENCH_NO_HYPERFINE:-}" ] && HAVE_HYPERFINE=0
TIMING_NOTE="hyperfine $(hyperfine --version 2>/dev/null | awk '{print $2}' || true)"
if [ $HAVE_HYPERFINE = 0 ]; then
  TIMING_NOTE="without hyperfine (not installed or ZV_BENCH_NO_HYPERFINE set): timed by bench/run.sh itself, the shell's start included"
  say "$TIMING_NOTE"
fi
TIMING_NOTE="$TIMING_NOTE; the commands of each ratio take turns in $ROUNDS rounds of $PER_ROUND runs (2 warm-up runs each), the median of all $((ROUNDS * PER_ROUND)) runs taken"

# ---- timing

# run_times PREPARE COMMAND N: the wall times of N runs of COMMAND in
# milliseconds, one a line; PREPARE runs (untimed) before each run. COMMAND
# runs in sh, whose own start hyperfine measures and takes off. With
# MODE=direct (set by the caller) COMMAND is started directly instead, its
# input /dev/null and its output $WORK/out.txt: for the figures of a few
# milliseconds, where the shell's start would blur the difference.
MODE=shell
run_times() {
  local prepare=$1 command=$2 n=$3
  if [ $HAVE_HYPERFINE = 1 ]; then
    local json=$WORK/hyperfine.json direct=()
    [ $MODE = direct ] && direct=(-N --output="$WORK/out.txt")  # an absolute path: a file, not a policy
    rm -f "$json"
    hyperfine --style basic "${direct[@]}" --warmup 2 --runs "$n" --prepare "$prepare" --export-json "$json" \
      "$command" >>"$LOG" 2>&1 || { echo "bench: hyperfine failed on: $command (see $LOG)" >&2; exit 1; }
    awk '/"times": \[/ { on = 1; next } on && /\]/ { exit } on { gsub(/[ ,]/, ""); printf "%.4f\n", $0 * 1000 }' "$json"
    return
  fi
  local i start end
  for ((i = 0; i < n + 2; i++)); do
    sh -c "$prepare"
    if [ $MODE = direct ]; then
      start=$EPOCHREALTIME
      eval "$command" </dev/null >"$WORK/out.txt"
      end=$EPOCHREALTIME
    else
      start=$EPOCHREALTIME
      sh -c "$command"
      end=$EPOCHREALTIME
    fi
    if [ $i -ge 2 ]; then awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", (b - a) * 1000 }'; fi
  done
}

median_of() { sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR == 0) exit; printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# interleaved_ms PREPARE1 COMMAND1 [PREPARE2 COMMAND2 ...]: the median wall
# time of each COMMAND in milliseconds, on one line. The commands take turns,
# round after round (in the other order every other round), so that a
# change in the machine's load falls on all of them alike.
interleaved_ms() {
  local n=$(($# / 2)) round i k
  local PER_ROUND=${PER_ROUND_HERE:-$PER_ROUND}
  local -a prepares commands
  for ((k = 0; k < n; k++)); do
    prepares[k]=${*:2*k+1:1}
    commands[k]=${*:2*k+2:1}
    : >"$WORK/times.$k"
  done
  for ((round = 0; round < ROUNDS; round++)); do
    for ((i = 0; i < n; i++)); do
      k=$((round % 2 == 0 ? i : n - 1 - i))
      run_times "${prepares[k]}" "${commands[k]}" "$PER_ROUND" >>"$WORK/times.$k" || exit 1
    done
  done
  for ((k = 0; k < n; k++)); do printf '%s ' "$(median_of "$WORK/times.$k")"; done
  echo
}

# Stops the run when a figure is missing (a measurement failed on the way).
need() {
  local v
  for v in "$@"; do
    awk -v v="$v" 'BEGIN { exit !(v + 0 > 0) }' || { echo "bench: a measurement failed (see $LOG)" >&2; exit 1; }
  done
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
is_number() { awk -v v="$1" 'BEGIN { exit !(v ~ /^[0-9]+(\.[0-9]+)?$/) }'; }
at_most() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "yes" : "**no**") }'; }
below() { awk -v v="$1" -v g="$2" 'BEGIN { print (v < g ? "yes" : "**no**") }'; }
size_of() { stat -c %s "$1"; }
# Three significant digits or so, for the table.
grouped() { echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }
fmt() { awk -v v="$1" 'BEGIN { printf (v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.2f"), v }'; }

ROWS=()
row() { ROWS+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }

export BIOS_ICA=D2
TEXT=$SRC/tests/fixtures/cp437/REKPIC.TXT
NOTE_RUNS=$((ROUNDS * PER_ROUND))

# cut_back FILE SIZE: the prepare step of a run that appends to FILE: cut it
# back to SIZE and flush that, so that the run's own flush does not also
# carry the cut.
cut_back() { echo "sh -c \"truncate -s $2 '$1' && sync '$1'\""; }

# ---- STOWMAIL: a 20-line message onto an archive against dd appending the
# same block (one process, one read, one write, one flush)

say "STOWMAIL: 20-line message against dd appending the same block"
"$BIN/bench_inputs" handoff "$WORK/message.txt" 20 "$TEXT"
mkdir -p "$WORK/tail" "$WORK/onto" "$WORK/dd" "$WORK/empty" "$WORK/big" "$WORK/copy" "$WORK/count"
# The real text of an archive: a header and three blocks.
for _ in 1 2 3; do "$PROGRAMS/stowmail" "$WORK/message.txt" "$WORK/tail/" </dev/null >>"$LOG"; done
TAIL=$WORK/tail/BENCH.ZV
TAIL_SIZE=$(size_of "$TAIL")
cp "$TAIL" "$WORK/onto/BENCH.ZV"
"$PROGRAMS/stowmail" "$WORK/message.txt" "$WORK/onto/" </dev/null >>"$LOG"
tail -c +$((TAIL_SIZE + 1)) "$WORK/onto/BENCH.ZV" >"$WORK/block.txt"
BLOCK_SIZE=$(size_of "$WORK/block.txt")
cp "$TAIL" "$WORK/dd/BENCH.ZV"
MODE=direct
read -r ONTO_MS DDAPPEND_MS < <(interleaved_ms \
  "$(cut_back "$WORK/onto/BENCH.ZV" "$TAIL_SIZE")" "'$PROGRAMS/stowmail' '$WORK/message.txt' '$WORK/onto/'" \
  "$(cut_back "$WORK/dd/BENCH.ZV" "$TAIL_SIZE")" "dd if='$WORK/block.txt' of='$WORK/dd/BENCH.ZV' bs=$BLOCK_SIZE oflag=append conv=notrunc,fsync status=none")
MODE=shell
need "$ONTO_MS" "$DDAPPEND_MS"
cmp -s <(tail -c "$BLOCK_SIZE" "$WORK/onto/BENCH.ZV") "$WORK/block.txt" || { echo "bench: STOWMAIL appended another block" >&2; exit 1; }
R=$(ratio "$ONTO_MS" "$DDAPPEND_MS")
row "STOWMAIL: 20-line message onto an archive ($(grouped "$BLOCK_SIZE")-byte block; $NOTE_RUNS runs each), time / \`dd bs=$BLOCK_SIZE oflag=append conv=notrunc,fsync\` of the same block" \
  "$(fmt "$ONTO_MS") ms" "$(fmt "$DDAPPEND_MS") ms" "$R" "≤ 1.1" "$(at_most "$R" 1.1)"

# ---- STOWMAIL: one run against a 1 GiB archive and against an empty one

say "STOWMAIL: 1 GiB archive against an empty one"
GIB=$((1 << 30))
truncate -s $GIB "$WORK/big/BENCH.ZV"
dd if="$TAIL" of="$WORK/big/BENCH.ZV" bs=4096 seek=$((GIB - TAIL_SIZE)) oflag=seek_bytes conv=notrunc status=none
cmp -s <(tail -c 128 "$WORK/big/BENCH.ZV") <(tail -c 128 "$TAIL") || { echo "bench: big archive has no real tail" >&2; exit 1; }
: >"$WORK/empty/BENCH.ZV"
# The difference sought is small against the noise of a shared machine:
# twice the rounds here.
MODE=direct
read -r BIG_MS EMPTY_MS < <(ROUNDS=$((ROUNDS * 2)) interleaved_ms \
  "$(cut_back "$WORK/big/BENCH.ZV" $GIB)" "'$PROGRAMS/stowmail' '$WORK/message.txt' '$WORK/big/'" \
  "$(cut_back "$WORK/empty/BENCH.ZV" 0)" "'$PROGRAMS/stowmail' '$WORK/message.txt' '$WORK/empty/'")
MODE=shell
need "$BIG_MS" "$EMPTY_MS"
[ "$(size_of "$WORK/big/BENCH.ZV")" -gt $GIB ] || { echo "bench: STOWMAIL did not append to the big archive" >&2; exit 1; }
R=$(ratio "$BIG_MS" "$EMPTY_MS")
row "STOWMAIL: one run (20-line message; $((2 * NOTE_RUNS)) runs each), 1 GiB archive / empty archive" "$(fmt "$BIG_MS") ms" "$(fmt "$EMPTY_MS") ms" "$R" "≤ 1.05" "$(at_most "$R" 1.05)"

# ---- STOWMAIL: a long message against dd of the same bytes
#
# Line 17 is read as a 16-bit number, so one run copies at most 32,767
# lines: a line 17 of 100000 means -31072, and no text line at all.

say "STOWMAIL: 32,767-line message against dd"
"$BIN/bench_inputs" handoff "$WORK/handoff32k.txt" 32767 "$TEXT"
read -r COPY_MS DDSYNC_MS < <(interleaved_ms \
  "rm -f '$WORK/copy/BENCH.ZV'" "'$PROGRAMS/stowmail' '$WORK/handoff32k.txt' '$WORK/copy/' </dev/null >'$WORK/out.txt'" \
  "rm -f '$WORK/copy/DD.TXT'" "dd if='$WORK/handoff32k.txt' of='$WORK/copy/DD.TXT' bs=5120 conv=fsync status=none")
need "$COPY_MS" "$DDSYNC_MS"
R=$(ratio "$COPY_MS" "$DDSYNC_MS")
row "STOWMAIL: 32,767-line message ($(grouped "$(size_of "$WORK/handoff32k.txt")") bytes) into a new archive, time / \`dd bs=5120 conv=fsync\` of the hand-off file" \
  "$(fmt "$COPY_MS") ms" "$(fmt "$DDSYNC_MS") ms" "$R" "≤ 1.1" "$(at_most "$R" 1.1)"

# ---- STOWMAIL: write calls per run

# write_calls HANDOFF DIR: "archive-writes all-writes bytes-added" of one run.
write_calls() {
  local handoff=$1 dir=$2 trace=$WORK/strace.txt before after
  before=$( [ -e "$dir/BENCH.ZV" ] && size_of "$dir/BENCH.ZV" || echo 0)
  strace -f -qq -e signal=none -e trace=openat,open,creat,write,pwrite64,writev,pwritev,pwritev2 -o "$trace" \
    "$PROGRAMS/stowmail" "$handoff" "$dir/" </dev/null >"$WORK/out.txt"
  after=$(size_of "$dir/BENCH.ZV")
  awk -v archive="BENCH.ZV\"" -v added=$((after - before)) '
    { sub(/^[0-9]+ +/, "") }
    /^(openat|open|creat)\(/ && index($0, archive) { if (match($0, /= [0-9]+$/)) fd = substr($0, RSTART + 2) }
    /^(write|pwrite64|writev|pwritev|pwritev2)\(/ {
      all++
      split($0, a, /[(,]/)
      if (fd != "" && a[2] == fd) onArchive++
    }
    END { printf "%d %d %d\n", onArchive, all, added }' "$trace"
}

say "STOWMAIL: write calls"
if command -v strace >/dev/null; then
  rm -f "$WORK/count/BENCH.ZV"
  read -r W_ARCH W_ALL W_BYTES < <(write_calls "$WORK/handoff32k.txt" "$WORK/count")
  W_GOAL=$(( (W_BYTES + 5119) / 5120 ))
  row "STOWMAIL: write calls, 32,767-line message into a new archive ($(grouped "$W_BYTES") bytes; write calls of the whole run: $W_ALL)" \
    "$W_ARCH" "⌈bytes / 5120⌉ = $W_GOAL" "+$((W_ARCH - W_GOAL))" "≤ ⌈bytes / 5120⌉ + 1" "$( [ "$W_ARCH" -le $((W_GOAL + 1)) ] && echo yes || echo '**no**')"
  truncate -s $GIB "$WORK/big/BENCH.ZV"
  read -r W_ARCH W_ALL W_BYTES < <(write_calls "$WORK/message.txt" "$WORK/big")
  W_GOAL=$(( (W_BYTES + 5119) / 5120 ))
  row "STOWMAIL: write calls, 20-line message onto the 1 GiB archive ($(grouped "$W_BYTES") bytes; write calls of the whole run: $W_ALL)" \
    "$W_ARCH" "⌈bytes / 5120⌉ = $W_GOAL" "+$((W_ARCH - W_GOAL))" "≤ ⌈bytes / 5120⌉ + 1" "$( [ "$W_ARCH" -le $((W_GOAL + 1)) ] && echo yes || echo '**no**')"
else
  row "STOWMAIL: write calls (strace is not installed)" "n/a" "—" "—" "≤ ⌈bytes / 5120⌉ + 1" "n/a"
fi
rm -f "$WORK/big/BENCH.ZV"

# ---- STOWMAIL: a new archive in a directory of 10,000 files against an
# empty directory (the file names are looked up without regard to case)

say "STOWMAIL: new archive in a directory of 10,000 files against an empty one"
mkdir -p "$WORK/crowded" "$WORK/lonely"
(cd "$WORK/crowded" && for ((i = 0; i < 10000; i++)); do printf '%s\0' "MSG$i.TXT"; done | xargs -0 touch)
[ "$(find "$WORK/crowded" -type f | wc -l)" -eq 10000 ] || { echo "bench: the crowded directory is not 10,000 files" >&2; exit 1; }
MODE=direct
read -r CROWDED_MS LONELY_MS < <(interleaved_ms \
  "rm -f '$WORK/crowded/BENCH.ZV'" "'$PROGRAMS/stowmail' '$WORK/message.txt' '$WORK/crowded/'" \
  "rm -f '$WORK/lonely/BENCH.ZV'" "'$PROGRAMS/stowmail' '$WORK/message.txt' '$WORK/lonely/'")
MODE=shell
need "$CROWDED_MS" "$LONELY_MS"
[ -s "$WORK/crowded/BENCH.ZV" ] || { echo "bench: STOWMAIL made no archive among the 10,000 files" >&2; exit 1; }
R=$(ratio "$CROWDED_MS" "$LONELY_MS")
row "STOWMAIL: creating a new archive (20-line message), directory of 10,000 files / empty directory" \
  "$(fmt "$CROWDED_MS") ms" "$(fmt "$LONELY_MS") ms" "$R" "≤ 1.2" "$(at_most "$R" 1.2)"
rm -rf "$WORK/crowded"

# ---- ZVCONV: 100,000 records against dd writing as much

say "ZVCONV: 100,000 records against dd writing a file of the output's size"
mkdir -p "$WORK/zvconv"
"$BIN/bench_inputs" zvcfg "$WORK/zvconv/ZV.CFG" 100000
(cd "$WORK/zvconv" && "$PROGRAMS/zvconv")
OUT_SIZE=$(size_of "$WORK/zvconv/ZV2.CFG")
[ "$OUT_SIZE" -eq 11000000 ] || { echo "bench: ZVCONV did not write 100,000 records" >&2; exit 1; }
# dd reads the input (twice over, as the output is larger) and writes that
# many bytes in 64 KiB blocks, then flushes.
cat "$WORK/zvconv/ZV.CFG" "$WORK/zvconv/ZV.CFG" >"$WORK/zvconv/TWICE.CFG"
# Each run writes 11 MB to the disk: a fifth of the runs.
MODE=direct
read -r CONV_MS DDCONV_MS < <(cd "$WORK/zvconv" && ROUNDS=$(( (ROUNDS + 1) / 2 )) PER_ROUND_HERE=$(( (PER_ROUND + 4) / 5 * 2 )) interleaved_ms \
  "true" "'$PROGRAMS/zvconv'" \
  "rm -f '$WORK/zvconv/DD.CFG'" "dd if='$WORK/zvconv/TWICE.CFG' of='$WORK/zvconv/DD.CFG' bs=65536 count=$OUT_SIZE iflag=count_bytes conv=fsync status=none")
MODE=shell
need "$CONV_MS" "$DDCONV_MS"
[ "$(size_of "$WORK/zvconv/DD.CFG")" -eq "$OUT_SIZE" ] || { echo "bench: dd wrote another size" >&2; exit 1; }
# Where the time goes: user and system time of one run of each.
cpu_split() {
  [ -x /usr/bin/time ] || { echo "(no /usr/bin/time)"; return; }
  (cd "$WORK/zvconv" && /usr/bin/time -f '%U %S' -o "$WORK/time.txt" "$@")
  awk '{ printf "user %.0f ms, system %.0f ms", $1 * 1000, $2 * 1000 }' "$WORK/time.txt"
}
CONV_SPLIT=$(cpu_split "$PROGRAMS/zvconv")
DDCONV_SPLIT=$(cpu_split dd if="$WORK/zvconv/TWICE.CFG" of="$WORK/zvconv/DD.CFG" bs=65536 count="$OUT_SIZE" iflag=count_bytes conv=fsync status=none)
R=$(ratio "$CONV_MS" "$DDCONV_MS")
row "ZVCONV: 100,000 records ($(grouped "$(size_of "$WORK/zvconv/ZV.CFG")")-byte ZV.CFG to $(grouped "$OUT_SIZE") bytes), time / \`dd bs=65536 conv=fsync\` writing $(grouped "$OUT_SIZE") bytes read from the input" \
  "$(fmt "$CONV_MS") ms ($CONV_SPLIT)" "$(fmt "$DDCONV_MS") ms ($DDCONV_SPLIT)" "$R" "≤ 2" "$(at_most "$R" 2)"
rm -f "$WORK/zvconv/TWICE.CFG" "$WORK/zvconv/DD.CFG"

# ---- ZVCONFIG on a pseudo-terminal of 80x25

say "ZVCONFIG: start-up, wake-ups, bytes per key"
mkdir -p "$WORK/zvconfig"
cp "$SRC/demo/ZV2.CFG" "$WORK/zvconfig/ZV2.CFG"
# The baseline draws the very cells of ZVCONFIG's first screen.
"$BIN/bench_inputs" screen "$WORK/zvconfig" "$WORK/screen.cells"
figure() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
"$BIN/ptydrive" --runs 5 -- "$BIN/ncurses_baseline" "$WORK/screen.cells" >/dev/null  # warm-up
"$BIN/ptydrive" --runs 5 -- "$PROGRAMS/zvconfig" "$WORK/zvconfig" >/dev/null
: >"$WORK/zv-start.txt"
: >"$WORK/nc-start.txt"
for ((round = 0; round < ROUNDS; round++)); do
  if ((round % 2 == 0)); then order=(zv nc); else order=(nc zv); fi
  for which in "${order[@]}"; do
    if [ $which = zv ]; then
      "$BIN/ptydrive" --runs "$PER_ROUND" -- "$PROGRAMS/zvconfig" "$WORK/zvconfig" >>"$WORK/zv-start.txt"
    else
      "$BIN/ptydrive" --runs "$PER_ROUND" -- "$BIN/ncurses_baseline" "$WORK/screen.cells" >>"$WORK/nc-start.txt"
    fi
  done
done
awk '$1 == "startup_run_ms" { print $2 }' "$WORK/zv-start.txt" >"$WORK/times.zv"
awk '$1 == "startup_run_ms" { print $2 }' "$WORK/nc-start.txt" >"$WORK/times.nc"
ZV_MS=$(median_of "$WORK/times.zv")
NC_MS=$(median_of "$WORK/times.nc")
need "$ZV_MS" "$NC_MS"
R=$(ratio "$ZV_MS" "$NC_MS")
row "ZVCONFIG: start-up to the first full screen, time / minimal ncurses program drawing the same 80x25 cells" \
  "$(fmt "$ZV_MS") ms" "$(fmt "$NC_MS") ms" "$R" "≤ 1.1" "$(at_most "$R" 1.1)"

"$BIN/ptydrive" --idle 10 -- "$PROGRAMS/zvconfig" "$WORK/zvconfig" >"$WORK/zv-idle.txt"
IDLE_CPU=$(figure idle_cpu_ms "$WORK/zv-idle.txt")
IDLE_S=$(figure idle_seconds "$WORK/zv-idle.txt")
IDLE_PCT=$(figure idle_cpu_percent "$WORK/zv-idle.txt")
# Keys as xterm sends them in keypad mode (ZVCONFIG turns that on); F10
# saves the copy and ends.
"$BIN/ptydrive" --dump --end '\e[21~' --key 'Right=\eOC' --key 'F1=\eOP' --key 'char=a' --key 'Enter=\r' \
  -- "$PROGRAMS/zvconfig" "$WORK/zvconfig" >"$WORK/zv-keys.txt"
KEY_RIGHT=$(figure key_bytes_Right "$WORK/zv-keys.txt")

TERMINAL_SOURCE="bench/ptydrive"
TERMINAL_WAKEUPS=$(figure idle_wakeups_per_second "$WORK/zv-idle.txt")
TERMINAL_CHAR_BYTES=$(figure key_bytes_char "$WORK/zv-keys.txt")
if is_number "$TERMINAL_WAKEUPS"; then
  row "ZVCONFIG: wake-ups a second while waiting 10 s for a key ($TERMINAL_SOURCE)" "$TERMINAL_WAKEUPS" "—" "—" "0" "$(at_most "$TERMINAL_WAKEUPS" 0)"
else
  row "ZVCONFIG: wake-ups a second while waiting for a key" "n/a" "—" "—" "0" "n/a"
fi
if is_number "$TERMINAL_CHAR_BYTES"; then
  row "ZVCONFIG: bytes sent to the terminal for one typed character in a field, the character included ($TERMINAL_SOURCE)" \
    "$TERMINAL_CHAR_BYTES" "—" "—" "≤ 12" "$(at_most "$TERMINAL_CHAR_BYTES" 12)"
else
  row "ZVCONFIG: bytes sent to the terminal for one typed character" "n/a" "—" "—" "≤ 12" "n/a"
fi
row "ZVCONFIG: CPU used while waiting 10 s for a key ($(figure idle_output_bytes "$WORK/zv-idle.txt") bytes written)" \
  "$(fmt "$IDLE_CPU") ms" "$(awk -v s="$IDLE_S" 'BEGIN { printf "%.0f", s * 1000 }') ms waited" "$(awk -v v="$IDLE_PCT" 'BEGIN { printf "%.3f", v }') %" "< 0.5 % of a core" "$(below "$IDLE_PCT" 0.5)"
row "ZVCONFIG: bytes sent to the terminal for one Right between records" \
  "$KEY_RIGHT" "—" "—" "< 1,000" "$(below "$KEY_RIGHT" 1000)"

# ---- QWK packets (bench/qwk_stow_bench.sh)

say "QWK: qwkhandoff --stow of 1,000 messages against 1,000 stowmail runs"
QWK_OUT=$(QWK_BENCH_DETACHED=1 bash "$SRC/bench/qwk_stow_bench.sh" "$BUILD" </dev/null 2>>"$LOG")
echo "$QWK_OUT" >>"$LOG"
QWK_STOW_MS=$(echo "$QWK_OUT" | awk '/qwkhandoff --stow +[0-9]/ { print $3 }')
QWK_EACH_MS=$(echo "$QWK_OUT" | awk '/stowmail runs, shell loop/ { print $6 }')
need "$QWK_STOW_MS" "$QWK_EACH_MS"
R=$(ratio "$QWK_STOW_MS" "$QWK_EACH_MS")
row "QWKHANDOFF: --stow of a 1,000-message packet / 1,000 STOWMAIL runs from ready hand-off files" \
  "$(fmt "$QWK_STOW_MS") ms" "$(fmt "$QWK_EACH_MS") ms" "$R" "≤ 1.2" "$(at_most "$R" 1.2)"
QWK_BIG_MS=$(echo "$QWK_OUT" | awk '/onto the large archive/ { print $4 }')
QWK_NEW_MS=$(echo "$QWK_OUT" | awk '/into a new archive/ { print $4 }')
need "$QWK_BIG_MS" "$QWK_NEW_MS"
R=$(ratio "$QWK_BIG_MS" "$QWK_NEW_MS")
row "QWKHANDOFF: --stow of the 1,000 messages, onto a 1 GiB archive holding none of them / into a new archive" \
  "$(fmt "$QWK_BIG_MS") ms" "$(fmt "$QWK_NEW_MS") ms" "$R" "≤ 1.1" "$(at_most "$R" 1.1)"

# ---- In-process figures (Google Benchmark)

say "in-process figures (Google Benchmark)"
cp "$WORK/handoff32k.txt" "$WORK/HANDOFF.TXT"
ZV_BENCH_DIR=$WORK "$BIN/zv_benchmarks" --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$WORK/gbench.json" --benchmark_out_format=json >>"$LOG" 2>&1
# The median real time of a benchmark, in its own unit: "time unit".
gb() {
  awk -v want="\"$1_median\"," '
    $1 == "\"name\":" { hit = ($2 == want) }
    hit && $1 == "\"real_time\":" { t = $2; sub(/,$/, "", t) }
    hit && $1 == "\"time_unit\":" { u = $2; gsub(/[",]/, "", u); if (u == "us") u = "µs"; printf "%.3f %s\n", t, u; exit }' "$WORK/gbench.json"
}
read -r C_TEXT C_UNIT < <(gb "BM_CopyMessageText")
read -r C_BASE _ < <(gb "BM_CopyBaseline")
R=$(ratio "$C_TEXT" "$C_BASE")
row "STOWMAIL in-process: copying the 32,767 lines to /dev/null / the same bytes read and written 5120 at a time" \
  "$(fmt "$C_TEXT") $C_UNIT" "$(fmt "$C_BASE") $C_UNIT" "$R" "≤ 1.5" "$(at_most "$R" 1.5)"
read -r A_BIG A_UNIT < <(gb "BM_AppendOneBlock/1073741824")
read -r A_SMALL _ < <(gb "BM_AppendOneBlock/1024")
R=$(ratio "$A_BIG" "$A_SMALL")
row "STOWMAIL in-process: open for appending + one block, 1 GiB / 1 KiB archive" \
  "$(fmt "$A_BIG") $A_UNIT" "$(fmt "$A_SMALL") $A_UNIT" "$R" "≤ 1.05" "$(at_most "$R" 1.05)"
read -r AC_BIG _ < <(gb "BM_AppendOneBlockAndClose/1073741824")
read -r AC_SMALL _ < <(gb "BM_AppendOneBlockAndClose/1024")
row "STOWMAIL in-process: the same and the close (the write and the flush to the disk), 1 GiB / 1 KiB archive" \
  "$(fmt "$AC_BIG") $A_UNIT" "$(fmt "$AC_SMALL") $A_UNIT" "$(ratio "$AC_BIG" "$AC_SMALL")" "(the file system's part)" "—"
read -r Z_LOOP Z_UNIT < <(gb "BM_ConvertLegacyFile")
read -r Z_BASE _ < <(gb "BM_RecordBlocksBaseline")
row "ZVCONV in-process: the conversion of 100,000 records into a new ZV2.CFG / the same bytes read and written in blocks of 1024 records and flushed" \
  "$(fmt "$Z_LOOP") $Z_UNIT" "$(fmt "$Z_BASE") $Z_UNIT" "$(ratio "$Z_LOOP" "$Z_BASE")" "(without the process start)" "—"
read -r E_NS E_UNIT < <(gb "BM_RecordFileAtEnd")
read -r V_NS _ < <(gb "BM_ConvertRecord")
row "ZVCONV in-process: the end-of-file test / the conversion of one record" \
  "$(fmt "$E_NS") $E_UNIT" "$(fmt "$V_NS") $E_UNIT" "$(ratio "$E_NS" "$V_NS")" "(per record)" "—"

# ---- the table

{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) CPUs ($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)), Linux $(uname -r), $(df -T "$WORK" | awk 'NR == 2 { print $2 }') file system."
  echo "Timing: $TIMING_NOTE."
  [ "$PROGRAMS" = "$BIN" ] || echo "Programs measured: those of $PROGRAMS."
  echo "ZVCONFIG: on a pseudo-terminal of 80x25 (TERM=xterm-256color, C.UTF-8), started and timed by bench/ptydrive in the same rounds."
  echo
  echo "| measure | value | baseline | ratio | goal | met? |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"
} | tee "$RESULTS"
echo
say "table written to $RESULTS; details in $WORK"
