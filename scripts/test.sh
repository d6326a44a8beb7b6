#!/usr/bin/env bash
# Installs what the build and the tests use, builds with warnings as errors, and runs the whole suite:
# the release build first, then everything again under ASan/UBSan, the window
# and headless suites included (offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_packages scripts/packages.txt

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON
cmake --build build -j"$(jobs)"
ctest --test-dir build --output-on-failure -j"$(jobs)"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_SANITIZE=ON -DVELMORA_GUI=ON -DVELMORA_BENCH=OFF -DVELMORA_WERROR=ON
cmake --build build-asan -j"$(jobs)"
QT_QPA_PLATFORM=offscreen \
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(jobs)"
