#!/usr/bin/env bash
# The benchmarks of `make bench`: every figure against a baseline measured in
# the same run, printed as one table (also written to BUILD/bench-results.md).
#
#   bash bench/run.sh BUILD_DIR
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

for program in stowmail zvconv zvconfig zv_benchmarks bench_inputs zvconv_baseline ncurses_baseline ptydrive; do
  [ -x "$BIN/$program" ] || { echo "bench: $BIN/$program is missing (build with -DZV_BENCH=ON)" >&2; exit 1; }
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
TIMING_NOTE="hyperfine $(hyperfine --version 2>/dev/null | awk '{print $2}')"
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

# ---- STOWMAIL: one run against a 1 GiB archive and against an empty one

say "STOWMAIL: 1 GiB archive against an empty one"
"$BIN/bench_inputs" handoff "$WORK/message.txt" 20 "$TEXT"
mkdir -p "$WORK/tail" "$WORK/empty" "$WORK/big" "$WORK/copy" "$WORK/count"
# The real text at the end of the big archive: a header and three blocks.
for _ in 1 2 3; do "$BIN/stowmail" "$WORK/message.txt" "$WORK/tail/" </dev/null >>"$LOG"; done
TAIL=$WORK/tail/BENCH.ZV
GIB=$((1 << 30))
truncate -s $GIB "$WORK/big/BENCH.ZV"
dd if="$TAIL" of="$WORK/big/BENCH.ZV" bs=4096 seek=$((GIB - $(size_of "$TAIL"))) oflag=seek_bytes conv=notrunc status=none
cmp -s <(tail -c 128 "$WORK/big/BENCH.ZV") <(tail -c 128 "$TAIL") || { echo "bench: big archive has no real tail" >&2; exit 1; }
: >"$WORK/empty/BENCH.ZV"
# Before each run the archive is cut back to its size and that is flushed,
# so that the run's own flush at the close does not also carry the cut.
# The difference sought is small against the noise of a shared machine:
# twice the rounds here.
MODE=direct
read -r BIG_MS EMPTY_MS < <(ROUNDS=$((ROUNDS * 2)) interleaved_ms \
  "sh -c \"truncate -s $GIB '$WORK/big/BENCH.ZV' && sync '$WORK/big/BENCH.ZV'\"" \
  "'$BIN/stowmail' '$WORK/message.txt' '$WORK/big/'" \
  "sh -c \"truncate -s 0 '$WORK/empty/BENCH.ZV' && sync '$WORK/empty/BENCH.ZV'\"" \
  "'$BIN/stowmail' '$WORK/message.txt' '$WORK/empty/'")
MODE=shell
need "$BIG_MS" "$EMPTY_MS"
[ "$(size_of "$WORK/big/BENCH.ZV")" -gt $GIB ] || { echo "bench: STOWMAIL did not append to the big archive" >&2; exit 1; }
R=$(ratio "$BIG_MS" "$EMPTY_MS")
row "STOWMAIL: one run (20-line message; $((2 * ROUNDS * PER_ROUND)) runs each), 1 GiB archive / empty archive" "$(fmt "$BIG_MS") ms" "$(fmt "$EMPTY_MS") ms" "$R" "≤ 1.05" "$(at_most "$R" 1.05)"

# ---- STOWMAIL: a long message against cat of the same bytes
#
# Line 17 is read as a 16-bit number, so one run copies at most 32,767
# lines: a line 17 of 100000 means -31072, and no text line at all.

