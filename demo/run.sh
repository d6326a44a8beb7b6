#!/usr/bin/env bash
# Makes the demo host in the build folder and starts Velmora on it; without a
# display it runs the speed job headless and prints the run log.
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
  # No display: the same job runs headless, every message box printed.
  echo "No display: Velmora --batch on the demo host, prompt set ENU at 120 percent, backup to $host/backup/."
  status=0
  # The prompts were just put back as recorded: the last demo's backup holds the same originals.
  log=$("$build/bin/Velmora" --batch --language ENU --speed 120 --backup "$host/backup/" --yes \
    --overwrite-backup) || status=$?
  if [ -n "$log" ] && [ -f "$log" ]; then
    echo
    echo "Run log $log:"
    cat "$log"
  fi
  exit "$status"
fi

echo "Starting Velmora on the demo host (prompts in $host/Tessaro/localize/prompts)."
echo "Pick a language, press Select, tick the backup to $host/backup/ and press Velmora."
exec "$build/bin/Velmora"
