#!/usr/bin/env bash
# Installs what is missing, builds, and runs the kit's main job on the bundled demo.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_packages scripts/packages.txt

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(jobs)"

if [ -x demo/run.sh ]; then
  exec demo/run.sh build
fi
echo "Built into build/bin. The demo host arrives with the converter and the utility."
