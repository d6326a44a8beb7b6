#!/usr/bin/env bash
# The Ansible role of packaging/ansible over a fleet of simulated servers on this machine, each
# with its own program folder, registry, prompts (real recordings) and backup: one play at
# 120 % with forks 2 and its idempotent re-run, side by side with a plain shell loop that runs
# the same `Velmora --batch --from-originals` per server, two servers at a time (xargs -P 2),
# first and again. Wall times by hyperfine.
#   bench/fleet/fleet.sh [build directory] [servers, default 20] [prompts each, default 200]
#   RUNS=n  runs per command (default 2); KEEP=1 keeps the work folder and prints its path
# Needs scripts/bench-packages.txt and scripts/packages.txt (ansible-core). Reports figures;
# never fails on one.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
servers=${2:-20}
count=${3:-200}
runs=${RUNS:-2}
playbooks=$(cd "$(dirname "$0")/../../packaging/ansible" && pwd)

for tool in Velmora sonvert XCOPY wavspeed.bat notepad.exe; do
  [ -e "$build/bin/$tool" ] || { echo "missing $build/bin/$tool: build first" >&2; exit 1; }
done
for tool in hyperfine sox soxi ansible-playbook python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: install scripts/bench-packages.txt and scripts/packages.txt" >&2; exit 1; }
done
. "$(dirname "$0")/../run/host.sh"
check_voices

work=$(mktemp -d)
if [ "${KEEP:-0}" = 1 ]; then trap 'echo "work folder kept: $work"' EXIT; else trap 'rm -rf "$work"' EXIT; fi
export HOME="$work/home" ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" \
  ANSIBLE_REMOTE_TEMP="$work/ansible/remote" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
  ANSIBLE_CONFIG="$work/ansible.cfg"
mkdir -p "$HOME" "$ANSIBLE_HOME"
: > "$ANSIBLE_CONFIG"

# ---- The prompts: every k-th of the voices' recordings by sorted path (no silences), as 8 kHz
# mono mu-law WAV, as bench/run/speed.sh picks them; the same set on every server.
pristine="$work/pristine/ENU"
pick_prompts "$count" "$pristine"

# ---- The servers: each its own copy of the program folder (a run locks the folder it runs
# from, as on a real server), registry, status command (off line), settings and backup.
{
  echo "velmora_servers:"
  echo "  hosts:"
} > "$work/inventory.yml"
for ((n = 1; n <= servers; n++)); do
  d="$work/s$n"
  mkdir -p "$d/program/logs" "$d/config" "$d/state" "$d/root/localize/prompts"
  find "$build/bin" -maxdepth 1 -type f ! -name '*.lock' -exec cp -p {} "$d/program/" \;
  printf '#!/bin/sh\necho 0\n' > "$d/status"
  chmod 755 "$d/status"
  printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Corvale]\r\n"Version Number"=dword:00030001\r\n"Build Number"=dword:0001000b\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]\r\n"Root Path"="%s"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\SystemParameters\\1.0]\r\n"TUI Languages Loaded"="ENU"\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\\LocalServer32]\r\n@="%s"\r\n' \
    "$d/root/" "$d/status" > "$d/registry.reg"
  # Debian's interpreter, as a server has: a shim on the PATH (pyenv) costs a shell per module.
  cat >> "$work/inventory.yml" <<YAML
    s$n:
      ansible_connection: local
      ansible_python_interpreter: /usr/bin/python3
      velmora_prompt_speed_executable: $d/program/Velmora
      velmora_prompt_speed_backup: $d/backup
      velmora_prompt_speed_environment:
        VELMORA_REGISTRY: $d/registry.reg
        XDG_CONFIG_HOME: $d/config
        XDG_STATE_HOME: $d/state
YAML
  # The loop's step for this server: the same command the role runs.
  cat > "$d/run.sh" <<SH
