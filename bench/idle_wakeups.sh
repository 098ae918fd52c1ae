#!/bin/bash
# ZVCONFIG's wake-ups a second while it waits for a key: the voluntary
# context switches of the idle program on a pseudo-terminal, per second.
# Prints the one number.
#
#   bench/idle_wakeups.sh BIN_DIR [SECONDS]
#
# BIN_DIR holds zvconfig and ptydrive (a bench build's bin/).
set -euo pipefail
BIN=${1:?usage: idle_wakeups.sh BIN_DIR [SECONDS]}
SECONDS_IDLE=${2:-10}
SRC=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$SRC/demo/ZV2.CFG" "$WORK/ZV2.CFG"
"$BIN/ptydrive" --idle "$SECONDS_IDLE" -- "$BIN/zvconfig" "$WORK" |
  awk '$1 == "idle_wakeups_per_second" { print $2 }'
