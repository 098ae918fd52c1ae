#!/usr/bin/env bash
# Builds the last commit from two clones in directories of different names
# and depths, the second with every file dated long ago (as an old
# checkout is), each the same way (`make deb`, and a plain CMake build of
# the programs), and compares the results byte for byte. Prints the checksums;
# fails when any file differs. The clones are removed at the end.
# Usage: tools/repro-check.sh [JOBS]
set -euo pipefail
jobs=${1:-6}
source=$(git rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clones=("$work/a/zelvane" "$work/b/deeper/other-name")
for clone in "${clones[@]}"; do
  mkdir -p "$(dirname "$clone")"
  git clone -q "$source" "$clone"
  (cd "$clone" && git checkout -q "$(git -C "$source" rev-parse HEAD)")
  if [ "$clone" = "${clones[1]}" ]; then
    find "$clone" -path "$clone/.git" -prune -o -exec touch -h -d @946684800 {} +
  fi
  make -C "$clone" deb JOBS="$jobs" >"$clone.deb.log" 2>&1 || { cat "$clone.deb.log"; exit 1; }
  cmake -S "$clone" -B "$clone/build-programs" -G Ninja -DZV_TESTS=OFF >/dev/null
  cmake --build "$clone/build-programs" -j "$jobs" >/dev/null
done
sums() {
  (cd "$1" && sha256sum build/deb/*.deb build-programs/bin/*)
}
sums "${clones[0]}"
if ! diff <(sums "${clones[0]}") <(sums "${clones[1]}") >&2; then
  echo "repro-check: the two clones gave different files" >&2
  exit 1
fi
echo "repro-check: both clones gave these bytes"
