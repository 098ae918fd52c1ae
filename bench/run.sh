#!/usr/bin/env bash
# The benchmarks of `make bench` (bench/run.py, Python 3 and its standard
# library only), run as a reader or a script starts STOWMAIL: without a
# terminal. With a controlling terminal they run in a session of their own
# (ZVCONFIG gets its terminal from bench/ptydrive); Ctrl-C still ends them.
#
#   bash bench/run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${ZV_BENCH_DETACHED:-}" ] && (exec 3</dev/tty) 2>/dev/null; then
  export ZV_BENCH_DETACHED=1
  setsid -w python3 "$here/run.py" "$@" </dev/null &
  inner=$!
  trap 'kill -TERM -- -$inner 2>/dev/null; kill -TERM $inner 2>/dev/null; exit 130' INT TERM HUP
  wait $inner
  exit $?
fi
exec python3 "$here/run.py" "$@"
