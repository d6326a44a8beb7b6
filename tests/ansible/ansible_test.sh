#!/usr/bin/env bash
# The Ansible role of packaging/ansible played on three simulated servers of this machine,
# each with its own registry, prompt sets, backup folder and settings, with the built Velmora:
# a speed, the same again, a check run, a restore, a stopped run, and ansible-lint.
#   ansible_test.sh <Velmora executable> <packaging/ansible folder>
set -euo pipefail
velmora=$(realpath "$1")
bindir=$(dirname "$velmora")
playbooks=$(cd "$2" && pwd)

for tool in ansible-playbook ansible-lint sox soxi sha256sum; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/packages.txt lists it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Ansible and ansible-lint write nothing outside the work folder.
export HOME="$work/home" ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" \
  ANSIBLE_REMOTE_TEMP="$work/ansible/remote" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
  ANSIBLE_CONFIG="$work/ansible.cfg"
mkdir -p "$HOME" "$ANSIBLE_HOME"
: > "$ANSIBLE_CONFIG"

hosts=(h1 h2 h3)
sets=(ENU DEU)

# ---- The servers: registry, status command (off line), prompts; a copy of each set as made.
for h in "${hosts[@]}"; do
  d="$work/$h"
  mkdir -p "$d/config" "$d/state" "$d/program/logs"
  # A program folder of its own, as every server has: a run locks its program folder, and
  # the hosts run side by side.
  find "$bindir" -maxdepth 1 -type f ! -name '*.lock' -exec cp -p {} "$d/program/" \;
  printf '#!/bin/sh\necho 0\n' > "$d/status"
  chmod 755 "$d/status"
  printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Corvale]\r\n"Version Number"=dword:00030001\r\n"Build Number"=dword:0001000b\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]\r\n"Root Path"="%s"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\SystemParameters\\1.0]\r\n"TUI Languages Loaded"="ENU,DEU"\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\\LocalServer32]\r\n@="%s"\r\n' \
    "$d/root/" "$d/status" > "$d/registry.reg"
  for s in "${sets[@]}"; do
    mkdir -p "$d/root/localize/prompts/$s"
    for i in 1 2 3; do
      # Each prompt its own: a tone and noise of a length and pitch of its own.
      sox -n -r 8000 -c 1 -e mu-law "$d/root/localize/prompts/$s/p$i.wav" \
        synth "1.$i" sine "$((300 + 100 * i + ${#h} * 7))" synth "1.$i" whitenoise amod 0.3 2>/dev/null
    done
  done
  mkdir -p "$work/pristine/$h"
  cp -a "$d/root/localize/prompts/." "$work/pristine/$h/"
done

{
  echo "velmora_servers:"
  echo "  hosts:"
  for h in "${hosts[@]}"; do
    d="$work/$h"
    cat <<YAML
    $h:
      ansible_connection: local
      ansible_python_interpreter: /usr/bin/python3
      velmora_prompt_speed_executable: $d/program/$(basename "$velmora")
      velmora_prompt_speed_backup: $d/backup
      velmora_prompt_speed_sets: [ENU, DEU]
      velmora_prompt_speed_environment:
        VELMORA_REGISTRY: $d/registry.reg
        XDG_CONFIG_HOME: $d/config
        XDG_STATE_HOME: $d/state
YAML
  done
} > "$work/inventory.yml"

