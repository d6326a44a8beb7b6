#!/usr/bin/env bash
# No circle among the utility's files: a file and its header count as one, and
# one includes another when either names the other's header. Prints the circle.
#   scripts/check-includes.sh [tree]   (default: this source tree)
set -u
root=${1:-"$(dirname "$0")/.."}
cd "$root/utility" || exit 2
edges=$(
  for f in *.cpp *.h; do
    from=${f%.*}
    sed -nE 's/^\s*#\s*include\s+"([^"/]+)\.h".*/\1/p' "$f" | while read -r to; do
      if [ "$to" != "$from" ] && [ -e "$to.h" ]; then echo "$from $to"; fi
    done
  done | sort -u
)
if ! out=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null) || [ -n "$out" ]; then
  echo "utility/ includes in a circle:"
  echo "$out" | sed -n 's/^tsort: //p'
  exit 1
fi
