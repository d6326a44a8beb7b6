#!/usr/bin/env bash
# Long fuzz run of the WAV reader under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer. gcc has no libFuzzer, so this builds the library's
# sources and the target directly with clang++.
#   bench/fuzz/run-wav-fuzz.sh [seconds] [work directory]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-300}
work=${2:-$(mktemp -d)}
command -v clang++ >/dev/null || { echo "clang++ is not installed"; exit 1; }
mkdir -p "$work/corpus"

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
       -I"$root/audiokit" -I"$root/sonral" -I"$root/tests/support" $(pkg-config --cflags soxr libmpg123 spandsp))
clang++ "${flags[@]}" -o "$work/sonral_fuzz_wav" \
  "$root"/sonral/*.cpp "$root"/sonral/timescale/*.cpp "$root/tests/sonral/fuzz_wav.cpp" \
  "$root/tests/support/temp_dir.cpp" "$root/tests/support/wav_builder.cpp" \
  $(pkg-config --libs soxr libmpg123 spandsp) -lgsm -lbcg729 -lmp3lame -ldl -lm

# Seeds: one small file of each encoding the library reads.
seed() { "$@" >/dev/null 2>&1 || true; }
src="$work/src.wav"
sox -n -r 8000 -c 1 -b 16 "$src" synth 0.3 sine 300-900 vol 0.5
seed cp "$src" "$work/corpus/pcm.wav"
seed sox "$src" -e u-law "$work/corpus/ulaw.wav"
seed sox "$src" -e a-law "$work/corpus/alaw.wav"
seed sox "$src" -e gsm-full-rate "$work/corpus/gsm.wav"
seed ffmpeg -v error -y -i "$src" -acodec adpcm_g726 -b:a 32k "$work/corpus/g726.wav"
seed ffmpeg -v error -y -i "$src" -acodec g723_1 -b:a 6300 "$work/corpus/g7231.wav"
seed ffmpeg -v error -y -i "$src" -acodec libmp3lame -b:a 32k "$work/corpus/mp3.wav"
seed ffmpeg -v error -y -i "$src" -ar 22050 -acodec wmav2 -b:a 32k "$work/corpus/wma.wav"

cd "$work"
ASAN_OPTIONS=detect_leaks=1 ./sonral_fuzz_wav -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 corpus
