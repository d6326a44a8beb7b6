# Shared by the run benchmarks (sourced). make_host: a host of its own in folder $1 — its
# registry file, a status command that says the server is off line, and the prompt root — with
# the environment that points Velmora at it; sets `root` and `prompts`. pick_prompts: the
# recorded prompts they convert.

sounds=/usr/share/asterisk/sounds
# Five voices: Italian (male, female), Russian, Colombian Spanish and French (GSM-coded).
voices=(it_IT_m_Carlo it_IT_f_Menardi ru_RU_f_IvrvoiceRU es fr)

check_voices() {
  local v
  for v in "${voices[@]}"; do
    [ -d "$sounds/$v" ] || { echo "missing $sounds/$v: install scripts/bench-packages.txt" >&2; exit 1; }
  done
}

# pick_prompts COUNT FOLDER: every k-th of the voices' recordings by sorted path (no silences),
# as 8 kHz mono mu-law WAV like a host's prompts, one sub-folder per voice; always the same ones.
# Sets `seconds` to their total length.
pick_prompts() {
  local count=$1 folder=$2 all total i src voice rest name
  mapfile -t all < <(cd "$sounds" && for v in "${voices[@]}"; do
    find "$v" -type f \( -name '*.wav' -o -name '*.gsm' \) ! -path '*/silence/*'
  done | LC_ALL=C sort)
  total=${#all[@]}
  ((count >= 1 && count <= total)) || { echo "prompt count must be 1 to $total" >&2; exit 1; }
  for ((i = 0; i < count; i++)); do
    src=${all[i * total / count]}
    voice=${src%%/*}
    rest=${src#*/}
    name=${rest//\//-}
    mkdir -p "$folder/$voice"
    sox -V1 -D "$sounds/$src" -r 8000 -c 1 -e mu-law "$folder/$voice/${name%.*}.wav"
  done
  seconds=$(find "$folder" -name '*.wav' -print0 | xargs -0 soxi -D | awk '{s += $1} END {printf "%.0f", s}')
}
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
