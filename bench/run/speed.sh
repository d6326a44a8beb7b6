#!/usr/bin/env bash
# A whole headless speed run over N real recorded prompts, with and without a backup, against a
# plain shell loop of `sox tempo -s` over the same files, side by side in one hyperfine run;
# then, from one traced run each, the flushes and program starts of a run.
#   bench/run/speed.sh [build directory] [prompt count, default 568]
#   RUNS=n  runs per command (default 3); KEEP=1 keeps the work folder (host, prompts, copy of
#   the program folder) for a closer look, and prints its path
# Needs the packages of scripts/bench-packages.txt. Reports figures; never fails on one.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-568}
runs=${RUNS:-3}

for tool in Velmora sonvert wavspeed.bat XCOPY notepad.exe; do
  [ -e "$build/bin/$tool" ] || { echo "missing $build/bin/$tool: build first" >&2; exit 1; }
done
for tool in hyperfine sox strace python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: install scripts/bench-packages.txt" >&2; exit 1; }
done
. "$(dirname "$0")/host.sh"
check_voices

work=$(mktemp -d)
if [ "${KEEP:-0}" = 1 ]; then trap 'echo "work folder kept: $work"' EXIT; else trap 'rm -rf "$work"' EXIT; fi

# The program folder is a copy of the build's: the run's lock, temporary files and logs go
# there, not into the build tree, and a rebuild during the benchmark cannot change the program.
cp -a "$build/bin" "$work/bin"

# ---- The prompts: every k-th of the voices' recordings by sorted path (no silences), as
# 8 kHz mono mu-law WAV like the host's prompts, one sub-folder per voice.
pristine="$work/pristine/ENU"
pick_prompts "$count" "$pristine"

# ---- The host: registry, status command (off line) and prompt root.
make_host "$work"
export QT_QPA_PLATFORM=offscreen
backup="$work/backup"
reset="rm -rf '$prompts/ENU' '$backup' && cp -r '$pristine' '$prompts/ENU'"
velmora_backup="'$work/bin/Velmora' --batch --language ENU --speed 120 --backup '$backup' --yes"
velmora_plain="'$work/bin/Velmora' --batch --language ENU --speed 120 --yes"

cat > "$work/loop.sh" <<SH
#!/bin/sh
# The same change of every prompt, by hand: convert to a temporary file, copy it back.
tmp='$work/loop-tmp.wav'
find '$prompts/ENU' -name '*.wav' | sort | while IFS= read -r f; do
  sox "\$f" "\$tmp" tempo -s 1.2 && cp "\$tmp" "\$f"
done
rm -f "\$tmp"
SH
chmod 755 "$work/loop.sh"

# The floor of any run that starts one converter per prompt through wavspeed.bat: that loop alone,
# with the flush Velmora spares the converter spared here too.
cat > "$work/converter-loop.sh" <<SH
#!/bin/sh
tmp='$work/bin/myTempWAVFile1.wav'
find '$prompts/ENU' -name '*.wav' | sort | while IFS= read -r f; do
  VELMORA_DEFER_FLUSH=1 '$work/bin/wavspeed.bat' "\$f" "\$tmp" -speed:120 -tsm:ritmo.dll >/dev/null && cp "\$tmp" "\$f"
done
rm -f "\$tmp"
SH
chmod 755 "$work/converter-loop.sh"

# One run first, to see that the set-up works (and to warm the caches).
bash -c "$reset"
if ! bash -c "$velmora_backup" >/dev/null 2>"$work/check.err"; then
  cat "$work/check.err" >&2
  echo "the check run failed" >&2
  exit 1
fi
changed=0
while IFS= read -r f; do
  cmp -s "$f" "$pristine/${f#"$prompts/ENU/"}" || changed=$((changed + 1))
done < <(find "$prompts/ENU" -name '*.wav')
echo "== $count recorded prompts ($seconds s of speech, $(nproc) cores), speed 120 %: the check run changed $changed"

hyperfine --style basic --runs "$runs" --prepare "$reset" \
  -n "Velmora --batch, --backup" "$velmora_backup" \
  -n "Velmora --batch, no backup" "$velmora_plain" \
  -n "shell loop: wavspeed.bat, cp (no Velmora)" "'$work/converter-loop.sh'" \
  -n "shell loop: sox tempo -s 1.2, cp" "'$work/loop.sh'" \
  --export-markdown "$work/result.md" --export-json "$work/result.json" >/dev/null
cat "$work/result.md"
python3 - "$work/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
loop = r[-1]["mean"]
for x in r[:-1]:
    print(f"{x['command']}: {x['mean'] / loop:.2f} x the sox loop (mean {x['mean']:.2f} s, "
          f"min {x['min']:.2f} s; loop mean {loop:.2f} s)")
PY

# ---- Flushes and program starts of one run each, by strace (which slows the run itself).
trace() {
  local label=$1 command=$2 log="$work/trace.log"
  bash -c "$reset"
  eval "strace -f -qq -o '$log' -e trace=fsync,fdatasync,syncfs,execve $command" >/dev/null 2>&1 || true
  echo "-- $label (under strace)"
  # A call another process interrupts is logged in two lines: its start names the program,
  # its end the result.
  awk '
    function started(pid, path) { sub(/.*\//, "", path); ok[path]++; programs++ }
    $2 ~ /^(fsync|fdatasync|syncfs)\(/ { split($2, s, "("); n[s[1]]++ }
    $2 ~ /^execve\(/ {
      calls++
      path = $2; sub(/^execve\("/, "", path); sub(/".*/, "", path)
      if ($0 ~ /unfinished/) pending[$1] = path
      else if ($NF == "0") started($1, path)
    }
    $2 == "<..." && $3 == "execve" && $NF == "0" { started($1, pending[$1]) }
    END {
      printf "fsync %d, fdatasync %d, syncfs %d; execve %d calls, %d programs started:", n["fsync"], n["fdatasync"], n["syncfs"], calls, programs
      for (p in ok) printf " %s %d", p, ok[p]
      printf "\n"
    }' "$log"
}
trace "Velmora --batch, --backup" "$velmora_backup"
trace "Velmora --batch, no backup" "$velmora_plain"
trace "shell loop: sox tempo -s 1.2, cp" "'$work/loop.sh'"
