#!/bin/sh
# The kernel settings a test changes for its length: "note FILE" keeps
# their values before it, "check FILE" after it says whether they are back,
# puts back any that is not, and then fails.
set -u
settings="/proc/sys/fs/protected_symlinks"
mode=$1
noted=$2
case $mode in
note)
  : >"$noted"
  for setting in $settings; do
    [ -r "$setting" ] && echo "$setting $(cat "$setting")" >>"$noted"
  done
  ;;
check)
  changed=0
  while read -r setting was; do
    now=$(cat "$setting")
    if [ "$now" = "$was" ]; then
      echo "$setting is $was, as before the tests"
    else
      echo "$setting is $now, was $was before the tests: putting it back"
      echo "$was" >"$setting" || echo "$setting could not be put back"
      changed=1
    fi
  done <"$noted"
  exit $changed
  ;;
esac
