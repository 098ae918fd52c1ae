#!/usr/bin/env bash
# Fails when a library of the project calls a function of the project that
# neither it nor the libraries it declares (and theirs, in turn) define: a
# call that links only because some program happens to add the right
# library. Reads BUILD/library-links.txt, written by CMake
# (zv_write_library_links), and the libraries' archives and objects, so the
# build must have run.
#   tools/link-holes.sh BUILD
set -euo pipefail
build=${1:?usage: link-holes.sh BUILD}
links=$build/library-links.txt
[ -f "$links" ] || { echo "link-holes: no $links: configure $build first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A files declared
libraries=()
while IFS='|' read -r name objects deps; do
  [ -n "$name" ] || continue
  libraries+=("$name")
  files[$name]=$objects
  declared[$name]=$deps
done <"$links"

# Per library: what it defines (any kind, so that an inline function
# defined in a link counts), what it defines strongly (its own functions and
# data, not templates a header instantiates anywhere) and what it calls.
for name in "${libraries[@]}"; do
  : >"$work/$name.defined"
  : >"$work/$name.strong"
  : >"$work/$name.called"
  [ -n "${files[$name]}" ] || continue
  for file in ${files[$name]}; do
    [ -f "$file" ] || { echo "link-holes: $file of $name is not built: build $build first" >&2; exit 2; }
  done
  # shellcheck disable=SC2086
  nm -P -g --defined-only ${files[$name]} 2>/dev/null | awk 'NF >= 2 {print $1}' | sort -u >"$work/$name.defined"
  # shellcheck disable=SC2086
  nm -P -g --defined-only ${files[$name]} 2>/dev/null | awk 'NF >= 2 && $2 ~ /^[TDBRG]$/ {print $1}' |
    sort -u >"$work/$name.strong"
  # shellcheck disable=SC2086
  nm -P -u ${files[$name]} 2>/dev/null | awk 'NF >= 2 && $2 == "U" {print $1}' | sort -u >"$work/$name.called"
done

# Who defines each of the project's own functions.
for name in "${libraries[@]}"; do
  sed "s/\$/ $name/" "$work/$name.strong"
done | sort -k1,1 >"$work/project"

holes=0
for name in "${libraries[@]}"; do
  [ -s "$work/$name.called" ] || continue
  # The library and everything its declared links bring, transitively.
  reach=("$name")
  declare -A seen=([$name]=1)
  for ((i = 0; i < ${#reach[@]}; i++)); do
    for dep in ${declared[${reach[$i]}]}; do
      [ -n "${seen[$dep]:-}" ] && continue
      seen[$dep]=1
      reach+=("$dep")
    done
  done
  unset seen
  for lib in "${reach[@]}"; do cat "$work/$lib.defined"; done | sort -u >"$work/reach"
  # Called, defined by the project, and not within reach.
  missing=$(comm -23 "$work/$name.called" "$work/reach" | join - "$work/project" || true)
  if [ -n "$missing" ]; then
    while read -r symbol owner; do
      echo "link-holes: $name calls $(c++filt "$symbol") of $owner, which it does not link" >&2
      holes=$((holes + 1))
    done <<<"$missing"
  fi
done

if [ "$holes" -gt 0 ]; then
  echo "link-holes: $holes call(s) that only a program's other libraries meet" >&2
  exit 1
fi
echo "link-holes: every library's calls are met by its declared links (${#libraries[@]} libraries)"