say "STOWMAIL: 32,767-line message against cat"
"$BIN/bench_inputs" handoff "$WORK/handoff32k.txt" 32767 "$TEXT"
# Beside cat, where the difference comes from: the same bytes copied in the
# 5120-byte blocks STOWMAIL reads and writes (cat copies the file in the
# kernel with copy_file_range), then also with the flush to the disk at the
# close that STOWMAIL makes.
read -r COPY_MS CAT_MS DD_MS DDSYNC_MS < <(interleaved_ms \
  "rm -f '$WORK/copy/BENCH.ZV'" "'$BIN/stowmail' '$WORK/handoff32k.txt' '$WORK/copy/' </dev/null >'$WORK/out.txt'" \
  "rm -f '$WORK/copy/CAT.TXT'" "cat '$WORK/handoff32k.txt' >'$WORK/copy/CAT.TXT'" \
  "rm -f '$WORK/copy/DD.TXT'" "dd if='$WORK/handoff32k.txt' of='$WORK/copy/DD.TXT' bs=5120 status=none" \
  "rm -f '$WORK/copy/DD.TXT'" "dd if='$WORK/handoff32k.txt' of='$WORK/copy/DD.TXT' bs=5120 conv=fsync status=none")
need "$COPY_MS" "$CAT_MS" "$DD_MS" "$DDSYNC_MS"
R=$(ratio "$COPY_MS" "$CAT_MS")
row "STOWMAIL: 32,767-line message ($(grouped "$(size_of "$WORK/handoff32k.txt")") bytes), time / \`cat\` of the hand-off file to the same disk" \
  "$(fmt "$COPY_MS") ms" "$(fmt "$CAT_MS") ms" "$R" "≤ 1.5" "$(at_most "$R" 1.5)"
row "STOWMAIL: the same, time / \`dd bs=5120\` (the same 5120-byte reads and writes, nothing else)" \
  "$(fmt "$COPY_MS") ms" "$(fmt "$DD_MS") ms" "$(ratio "$COPY_MS" "$DD_MS")" "(for comparison)" "—"
row "STOWMAIL: the same, time / \`dd bs=5120 conv=fsync\` (and the flush to the disk at the close)" \
  "$(fmt "$COPY_MS") ms" "$(fmt "$DDSYNC_MS") ms" "$(ratio "$COPY_MS" "$DDSYNC_MS")" "(for comparison)" "—"

# ---- STOWMAIL: write calls per run

