#!/bin/bash
# Whole-process time of the speed change on a 3-second recorded mu-law prompt, side by side in
# one hyperfine run: sonvert at -speed:110, a sonvert copy at speed 100, our engine's WAV tool,
# sox tempo -s and /bin/true; the first two again run in turn (paired.py); then the peak
# resident size on a one-hour file.
# Usage: bench/quality/timing.sh [BUILD_DIR]   (prints Markdown tables)
# The prompt comes from asterisk-prompt-it-menardi-wav (scripts/bench-packages.txt); without it,
# espeak-ng speaks one.
set -euo pipefail
build=${1:-$(dirname "$0")/../../build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=/usr/share/asterisk/sounds/it_IT_f_Menardi/vm-nobodyavail.wav
if [ ! -f "$src" ]; then
  src="$work/raw.wav"
  espeak-ng -v en-us -w "$src" "Please enter your mailbox number, followed by the pound key, then your password."
fi
sox "$src" -r 8000 -c 1 -e mu-law "$work/prompt.wav" trim 0 3
sox "$work/prompt.wav" -e signed-integer -b 16 "$work/prompt16.wav"
cmds=()
names=()
if [ -x "$build/bin/sonvert" ]; then
  names+=("sonvert prompt.wav out.wav -speed:110 -tsm:ritmo.dll" "sonvert prompt.wav out.wav (copy, speed 100)")
  cmds+=("$build/bin/sonvert $work/prompt.wav $work/out1.wav -speed:110 -tsm:ritmo.dll"
         "$build/bin/sonvert $work/prompt.wav $work/out0.wav")
fi
if [ -x "$build/bench/tsm_wav" ]; then
  names+=("tsm_wav (engine alone, 16-bit PCM in and out)")
  cmds+=("$build/bench/tsm_wav $work/prompt16.wav $work/out2.wav 110")
fi
names+=("sox prompt.wav out.wav tempo -s 1.1" "/bin/true")
cmds+=("sox $work/prompt.wav $work/out3.wav tempo -s 1.1" "/bin/true")
args=()
for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
hyperfine -N --warmup 20 --runs 300 --export-markdown "$work/t.md" --export-json "$work/t.json" "${args[@]}" >/dev/null
cat "$work/t.md"
# CPU time and page faults tell more than the wall clock on a busy machine, the median wall
# time less than the mean moves with a few stalled runs, and the instruction count (valgrind)
# does not depend on the load at all.
echo
echo "| Command | wall, median [ms] | user + system CPU, mean [ms] | minor page faults | instructions |"
echo "|:---|---:|---:|---:|---:|"
i=0
/usr/bin/python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"] + "\t" + "%.2f" % (r["median"] * 1000) + "\t" + "%.2f" % ((r["user"] + r["system"]) * 1000))
' "$work/t.json" | while IFS=$'\t' read -r name median cpu; do
  read -r -a cmd <<< "${cmds[$i]}"
  faults=$(/usr/bin/time -f "%R" "${cmd[@]}" 2>&1 >/dev/null | tail -n1)
  instr=""
  if command -v valgrind >/dev/null; then
    instr=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${cmd[@]}" 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | awk '{ printf "%.2f M", $1 / 1e6 }')
  fi
  echo "| \`$name\` | $median | $cpu | $faults | $instr |"
  i=$((i + 1))
done

# The speed run against the copy once more, the two run in turn round after round, so that a
# machine that changes speed between hyperfine's blocks does not move their difference.
if [ -x "$build/bin/sonvert" ]; then
  echo
  echo "| speed 110 minus copy, run in turn, 300 rounds | median [ms] | 90 % interval of the median [ms] |"
  echo "|---|---:|---:|"
  /usr/bin/python3 "$(dirname "$0")/paired.py" 300 "${cmds[0]}" "${cmds[1]}" |
    while IFS=$'\t' read -r what median lo hi; do echo "| $what | $median | $lo to $hi |"; done
fi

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
