# Shared by the run benchmarks: a host of its own in folder $1 — its registry file, a status
# command that says the server is off line, and the prompt root — with the environment that
# points Velmora at it. Sourced; sets `root` and `prompts`.
make_host() {
  local work=$1
  root="$work/host/"
  prompts="$work/host/localize/prompts"
  mkdir -p "$prompts" "$work/config" "$work/state"
  printf '#!/bin/sh\necho 0\n' > "$work/status"
  chmod 755 "$work/status"
  cat > "$work/registry.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Corvale]
"Version Number"=dword:00030001
"Build Number"=dword:0001000b

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]
"Root Path"="$root"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\SystemParameters\\1.0]
"TUI Languages Loaded"="ENU"

[HKEY_CLASSES_ROOT\\CLSID\\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\\LocalServer32]
@="$work/status"
REG
  export VELMORA_REGISTRY="$work/registry.reg" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
}
