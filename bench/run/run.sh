#!/usr/bin/env bash
# A whole run over 500 prompts against a plain shell loop calling wavspeed.bat
# on the same prompts: the run should cost little beyond the converter itself.
#   bench/run/run.sh [build directory] [prompt count]
# Reports timings (hyperfine); never fails on a figure.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in sonvert wavspeed.bat XCOPY notepad.exe; do
  [ -e "$build/bin/$tool" ] || { echo "missing $build/bin/$tool: build first"; exit 1; }
done
[ -x "$build/bench/velmora_run_bench" ] || { echo "missing $build/bench/velmora_run_bench"; exit 1; }

# The program directory of the run: the shipped helpers, and room for its temporary files and logs.
mkdir -p "$work/bin"
for tool in sonvert wavspeed.bat XCOPY notepad.exe; do ln -s "$build/bin/$tool" "$work/bin/$tool"; done

# 500 spoken prompts of about two seconds, 8 kHz mu-law, in five folders.
espeak-ng -v en-us -s 150 -w "$work/raw.wav" "Please enter your password, then press the pound key."
sox -q "$work/raw.wav" -r 8000 -c 1 -e mu-law "$work/prompt.wav"
pristine="$work/pristine/ENU"
for ((i = 0; i < count; i++)); do
  d="$pristine/set$((i % 5))"
  mkdir -p "$d"
  cp "$work/prompt.wav" "$d/p$i.wav"
done
. "$(dirname "$0")/host.sh"
make_host "$work"
reset="rm -rf '$prompts/ENU' && cp -r '$pristine' '$prompts/ENU'"

cat > "$work/loop.sh" <<SH
#!/bin/sh
# What the run does per prompt, without the window: convert, copy back, delete.
find '$prompts/ENU' -name '*.wav' | sort | while read -r f; do
  '$work/bin/wavspeed.bat' "\$f" '$work/bin/myTemp.wav' -speed:120 -tsm:ritmo.dll >/dev/null
  cp '$work/bin/myTemp.wav' "\$f" && rm -f '$work/bin/myTemp.wav'
done
SH
chmod 755 "$work/loop.sh"

echo "== $count prompts at 120 percent, no backup"
hyperfine --style basic --runs "${RUNS:-3}" --prepare "$reset" \
  -n "Velmora run (offscreen)" "'$build/bench/velmora_run_bench' '$work/bin' 120 >/dev/null" \
  -n "shell loop over wavspeed.bat" "'$work/loop.sh'" \
  --export-markdown "$work/result.md"
cat "$work/result.md"
