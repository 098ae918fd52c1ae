#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, all at once, and fails when any
# of them finds something (a crash, a failed check, a hang, a leak).
#
#   fuzz/run-fuzzers.sh [--smoke] BUILD_DIR SECONDS [MAX_RUNS]
#
# Without --smoke each target works on its own copy of the committed corpus
# in BUILD_DIR/fuzz-corpus/, which keeps what it finds for the next run. With
# --smoke the committed corpus is only read and what is found is thrown away.
# Findings are saved in BUILD_DIR/fuzz-findings/.
set -uo pipefail

smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  shift
fi
build=$(cd "$1" && pwd)
seconds=$2
maxRuns=${3:-0}
here=$(cd "$(dirname "$0")" && pwd)

# Target and the longest input worth trying.
targets=(
  "handoff_archive 16384"
  "zv2cfg_editor 16600"
  "zvcfg_convert 8192"
  "key_decoder 4096"
  "field_editor 1024"
  "dos_path 4096"
  "qwk_packet 16384"
  "archive_export 65536"
)

findings="$build/fuzz-findings"
logs="$build/fuzz-logs"
mkdir -p "$findings" "$logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

pids=()
names=()
for entry in "${targets[@]}"; do
  read -r name maxLen <<<"$entry"
  seeds="$here/corpus/$name"
  if [ "$smoke" -eq 1 ]; then
    work="$scratch/$name"
    mkdir -p "$work"
    dirs=("$work" "$seeds")
  else
    work="$build/fuzz-corpus/$name"
    mkdir -p "$work"
    cp -n "$seeds"/* "$work"/ 2>/dev/null || true
    dirs=("$work")
  fi
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -runs="$((maxRuns > 0 ? maxRuns : -1))" \
    -timeout=10 -rss_limit_mb=2048 -max_len="$maxLen" -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "${dirs[@]}" >"$logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  log="$logs/$name.log"
  if wait "${pids[$i]}"; then
    result="no findings"
  else
    result="FINDING (see $log and $findings/)"
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  printf 'fuzz_%-16s %10s runs  %s\n' "$name" "${runs:-?}" "$result"
  if [ "$result" != "no findings" ]; then
    grep -E "FINDING|ERROR|runtime error|SUMMARY" "$log" | head -n 5 | sed 's/^/    /'
  fi
done
exit "$failed"
