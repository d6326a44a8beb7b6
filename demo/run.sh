#!/usr/bin/env bash
# Makes the demo host in the build folder and starts Velmora on it.
#   demo/run.sh <build directory>
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
host="$build/demo-host"

"$here/make_host.sh" "$build/bin" "$host"

export VELMORA_REGISTRY="$host/registry.reg"
# The demo keeps its settings (the backup folder) beside the host.
export XDG_CONFIG_HOME="$host/config"
mkdir -p "$XDG_CONFIG_HOME/Velmora" "$host/backup"
ini="$XDG_CONFIG_HOME/Velmora/Velmora.ini"
[ -f "$ini" ] || printf '[Settings]\nBackupPath=%s\\\n' "$host/backup" > "$ini"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: Velmora is a windowed program and cannot be shown here."
  echo "The demo host is ready in $host (registry: $VELMORA_REGISTRY)."
  echo "Run the same job without a window with the headless mode, Velmora --batch, once it is built."
  exit 0
fi

echo "Starting Velmora on the demo host (prompts in $host/Tessaro/localize/prompts)."
echo "Pick a language, press Select, tick the backup to $host/backup/ and press Velmora."
exec "$build/bin/Velmora"
