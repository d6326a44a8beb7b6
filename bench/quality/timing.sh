#!/bin/bash
# Whole-process time of the speed change on a 3-second mu-law prompt:
# sonvert (when built) and our engine's WAV tool against sox tempo -s and /bin/true.
# Usage: bench/quality/timing.sh [BUILD_DIR]   (prints a Markdown table)
set -euo pipefail
build=${1:-$(dirname "$0")/../../build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v en-us -w "$work/raw.wav" "Please enter your mailbox number, followed by the pound key, then your password."
sox "$work/raw.wav" -r 8000 -c 1 -e mu-law "$work/prompt.wav" pad 0.2 trim 0 3
sox "$work/prompt.wav" -e signed-integer -b 16 "$work/prompt16.wav"
cmds=()
names=()
if [ -x "$build/bin/sonvert" ]; then
  names+=("sonvert prompt.wav out.wav -speed:110 -tsm:ritmo.dll")
  cmds+=("$build/bin/sonvert $work/prompt.wav $work/out1.wav -speed:110 -tsm:ritmo.dll")
fi
if [ -x "$build/bench/tsm_wav" ]; then
  names+=("tsm_wav (engine alone, 16-bit PCM in and out)")
  cmds+=("$build/bench/tsm_wav $work/prompt16.wav $work/out2.wav 110")
fi
names+=("sox prompt.wav out.wav tempo -s 1.1" "/bin/true")
cmds+=("sox $work/prompt.wav $work/out3.wav tempo -s 1.1" "/bin/true")
args=()
for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
hyperfine -N --warmup 20 --runs 300 --export-markdown "$work/t.md" "${args[@]}" >/dev/null
cat "$work/t.md"

# Peak resident size of a one-hour 8 kHz mu-law file converted at the ends of the range.
if [ -x "$build/bin/sonvert" ]; then
  for i in $(seq 1 1200); do echo "$work/prompt.wav"; done > "$work/list"
  sox $(cat "$work/list") "$work/hour.wav"
  echo
  echo "| sonvert on a one-hour 8 kHz mu-law file | peak resident size | CPU time |"
  echo "|---|---:|---:|"
  for speed in 60 140; do
    /usr/bin/time -f "%M %U %S" -o "$work/rss" "$build/bin/sonvert" "$work/hour.wav" "$work/hour-out.wav" \
      -speed:$speed -tsm:ritmo.dll >/dev/null
    read -r kib user sys < "$work/rss"
    echo "| -speed:$speed | $((kib / 1024)) MiB | $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') s |"
  done
fi
