#!/usr/bin/env bash
# Installs what the build and the tests use, builds with warnings as errors, and runs the whole suite:
# the release build first, then everything again under ASan/UBSan, the window
# and headless suites included (offscreen). Each half's time is printed at its end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_packages scripts/packages.txt

# A rebuild on the same machine (a second run, the other half's shared sources) comes from ccache.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
half() { printf '== %s: %d min %02d s\n' "$1" $(($2 / 60)) $(($2 % 60)); }

start=$SECONDS
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON "${launcher[@]}"
cmake --build build -j"$(jobs)"
ctest --test-dir build --output-on-failure -j"$(jobs)"
release=$((SECONDS - start))
half "release build and tests" "$release"

start=$SECONDS
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_SANITIZE=ON -DVELMORA_GUI=ON -DVELMORA_BENCH=OFF -DVELMORA_WERROR=ON "${launcher[@]}"
cmake --build build-asan -j"$(jobs)"
QT_QPA_PLATFORM=offscreen \
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(jobs)"
half "release build and tests" "$release"
half "ASan/UBSan build and tests" $((SECONDS - start))