# write_calls HANDOFF DIR: "archive-writes all-writes bytes-added" of one run.
write_calls() {
  local handoff=$1 dir=$2 trace=$WORK/strace.txt before after
  before=$( [ -e "$dir/BENCH.ZV" ] && size_of "$dir/BENCH.ZV" || echo 0)
  strace -f -qq -e signal=none -e trace=openat,open,creat,write,pwrite64,writev,pwritev,pwritev2 -o "$trace" \
    "$BIN/stowmail" "$handoff" "$dir/" </dev/null >"$WORK/out.txt"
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
rm -f "$WORK/big/BENCH.ZV"

# ---- ZVCONV: 100,000 records against the minimal loop

say "ZVCONV: 100,000 records against a minimal read/write loop"
mkdir -p "$WORK/zvconv"
"$BIN/bench_inputs" zvcfg "$WORK/zvconv/ZV.CFG" 100000
MODE=direct
read -r CONV_MS LOOP_MS < <(cd "$WORK/zvconv" && interleaved_ms "true" "'$BIN/zvconv'" "true" "'$BIN/zvconv_baseline'")
MODE=shell
need "$CONV_MS" "$LOOP_MS"
(cd "$WORK/zvconv" && "$BIN/zvconv")
[ "$(size_of "$WORK/zvconv/ZV2.CFG")" -eq 11000000 ] || { echo "bench: ZVCONV did not write 100,000 records" >&2; exit 1; }
# Where the time goes: user and system time of one run of each.
cpu_split() {
  [ -x /usr/bin/time ] || { echo "(no /usr/bin/time)"; return; }
  (cd "$WORK/zvconv" && /usr/bin/time -f '%U %S' -o "$WORK/time.txt" "$1")
  awk '{ printf "user %.0f ms, system %.0f ms", $1 * 1000, $2 * 1000 }' "$WORK/time.txt"
}
CONV_SPLIT=$(cpu_split "$BIN/zvconv")
LOOP_SPLIT=$(cpu_split "$BIN/zvconv_baseline")
R=$(ratio "$CONV_MS" "$LOOP_MS")
row "ZVCONV: 100,000 records ($(grouped "$(size_of "$WORK/zvconv/ZV.CFG")")-byte ZV.CFG), time / minimal loop (one read of 62, one write of 110 per record)" \
  "$(fmt "$CONV_MS") ms ($CONV_SPLIT)" "$(fmt "$LOOP_MS") ms ($LOOP_SPLIT)" "$R" "≤ 1.2" "$(at_most "$R" 1.2)"

# ---- ZVCONFIG on a pseudo-terminal of 80x25

say "ZVCONFIG: start-up, idle CPU, bytes per key"
mkdir -p "$WORK/zvconfig"
cp "$SRC/demo/ZV2.CFG" "$WORK/zvconfig/ZV2.CFG"
figure() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
"$BIN/ptydrive" --runs 5 -- "$BIN/ncurses_baseline" >/dev/null  # warm-up
"$BIN/ptydrive" --runs 5 -- "$BIN/zvconfig" "$WORK/zvconfig" >/dev/null
: >"$WORK/zv-start.txt"
: >"$WORK/nc-start.txt"
for ((round = 0; round < ROUNDS; round++)); do
  if ((round % 2 == 0)); then order=(zv nc); else order=(nc zv); fi
  for which in "${order[@]}"; do
    if [ $which = zv ]; then
      "$BIN/ptydrive" --runs "$PER_ROUND" -- "$BIN/zvconfig" "$WORK/zvconfig" >>"$WORK/zv-start.txt"
    else
      "$BIN/ptydrive" --runs "$PER_ROUND" -- "$BIN/ncurses_baseline" >>"$WORK/nc-start.txt"
    fi
  done
done
awk '$1 == "startup_run_ms" { print $2 }' "$WORK/zv-start.txt" >"$WORK/times.zv"
awk '$1 == "startup_run_ms" { print $2 }' "$WORK/nc-start.txt" >"$WORK/times.nc"
ZV_MS=$(median_of "$WORK/times.zv")
NC_MS=$(median_of "$WORK/times.nc")
need "$ZV_MS" "$NC_MS"
R=$(ratio "$ZV_MS" "$NC_MS")
row "ZVCONFIG: start-up to the first full screen, time / minimal ncurses program drawing one 80x25 screen" \
  "$(fmt "$ZV_MS") ms" "$(fmt "$NC_MS") ms" "$R" "≤ 2" "$(at_most "$R" 2)"

"$BIN/ptydrive" --idle 10 -- "$BIN/zvconfig" "$WORK/zvconfig" >"$WORK/zv-idle.txt"
IDLE_CPU=$(figure idle_cpu_ms "$WORK/zv-idle.txt")
IDLE_S=$(figure idle_seconds "$WORK/zv-idle.txt")
IDLE_PCT=$(figure idle_cpu_percent "$WORK/zv-idle.txt")
WAKEUPS=$(figure idle_wakeups_per_second "$WORK/zv-idle.txt")
row "ZVCONFIG: CPU used while waiting 10 s for a key ($WAKEUPS wake-ups a second, $(figure idle_output_bytes "$WORK/zv-idle.txt") bytes written)" \
  "$(fmt "$IDLE_CPU") ms" "$(awk -v s="$IDLE_S" 'BEGIN { printf "%.0f", s * 1000 }') ms waited" "$(awk -v v="$IDLE_PCT" 'BEGIN { printf "%.3f", v }') %" "< 0.5 % of a core" "$(below "$IDLE_PCT" 0.5)"

WAKEUPS_IDLE=$(bash "$SRC/bench/idle_wakeups.sh" "$BIN" 10)
row "ZVCONFIG: wake-ups a second while idle (waiting 10 s for a key)" "$WAKEUPS_IDLE" "—" "—" "0" "$(at_most "$WAKEUPS_IDLE" 0)"

# Keys as xterm sends them in keypad mode (ZVCONFIG turns that on); F10
# saves the copy and ends.
"$BIN/ptydrive" --dump --end '\e[21~' --key 'Right=\eOC' --key 'F1=\eOP' --key 'char=a' --key 'Enter=\r' \
  -- "$BIN/zvconfig" "$WORK/zvconfig" >"$WORK/zv-keys.txt"
KEY_CHAR=$(figure key_bytes_char "$WORK/zv-keys.txt")
KEY_RIGHT=$(figure key_bytes_Right "$WORK/zv-keys.txt")
row "ZVCONFIG: bytes sent to the terminal for one typed character in a field (To, overwrite)" \
  "$KEY_CHAR" "—" "—" "< 64" "$(below "$KEY_CHAR" 64)"
row "ZVCONFIG: bytes sent to the terminal for one Right between records" \
  "$KEY_RIGHT" "—" "—" "< 1,000" "$(below "$KEY_RIGHT" 1000)"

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
read -r A_BIG A_UNIT < <(gb "BM_AppendOneBlock/1073741824")
read -r A_SMALL _ < <(gb "BM_AppendOneBlock/1024")
R=$(ratio "$A_BIG" "$A_SMALL")
row "STOWMAIL in-process: open for appending + one block, 1 GiB / 1 KiB archive" \
  "$(fmt "$A_BIG") $A_UNIT" "$(fmt "$A_SMALL") $A_UNIT" "$R" "≤ 1.05" "$(at_most "$R" 1.05)"
read -r AC_BIG _ < <(gb "BM_AppendOneBlockAndClose/1073741824")
read -r AC_SMALL _ < <(gb "BM_AppendOneBlockAndClose/1024")
row "STOWMAIL in-process: the same and the close (the write and the flush to the disk), 1 GiB / 1 KiB archive" \
  "$(fmt "$AC_BIG") $A_UNIT" "$(fmt "$AC_SMALL") $A_UNIT" "$(ratio "$AC_BIG" "$AC_SMALL")" "(the file system's part)" "—"
read -r C_TEXT C_UNIT < <(gb "BM_CopyMessageText")
read -r C_BASE _ < <(gb "BM_CopyBaseline")
row "STOWMAIL in-process: copying the 32,767 lines to /dev/null / the bytes read and written 5120 at a time" \
  "$(fmt "$C_TEXT") $C_UNIT" "$(fmt "$C_BASE") $C_UNIT" "$(ratio "$C_TEXT" "$C_BASE")" "(CPU side of the copy)" "—"
read -r Z_LOOP Z_UNIT < <(gb "BM_ZvconvLoop")
read -r Z_BASE _ < <(gb "BM_RecordLoopBaseline")
row "ZVCONV in-process: the record loop over 100,000 records / one read and one write per record" \
  "$(fmt "$Z_LOOP") $Z_UNIT" "$(fmt "$Z_BASE") $Z_UNIT" "$(ratio "$Z_LOOP" "$Z_BASE")" "(without the process start)" "—"
read -r E_NS E_UNIT < <(gb "BM_RecordFileAtEnd")
read -r V_NS _ < <(gb "BM_ConvertRecord")
row "ZVCONV in-process: the end-of-file test / the conversion of one record" \
  "$(fmt "$E_NS") $E_UNIT" "$(fmt "$V_NS") $E_UNIT" "$(ratio "$E_NS" "$V_NS")" "(per record)" "—"

# ---- the table

{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) CPUs ($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)), Linux $(uname -r), $(df -T "$WORK" | awk 'NR == 2 { print $2 }') file system."
  echo "Timing: $TIMING_NOTE."
  echo "ZVCONFIG: on a pseudo-terminal of 80x25 (TERM=xterm-256color, C.UTF-8), started and timed by bench/ptydrive in the same rounds."
  echo
  echo "| measure | value | baseline | ratio | goal | met? |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"
} | tee "$RESULTS"
echo
say "table written to $RESULTS; details in $WORK"