# play NAME PLAYBOOK [ansible-playbook options...]: runs it, output in $work/NAME.log and
# the report in $work/NAME.report; the exit status of ansible-playbook in $status.
play() {
  local name=$1 book=$2
  shift 2
  status=0
  ansible-playbook -i "$work/inventory.yml" "$playbooks/$book" \
    -e "velmora_prompt_speed_report_file=$work/$name.report" "$@" > "$work/$name.log" 2>&1 || status=$?
}
# The PLAY RECAP's count KEY (changed, failed, ...) of a host.
recap() {
  sed -n "/^PLAY RECAP/,\$p" "$work/$1.log" | awk -v h="$2" -v k="$3" \
    '$1 == h { for (i = 2; i <= NF; i++) if (split($i, kv, "=") == 2 && kv[1] == k) print kv[2] }'
}
show() { echo "---- $1"; cat "$work/$1.log"; }
# expect_play NAME CHANGED: every host's recap has failed=0 and changed CHANGED (0 or "some").
expect_play() {
  local name=$1 want=$2 h c f
  [ "$status" -eq 0 ] || { show "$name"; fail "$name: ansible-playbook exited with $status"; }
  for h in "${hosts[@]}"; do
    c=$(recap "$name" "$h" changed)
    f=$(recap "$name" "$h" failed)
    [ -n "$c" ] || { show "$name"; fail "$name: no PLAY RECAP line for $h"; }
    [ "$f" = 0 ] || { show "$name"; fail "$name: $h failed=$f"; }
    if [ "$want" = 0 ]; then
      [ "$c" = 0 ] || { show "$name"; fail "$name: $h changed=$c, expected none"; }
    else
      [ "$c" -gt 0 ] || { show "$name"; fail "$name: $h changed=0, expected a change"; }
    fi
  done
}
# expect_rows NAME BEFORE AFTER CONVERTED RESULT: the report has that row for every host and set.
expect_rows() {
  local name=$1 before=$2 after=$3 converted=$4 result=$5 h s
  [ -s "$work/$name.report" ] || { show "$name"; fail "$name: no report written"; }
  for h in "${hosts[@]}"; do
    for s in "${sets[@]}"; do
      grep -Eq "^$h +$s +$before +$after +$converted +[0-9]+ +0 +[0-9.]+ +[0-9.]+ +$result\$" "$work/$name.report" \
        || { cat "$work/$name.report"; fail "$name: no row '$h $s $before $after $converted ... $result'"; }
    done
  done
  # Printed once for the fleet, not once per host.
  [ "$(grep -c '"Velmora prompt speed, ' "$work/$name.log")" = 1 ] || { show "$name"; fail "$name: the report is not printed once"; }
}
# Checksums of every file of the servers: prompts, backups, manifests, settings, logs.
sums() { (cd "$work" && find "${hosts[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }
seconds() { find "$1" -name '*.wav' -print0 | xargs -0 soxi -D | awk '{s += $1} END {printf "%.3f", s}'; }

# ---- 120 %: every set converted, the speech shorter by that factor.
play speed120 site.yml -e velmora_prompt_speed_speed=120
expect_play speed120 some
expect_rows speed120 '100 %' '120 %' 3 changed
for h in "${hosts[@]}"; do
  for s in "${sets[@]}"; do
    for i in 1 2 3; do
      cmp -s "$work/$h/root/localize/prompts/$s/p$i.wav" "$work/pristine/$h/$s/p$i.wav" \
        && fail "speed120: $h $s/p$i.wav was not converted"
      cmp -s "$work/$h/backup/$s/p$i.wav" "$work/pristine/$h/$s/p$i.wav" \
        || fail "speed120: the backup of $h $s/p$i.wav is not the original"
    done
  done
  ratio=$(awk -v a="$(seconds "$work/pristine/$h")" -v b="$(seconds "$work/$h/root/localize/prompts")" 'BEGIN {printf "%.2f", a / b}')
  awk -v r="$ratio" 'BEGIN {exit !(r > 1.15 && r < 1.25)}' || fail "speed120: $h speech shortened by $ratio, not 1.2"
done

# ---- The same play again: nothing to do, nothing reported changed.
play again120 site.yml -e velmora_prompt_speed_speed=120
expect_play again120 0
expect_rows again120 '120 %' '120 %' 0 ok

# ---- Check mode at 90 %: a change reported, not one byte changed.
before=$(sums)
play check90 site.yml -e velmora_prompt_speed_speed=90 --check
expect_play check90 some
expect_rows check90 '120 %' '90 %' 3 'would change'
grep -q 'check mode: nothing was changed' "$work/check90.report" || fail "check90: the report does not say it was a check"
after=$(sums)
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") || true
  fail "check90: check mode changed files"
fi

# ---- Restore: every original back, byte for byte; a second restore changes nothing.
play restore restore.yml
expect_play restore some
expect_rows restore '120 %' '100 %' 3 changed
for h in "${hosts[@]}"; do
  diff -r "$work/pristine/$h" "$work/$h/root/localize/prompts" || fail "restore: $h does not hold its original prompts"
done
play restore2 restore.yml
expect_play restore2 0

# ---- A run Velmora stops (a set the server has not loaded): that host fails with Velmora's
# own message, after the report, which lists the failure; the other hosts go on.
play stopped site.yml -e velmora_prompt_speed_speed=110 -e '{"velmora_prompt_speed_sets": ["ENU", "FRA"]}' --limit h1,h2
[ "$status" -ne 0 ] || { show stopped; fail "stopped: ansible-playbook exited 0"; }
for h in h1 h2; do
  [ "$(recap stopped "$h" failed)" = 1 ] || { show stopped; fail "stopped: $h is not reported failed"; }
  grep -Eq "^$h +FRA +.*FAILED, exit 2\$" "$work/stopped.report" || { cat "$work/stopped.report"; fail "stopped: no failed row for $h FRA"; }
  grep -Eq "^$h +ENU +100 % +110 % +3 " "$work/stopped.report" || { cat "$work/stopped.report"; fail "stopped: $h ENU was not run"; }
done
grep -q 'prompt set FRA is not loaded' "$work/stopped.log" || { show stopped; fail "stopped: Velmora's message is not shown"; }

# ---- ansible-lint, default profile, on the role and the playbooks.
if ! (cd "$playbooks" && ansible-lint --offline --nocolor site.yml restore.yml roles/velmora_prompt_speed) > "$work/lint.log" 2>&1; then
  cat "$work/lint.log"
  fail "ansible-lint"
fi
echo "ansible role: speed, repeat, check, restore, stopped run and lint passed"
