#!/bin/bash
# CPU time and peak memory of the registry and settings reads of one run, on files of a given
# size (default 10 MB): bash bench/readers/run.sh [build-dir] [megabytes]
# Needs /usr/bin/time (package "time").
set -euo pipefail
build=${1:-build}
mb=${2:-10}
prog="$build/bench/readers_bench"
[ -x "$prog" ] || { echo "build $prog first: cmake --build $build --target readers_bench" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A registry export the size of a big machine's: many keys of a few values of every kind,
# the host's own key at the end, so every byte before it is read.
python3 - "$work/registry.reg" "$mb" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
out = ["Windows Registry Editor Version 5.00", ""]
size, i = 0, 0
while size < mb << 20:
    lines = [f"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor{i % 97}\\Product{i}\\Settings]",
             f'"InstallLocation"="C:\\\\Program Files\\\\Vendor{i % 97}\\\\Product{i}\\\\"',
             f'"Version"=dword:{i & 0xFFFFFFFF:08x}',
             f'"Flags"=hex:{",".join("%02x" % ((i + k) & 255) for k in range(16))}',
             f'"Paths"=hex(7):43,00,3a,00,5c,00,00,00,44,00,3a,00,5c,00,00,00,00,00', ""]
    out += lines
    size += sum(len(l) + 2 for l in lines)
    i += 1
out += ["[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]", '"Root Path"="D:\\\\Tessaro\\\\"',
        '"Version Number"=dword:00030001', '"Build Number"=dword:0001000b', ""]
open(path, "w", newline="").write("\r\n".join(out))
PY
# Settings files of the same size (over the store's cap) and of just under its 1 MB cap:
# the window's section at the end.
for kind in big cap; do
mkdir -p "$work/$kind/Velmora"
python3 - "$work/$kind/Velmora/Velmora.ini" "$([ $kind = big ] && echo $((mb << 20)) || echo 1040000)" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    i = 0
    while f.tell() < size:
        f.write(f"[Section{i}]\nKey{i}=value {i} of some length\nOther{i}=more text here\n\n")
        i += 1
    f.write("[Settings]\nBackupPath=/srv/backup/\nFormLeft=1200\nFormTop=900\n")
PY
done

measure() {  # label, then the environment
  local label=$1
  shift
  env "$@" /usr/bin/time -f "%U %S %M" -o "$work/time" "$prog" >/dev/null
  read -r user sys rss < <(tail -n 1 "$work/time")
  printf '%-34s %6.2f s CPU  %7.1f MB peak\n' "$label" "$(echo "$user + $sys" | bc)" "$(echo "scale=1; $rss / 1024" | bc)"
}
echo "readers_bench: registry and settings of $mb MB, settings of 1 MB"
measure "nothing (the program alone)" VELMORA_REGISTRY="$work/none.reg" XDG_CONFIG_HOME="$work/none"
measure "registry $mb MB" VELMORA_REGISTRY="$work/registry.reg" XDG_CONFIG_HOME="$work/none"
measure "settings $mb MB" VELMORA_REGISTRY="$work/none.reg" XDG_CONFIG_HOME="$work/big"
measure "settings 1 MB" VELMORA_REGISTRY="$work/none.reg" XDG_CONFIG_HOME="$work/cap"
measure "registry $mb MB, settings $mb MB" VELMORA_REGISTRY="$work/registry.reg" XDG_CONFIG_HOME="$work/big"
