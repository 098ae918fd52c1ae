#!/usr/bin/env bash
# Checks what the built package declares of the C++ runtime linked into its
# programs: Built-Using names the GCC source package at the exact version
# installed, and Depends needs no shared C++ runtime.
# Usage: tools/deb-check.sh PACKAGE.deb
set -euo pipefail
deb=${1:?usage: tools/deb-check.sh PACKAGE.deb}
fail() {
  echo "deb-check: $*" >&2
  exit 1
}
major=$(g++ -dumpversion | cut -d. -f1)
version=$(dpkg-query -W -f='${Version}' "libstdc++-$major-dev")
built_using=$(dpkg-deb -f "$deb" Built-Using)
[ "$built_using" = "gcc-$major (= $version)" ] || fail "Built-Using is '$built_using', not 'gcc-$major (= $version)'"
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in
  *libstdc++*|*libgcc-s*) fail "Depends names the shared C++ runtime: $depends" ;;
esac
listing=$(dpkg-deb -c "$deb")
for file in usr/share/doc/zelvane/copyright usr/share/doc/zelvane/copyright.gcc-runtime.gz \
            usr/share/bash-completion/completions/qwkhandoff; do
  grep -q " \./$file\( ->.*\)\?$" <<<"$listing" || fail "the package lacks /$file"
done
echo "deb-check: $deb: Built-Using: $built_using; Depends: $depends"
