#!/usr/bin/env bash
# Installs the Debian packages given as arguments when they are missing: with
# apt-get when run as root, otherwise by printing the one command to run.
# An argument "a|b|c" names one package that has other names on other Debian
# releases: an installed one of them is enough, else the first that the
# package lists know is installed.
set -euo pipefail

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

known() {
  apt-cache show "$1" >/dev/null 2>&1
}

updated=0
update_lists() {
  if [ "$updated" -eq 0 ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt-get update -qq || true
  fi
  updated=1
}

# The name to install for "a|b|c", or nothing when one is installed.
choose() {
  local -a names
  IFS='|' read -r -a names <<<"$1"
  local name
  for name in "${names[@]}"; do
    if installed "$name"; then return 0; fi
  done
  for attempt in 1 2; do
    for name in "${names[@]}"; do
      if known "$name"; then
        echo "$name"
        return 0
      fi
    done
    # Fresh systems have empty package lists.
    [ "$attempt" -eq 1 ] && update_lists
  done
  echo "${names[0]}"
}

missing=()
for pkg in "$@"; do
  if [[ $pkg == *"|"* ]]; then
    name=$(choose "$pkg")
    [ -n "$name" ] && missing+=("$name")
  elif ! installed "$pkg"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  update_lists
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
