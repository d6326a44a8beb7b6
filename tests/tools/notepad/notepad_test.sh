#!/usr/bin/env bash
# notepad.exe passes on an opener that could not open the file, and returns once
# an opener that keeps running has started a viewer.
#   notepad_test.sh <notepad.exe>
set -u
notepad=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The opener's behaviour <TAB> notepad.exe's status <TAB> what its standard error must hold
while IFS=$'\t' read -r opener want says; do
  printf '#!/bin/sh\necho $$ > "%s/pid"\necho "$1" > "%s/opened"\n%s\n' "$work" "$work" "$opener" > "$work/bin/xdg-open"
  chmod 755 "$work/bin/xdg-open"
  rm -f "$work/opened"
  got=0
  PATH="$work/bin:$PATH" "$notepad" 'C:\logs\Velmora Log.TXT' 2>"$work/err" || got=$?
  [ "$got" = "$want" ] || fail "opener '$opener': status $got, not $want"
  if [ -z "$says" ]; then
    [ ! -s "$work/err" ] || fail "opener '$opener': standard error holds $(cat "$work/err")"
  else
    grep -qF -- "$says" "$work/err" || fail "opener '$opener': standard error lacks '$says': $(cat "$work/err")"
  fi
  [ "$(cat "$work/opened" 2>/dev/null)" = "C:/logs/Velmora Log.TXT" ] || fail "opener '$opener' was given $(cat "$work/opened" 2>/dev/null)"
  kill "$(cat "$work/pid")" 2>/dev/null
done <<'CASES'
exit 0	0	
exit 3	3	could not open C:/logs/Velmora Log.TXT (exit status 3)
kill -9 $$	137	exit status 137
exec sleep 600	0	
CASES

# No opener on the PATH at all.
got=0
PATH="$work/none" "$notepad" /tmp/x.TXT 2>"$work/err" || got=$?
[ "$got" = 1 ] || fail "without xdg-open: status $got, not 1"
grep -q "cannot start xdg-open" "$work/err" || fail "without xdg-open: $(cat "$work/err")"
exit $((failures > 0))
