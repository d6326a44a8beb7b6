#!/usr/bin/env bash
# Builds the demo host: a registry file, prompt sets in three languages spoken
# by espeak-ng and stored as 8 kHz mu-law WAV, a G.729a folder and hold music.
#   make_host.sh <program directory> <host directory>
# The converter beside the program stores the prompts; sox stands in while
# there is none. An existing host is kept (remove the folder to rebuild), but its
# prompts are put back as first recorded, so every demo run starts from the same set.
set -euo pipefail
bin=$(cd "$1" && pwd)
mkdir -p "$2"
host=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
sonvert="$bin/sonvert"

root="$host/Tessaro/"
prompts="$host/Tessaro/localize/prompts"
pristine="$host/recorded"

if [ -f "$host/.complete" ] && [ -d "$pristine" ]; then
  rm -rf "$prompts"
  cp -a "$pristine" "$prompts"
  echo "Demo host ready in $host (prompts as recorded)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$prompts"
mkdir -p "$prompts"

# 8 kHz mono 16-bit PCM in, 8 kHz mu-law WAV out.
to_ulaw() {
  if [ -x "$sonvert" ] && "$sonvert" "$1" "$2" -ulaw >/dev/null 2>&1 && [ -s "$2" ]; then
    return 0
  fi
  sox "$1" -e mu-law "$2"
}
to_g729() {
  if [ -x "$sonvert" ] && "$sonvert" "$1" "$2" -g729a >/dev/null 2>&1 && [ -s "$2" ]; then
    return 0
  fi
  # No G.729a encoder yet: the listing stops at the folder name alone.
  to_ulaw "$1" "$2"
}

n=0
while IFS='|' read -r lang voice rel text; do
  case "$lang" in ''|\#*) continue ;; esac
  out="$prompts/$lang/$rel.wav"
  mkdir -p "$(dirname "$out")"
  espeak-ng -v "$voice" -s 150 -w "$work/raw.wav" "$text"
  sox -q "$work/raw.wav" -r 8000 -c 1 -b 16 -e signed-integer "$work/pcm.wav"
  to_ulaw "$work/pcm.wav" "$out"
  n=$((n + 1))
  # A few prompts of each set also exist in G.729a, in the folder the server keeps them in.
  case "$rel" in welcome|goodbye|main_menu)
    mkdir -p "$prompts/$lang/g729"
    to_g729 "$work/pcm.wav" "$prompts/$lang/g729/$rel.wav" ;;
  esac
done < "$here/prompts.txt"

# Hold music is no prompt: a short chord that the listing leaves out.
for lang in ENU DEU FRA; do
  sox -q -n -r 8000 -c 1 -b 16 -e signed-integer "$work/hold.wav" synth 3 sine 440 sine 554 sine 659 remix - gain -6
  to_ulaw "$work/hold.wav" "$prompts/$lang/PHHoldMusic.wav"
done

status="$host/vantrel-status"
cat > "$status" <<'SH'
#!/bin/sh
# The demo server's state: 0, off line (32 would be on line).
echo "${VANTREL_DEMO_STATE:-0}"
SH
chmod 755 "$status"

sed -e "s|@ROOT@|$root|" -e "s|@STATUS@|\\\\\"$status\\\\\"|" "$here/registry.reg.in" > "$host/registry.reg"
rm -rf "$pristine"
cp -a "$prompts" "$pristine"
touch "$host/.complete"
echo "Demo host ready in $host: $n prompts in ENU, DEU and FRA"
