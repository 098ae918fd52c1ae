#!/usr/bin/env bash
# Prints the substitution variables zv:Built-Using and zv:Static-Built-Using
# for debian/rules: the source package and exact version of every archive of
# another package that the build linked into the programs
# (BUILD/linked-archives.txt, written by cmake/link_policy.cmake), e.g.
# "gcc-12 (= 12.2.0-14+deb12u1)". Static-Built-Using came with Debian
# Policy 4.7.0: it is left empty (and so out of the package) on a release
# whose lintian does not know the field yet (Debian 12).
# Usage: tools/built-using.sh BUILD-DIRECTORY
set -euo pipefail
build=${1:?usage: tools/built-using.sh BUILD-DIRECTORY}
list=$build/linked-archives.txt
[ -f "$list" ] || { echo "built-using: $list is missing; configure first" >&2; exit 1; }

# The installed package that holds a file; the path as the package lists it
# may be the one through /lib or the one through /usr/lib.
owner() {
  local path=$1 real
  real=$(realpath "$path")
  for candidate in "$path" "$real" "${real#/usr}" "/usr$real"; do
    if found=$(dpkg-query -S "$candidate" 2>/dev/null); then
      echo "${found%%:*}" | sed 's/,.*//'
      return 0
    fi
  done
  return 1
}

declare -A sources=()
while IFS= read -r archive; do
  [ -n "$archive" ] || continue
  package=$(owner "$archive") || { echo "built-using: no installed package holds $archive" >&2; exit 1; }
  source=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$package")
  sources[$source]=1
done <"$list"

fields=$(printf '%s\n' "${!sources[@]}" | LC_ALL=C sort | paste -sd, - | sed 's/,/, /g')
echo "zv:Built-Using=$fields"
known_fields=/usr/share/lintian/data/fields/binary-fields
if [ ! -f "$known_fields" ] || grep -qx 'Static-Built-Using' "$known_fields"; then
  echo "zv:Static-Built-Using=$fields"
else
  echo "zv:Static-Built-Using="
fi
