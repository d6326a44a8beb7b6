#!/usr/bin/env bash
# Start-up cost of one converter run: sonvert copying a 3-second mu-law prompt
# (as the utility calls it, speed 100, and at speed 80) against /bin/true in the
# same hyperfine run, plus a run that loads libavcodec (a G.723.1 destination).
#   bench/startup/run.sh [build directory]
# Reports timings; never fails on a figure.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
sonvert="$build/bin/sonvert"
[ -x "$sonvert" ] || { echo "missing $sonvert: build first"; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/bench-packages.txt)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A private trace setting, so the runs print nothing and the user's level stays as it is.
export BASEKIT_TRACE_INI="$work/trace.ini"
printf '[TRACE]\r\nLevel=0\r\n' >"$BASEKIT_TRACE_INI"

espeak-ng -v en-us -s 150 -w "$work/raw.wav" "Please enter your password, then press the pound key." 2>/dev/null ||
  sox -n -r 8000 -c 1 "$work/raw.wav" synth 3 sine 300-900 vol 0.5
sox -q "$work/raw.wav" -r 8000 -c 1 -e mu-law "$work/prompt.wav"

hyperfine -N --warmup 20 --runs "${RUNS:-300}" --prepare "rm -f $work/out.wav" \
  --export-markdown "$work/startup.md" \
  -n "/bin/true" "/bin/true" \
  -n "sonvert mu-law copy" "$sonvert $work/prompt.wav $work/out.wav -speed:100 -tsm:ritmo.dll" \
  -n "sonvert mu-law speed 80" "$sonvert $work/prompt.wav $work/out.wav -speed:80 -tsm:ritmo.dll" \
  -n "sonvert to G.723.1 (loads libavcodec)" "$sonvert $work/prompt.wav -ulaw $work/out.wav -g7231"
cat "$work/startup.md"
