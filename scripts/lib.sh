# Shared by the set-up scripts: root or sudo, and the package install.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local list=("$@") pkgs=()
  for f in "${list[@]}"; do
    while read -r p; do
      p=${p%%#*}; p=${p//[[:space:]]/}
      [ -n "$p" ] && pkgs+=("$p")
    done < "$f"
  done
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${pkgs[@]}"
}

jobs() { nproc 2>/dev/null || echo 2; }
