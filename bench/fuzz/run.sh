#!/usr/bin/env bash
# Runs every fuzz target of the build (every program named *fuzz_*) for as long as asked,
# one after the other, each under ASan/UBSan and at low priority.
#
#   bench/fuzz/run.sh SECONDS [--libfuzzer] [--only PATTERN]
#
# Without --libfuzzer the targets run under their own drivers from build-asan/ (built
# here when missing); they take libFuzzer's flags -max_total_time= and -runs=, and a
# corpus folder. With --libfuzzer every target is built again with clang's libFuzzer
# into build-libfuzzer/ (the driver's main is renamed away, libFuzzer's takes its
# place) and libFuzzer runs it, growing a corpus and reporting coverage.
#
# A target's checked-in seeds are tests/*/corpus/<target>/; runs grow a copy of them in
# bench/fuzz/work/<target>/ (not checked in), next to each run's log. A finding is a
# crash file there (libFuzzer) or a non-zero exit with the sanitizer's report in the log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:?usage: run.sh SECONDS [--libfuzzer] [--only PATTERN]}
shift
mode=driver
only=
while [ $# -gt 0 ]; do
  case $1 in
    --libfuzzer) mode=libfuzzer ;;
    --only) only=$2; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$mode" = libfuzzer ]; then
  command -v clang++ >/dev/null || { echo "clang++ is not installed (Debian package clang)" >&2; exit 1; }
  build=$root/build-libfuzzer
  if [ ! -f "$build/build.ninja" ]; then
    # Configured plainly first, so that CMake's compiler probes link; then every object is
    # instrumented for libFuzzer and the drivers' main renamed, so libFuzzer's main links.
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMORA_SANITIZE=ON -DVELMORA_GUI=OFF -DVELMORA_BENCH=OFF >/dev/null
    cmake -S "$root" -B "$build" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -Dmain=fuzz_driver_main" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=fuzzer" >/dev/null
  fi
else
  build=$root/build-asan
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_SANITIZE=ON -DVELMORA_GUI=OFF -DVELMORA_BENCH=OFF >/dev/null
fi

targets=$(ninja -C "$build" -t targets all | sed -n 's/^\([^:]*\/\)\{0,1\}\([A-Za-z0-9_]*fuzz_[A-Za-z0-9_]*\): CXX_EXECUTABLE_LINKER.*/\2/p' | sort -u)
[ -n "$only" ] && targets=$(echo "$targets" | grep -E "$only" || true)
[ -n "$targets" ] || { echo "no fuzz targets in $build" >&2; exit 1; }
echo "building: $(echo $targets)"
nice cmake --build "$build" -j2 --target $targets >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in $targets; do
  exe=$(find "$build" -type f -perm -u+x -name "$t" | head -1)
  work=$here/work/$t
  mkdir -p "$work/corpus" "$work/findings"
  for seeds in "$root"/tests/*/corpus/"$t"; do
    [ -d "$seeds" ] && cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true
  done
  log=$work/$mode.log
  echo "== $t: $seconds s ($mode), log $log"
  start=$(date +%s)
  if [ "$mode" = libfuzzer ]; then
    (cd "$work" && nice -n 10 "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=70000 \
      -artifact_prefix="$work/findings/" -print_final_stats=1 corpus >"$log" 2>&1) || status=1
    grep -E '^#[0-9]+ +DONE|^Done [0-9]+ runs|stat::number_of_executed_units|cov:' "$log" | tail -3
  else
    (cd "$work" && nice -n 10 "$exe" -max_total_time="$seconds" -runs=2000000000 \
      -artifact_prefix="$work/findings/" corpus >"$log" 2>&1) || status=1
    tail -1 "$log"
  fi
  echo "   $(( $(date +%s) - start )) s, findings: $(ls "$work/findings" | wc -l) files, exit status $status"
done
exit $status
