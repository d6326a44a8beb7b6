#!/usr/bin/env bash
# The C++ sources keep the layout of .clang-format: prints each file that does not
# and what clang-format would change. `clang-format -i <file>` fixes one.
#   scripts/check-format.sh [clang-format]
set -u
formatter=${1:-clang-format}
cd "$(dirname "$0")/.." || exit 2
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi
out=$("$formatter" --dry-run --Werror "${files[@]}" 2>&1)
if [ -n "$out" ]; then
  echo "$out" | grep -E '^[^ ].*: (error|warning):' | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  echo "$out" | head -60
  exit 1
fi