#!/bin/sh
VELMORA_REGISTRY='$d/registry.reg' XDG_CONFIG_HOME='$d/config' XDG_STATE_HOME='$d/state' \\
  exec '$d/program/Velmora' --batch --language ENU --speed 120 --from-originals --backup '$d/backup' --json --yes >/dev/null 2>&1
SH
  chmod 755 "$d/run.sh"
done
reset="for d in '$work'/s*; do rm -rf \"\$d/backup\" \"\$d/root/localize/prompts/ENU\" \"\$d\"/program/logs/* && cp -r '$pristine' \"\$d/root/localize/prompts/ENU\"; done"
play="ansible-playbook -i '$work/inventory.yml' --forks 2 '$playbooks/site.yml' -e velmora_prompt_speed_speed=120 -e velmora_prompt_speed_report_file='$work/report.txt' >'$work/play.log' 2>&1"
loop="ls -d '$work'/s* | xargs -P 2 -I{} sh -c '{}/run.sh'"

# One play first, to see that the set-up works (and to warm the caches).
bash -c "$reset"
if ! bash -c "$play"; then
  cat "$work/play.log" >&2
  echo "the check play failed" >&2
  exit 1
fi
converted=$(awk '$1 == "total" {print $2}' "$work/report.txt")
echo "== $servers servers x $count recorded prompts ($seconds s of speech each, $(nproc) cores), speed 120 %, forks 2: the check play converted $converted"

hyperfine --style basic --runs "$runs" --prepare "$reset" \
  -n "ansible play, first" "$play" \
  -n "shell loop (Velmora per server, 2 at a time), first" "$loop" \
  --export-markdown "$work/first.md" --export-json "$work/first.json" >/dev/null
# The servers stand at 120 % now: both again, with nothing to convert. Beside them, the floor of
# any play over these servers: one task running `true` on each, as a module (command, as the
# role runs Velmora) and without one (raw).
for kind in command raw; do
  printf -- '- name: Floor\n  hosts: velmora_servers\n  gather_facts: false\n  tasks:\n    - name: Nothing\n      ansible.builtin.%s: "true"\n      changed_when: false\n' "$kind" > "$work/floor-$kind.yml"
done
floor="ansible-playbook -i '$work/inventory.yml' --forks 2 '$work/floor-KIND.yml' >/dev/null 2>&1"
hyperfine --style basic --runs "$runs" \
  -n "ansible play, re-run" "$play" \
  -n "shell loop (Velmora per server, 2 at a time), re-run" "$loop" \
  -n "ansible floor: command true per server" "${floor/KIND/command}" \
  -n "ansible floor: raw true per server" "${floor/KIND/raw}" \
  --export-markdown "$work/again.md" --export-json "$work/again.json" >/dev/null
recap=$(sed -n '/^PLAY RECAP/,$p' "$work/play.log" | grep -c 'changed=0 ' || true)
cat "$work/first.md"
tail -n +3 "$work/again.md"
echo "the last re-run play: $recap of $servers servers changed=0"
python3 - "$work/first.json" "$work/again.json" <<'PY'
import json, sys
first = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
again = {r["command"]: r for r in json.load(open(sys.argv[2]))["results"]}
for kind in ("ansible play", "shell loop (Velmora per server, 2 at a time)"):
    a, b = first[kind + ", first"]["mean"], again[kind + ", re-run"]["mean"]
    print(f"{kind}: re-run {b:.2f} s / first {a:.2f} s = {b / a:.3f}"
          + ("" if kind != "ansible play" else (" (under a tenth)" if b < a / 10 else " (NOT under a tenth)")))
pa, la = first["ansible play, first"]["mean"], first["shell loop (Velmora per server, 2 at a time), first"]["mean"]
pb, lb = again["ansible play, re-run"]["mean"], again["shell loop (Velmora per server, 2 at a time), re-run"]["mean"]
print(f"the play's own cost over the loop: first {pa - la:+.2f} s, re-run {pb - lb:+.2f} s")
PY
