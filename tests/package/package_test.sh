#!/usr/bin/env bash
# Builds the .deb from a built tree, checks it with lintian, unpacks it with
# dpkg-deb -x into a temporary root and runs the unpacked sonvert on a prompt
# and the unpacked Velmora --batch on a small host, both through their links
# in usr/bin.
#   package_test.sh <build directory> <cpack>
set -euo pipefail
build=$(cd "$1" && pwd)
cpack=${2:-cpack}
src=$(cd "$(dirname "$0")/../.." && pwd)

for tool in dpkg-deb lintian sox "$cpack"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/packages.txt lists it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- the package -------------------------------------------------------------
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack could not build the package"
fi
deb=$(find "$work/out" -maxdepth 1 -name 'velmora_*.deb' | head -1)
[ -n "$deb" ] || fail "no velmora_*.deb in $work/out"
echo "== $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
dpkg-deb -c "$deb"

depends=$(dpkg-deb -f "$deb" Depends)
# The fit of the windows needs its face, translated buttons need Qt's texts.
for want in libavcodec59 libavutil57 libsoxr0 libmpg123-0 libqt6widgets6 libc6 libcurl4 \
            fonts-wine qt6-translations-l10n; do
  case ", $depends," in *", $want"[\ ,]*) ;; *) fail "Depends lacks $want: $depends" ;; esac
done

# --- lintian -----------------------------------------------------------------
echo "== lintian"
lintian --info --display-level '>=pedantic' "$deb" 2>&1 | tee "$work/lintian.txt" || true
if grep -q '^E: ' "$work/lintian.txt"; then
  fail "lintian reports errors"
fi
# Built with Debian's hardening flags, and spelled right.
for tag in hardening-no-bindnow hardening-no-relro; do
  if grep -q "^[EWIP]: velmora.*: $tag" "$work/lintian.txt"; then fail "lintian: $tag"; fi
done
# The package unpacked once, for the checks below and the runs further on.
root="$work/root"
dpkg-deb -x "$deb" "$root"
# Lintian sees fortification only in a call whose buffer size the compiler knew; a program
# without one (XCOPY) is flagged though built with the flags. Those come with the stack
# protector, whose check a hardened program imports.
sed -n 's/^[EWIP]: velmora[^:]*: hardening-no-fortify-functions \[\(.*\)\]$/\1/p' "$work/lintian.txt" |
  while read -r bin; do
    imports=$(nm -D --undefined-only "$root/$bin")
    grep -q __stack_chk_fail <<<"$imports" ||
      fail "lintian: hardening-no-fortify-functions in $bin, built without the hardening flags"
  done
# A misspelling of ours is a word of our sources; lintian also reads words into table bytes.
sed -n 's/^[EWIP]: velmora[^:]*: spelling-error-in-binary \([^ ]*\) .*/\1/p' "$work/lintian.txt" | sort -u |
  while read -r word; do
    if grep -rqw --include='*.cpp' --include='*.h' --include='*.txt' --include='*.htm' -- "$word" \
      "$src/utility" "$src/audiokit" "$src/sonral" "$src/winport" "$src/Basekit" "$src/tools"; then
      fail "lintian: spelling-error-in-binary $word"
    fi
  done

# --- the desktop entry and the purge -----------------------------------------
control="$work/control"
dpkg-deb -e "$deb" "$control"
[ -x "$control/postrm" ] || fail "no postrm"
entry=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/org.example.velmora.desktop)
grep -qx 'StartupWMClass=Velmora' <<<"$entry" || fail "the desktop entry names no StartupWMClass"
grep -qx 'Categories=System;Settings;' <<<"$entry" || fail "the desktop entry is not in System, Settings"
for lang in de fr es; do
  grep -q "^Name\[$lang\]=" <<<"$entry" && grep -q "^Comment\[$lang\]=" <<<"$entry" ||
    fail "the desktop entry has no Name and Comment in $lang"
done
# Purge removes root's logs; remove alone keeps them.
purged="$work/purged"
mkdir -p "$purged/var/log/velmora"
touch "$purged/var/log/velmora/Velmora_Log_260101_10_00_00.TXT"
DPKG_ROOT="$purged" sh "$control/postrm" remove || fail "postrm remove ended with $?"
[ -f "$purged/var/log/velmora/Velmora_Log_260101_10_00_00.TXT" ] || fail "remove took the logs"
DPKG_ROOT="$purged" sh "$control/postrm" purge || fail "postrm purge ended with $?"
[ ! -e "$purged/var/log/velmora" ] || fail "purge left /var/log/velmora"

# --- the unpacked root -------------------------------------------------------
prog="$root/usr/lib/velmora"
for f in Velmora sonvert XCOPY notepad.exe wavspeed.bat Velmora_DEU.dll Velmora.htm; do
  [ -f "$prog/$f" ] || fail "$f is missing from /usr/lib/velmora"
done
for f in Velmora sonvert XCOPY notepad.exe wavspeed.bat; do
  [ -x "$prog/$f" ] || fail "$f is not executable"
done
for f in usr/share/man/man1/sonvert.1.gz usr/share/man/man1/Velmora.1.gz \
         usr/share/applications/org.example.velmora.desktop \
         usr/share/icons/hicolor/scalable/apps/org.example.velmora.svg \
         usr/share/metainfo/org.example.velmora.metainfo.xml \
         usr/share/doc/velmora/copyright; do
  [ -f "$root/$f" ] || fail "$f is missing"
done
[ -d "$root/var/log/velmora" ] || fail "var/log/velmora is missing"
[ "$(readlink "$prog/logs")" = /var/log/velmora ] || fail "the program directory's logs is no link to /var/log/velmora"
for p in Velmora sonvert; do
  [ "$(readlink -f "$root/usr/bin/$p")" = "$(readlink -f "$prog/$p")" ] || fail "usr/bin/$p does not lead to the program directory"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/org.example.velmora.desktop" || fail "desktop entry"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.velmora.metainfo.xml" || fail "AppStream metadata"
fi

# A clean environment: nothing of the build tree on the PATH, logs and settings
# in the test's own folders.
run() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" LC_ALL=C \
    XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
    VELMORA_REGISTRY="$work/host/registry.reg" BASEKIT_TRACE_INI="$work/trace.ini" "$@"
}
mkdir -p "$work/home"

# A 16-bit 8 kHz prompt of half a second: 4000 samples.
sox -q -n -r 8000 -c 1 -b 16 -e signed-integer "$work/in.wav" synth 0.5 sine 440 gain -6
samples() { soxi -s "$1"; }

# --- sonvert -----------------------------------------------------------------
echo "== sonvert"
run "$root/usr/bin/sonvert" "$work/in.wav" "$work/out.wav" -ulaw -speed:125 || fail "sonvert ended with $?"
[ -f "$work/out.wav" ] || fail "sonvert wrote no destination"
[ "$(soxi -e "$work/out.wav")" = u-law ] || fail "sonvert did not write mu-law: $(soxi -e "$work/out.wav")"
# 4000 samples at 125 percent: about 3200.
n=$(samples "$work/out.wav")
[ "$n" -gt 2900 ] && [ "$n" -lt 3500 ] || fail "sonvert wrote $n samples, not about 3200"

# --- Velmora --batch on a small host -----------------------------------------
echo "== Velmora --batch"
host="$work/host"
prompts="$host/Tessaro/localize/prompts/ENU"
mkdir -p "$prompts"
for p in welcome goodbye; do
  sox -q "$work/in.wav" -e mu-law "$prompts/$p.wav"
done
cat >"$host/status" <<'SH'
#!/bin/sh
echo 0
SH
chmod 755 "$host/status"
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Corvale]\r\n"Version Number"=dword:00030001\r\n"Build Number"=dword:0001000b\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]\r\n"Root Path"="%s"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\SystemParameters\\1.0]\r\n"TUI Languages Loaded"="ENU"\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\\LocalServer32]\r\n@="%s"\r\n' \
  "$host/Tessaro/" "$host/status" >"$host/registry.reg"

status=0
run "$root/usr/bin/Velmora" --batch --language ENU --speed 120 --backup "$work/backup" --yes \
  >"$work/velmora.out" 2>"$work/velmora.err" || status=$?
cat "$work/velmora.err"
[ "$status" = 0 ] || fail "Velmora --batch ended with $status"
log=$(cat "$work/velmora.out")
# The unpacked logs link leads to /var/log/velmora, which exists only where the
# package is installed; otherwise the user's state folder takes the log.
case "$log" in
  "$work/state/Velmora/logs/Velmora_Log_"*.TXT) ;;
  /var/log/velmora/Velmora_Log_*.TXT) [ -w /var/log/velmora ] || fail "log in an unwritable /var/log/velmora" ;;
  *) fail "the run log is not where an installed program logs: $log" ;;
esac
[ -f "$log" ] || fail "no run log at $log"
[ -L "$prog/logs" ] || fail "the run turned the logs link into something else"
grep -q 'Converting .*welcome.wav' "$log" || fail "the log names no converted prompt"
if grep -q '(error)' "$log"; then cat "$log"; fail "the run log holds errors"; fi
for p in welcome goodbye; do
  [ -f "$work/backup/ENU/$p.wav" ] || fail "no backup of $p.wav"
  before=$(samples "$work/backup/ENU/$p.wav")
  after=$(samples "$prompts/$p.wav")
  [ "$after" -lt "$before" ] || fail "$p.wav was not sped up ($before samples, then $after)"
done
rm -f "$log"

# A run leaves nothing in the program directory: its files are the package's.
shipped=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed -n 's|^\./usr/lib/velmora/||p' | grep -v '^$' | sort)
present=$(cd "$prog" && find . -mindepth 1 | sed 's|^\./||' | sort)
if [ "$shipped" != "$present" ]; then
  diff <(echo "$shipped") <(echo "$present") || true
  fail "the run left files in /usr/lib/velmora"
fi

# Installed for real (root, with the package's dependencies at hand): a root run
# leaves nothing under /usr, and install, run, purge leave no file behind.
if [ "$(id -u)" = 0 ] && [ -n "${VELMORA_PACKAGE_INSTALL_TEST:-}" ] && ! dpkg -s velmora >/dev/null 2>&1; then
  echo "== install, run, purge"
  before=$(find /usr /var/log /var/lib /etc -xdev 2>/dev/null | sort)
  dpkg -i "$deb" >/dev/null || fail "dpkg -i"
  status=0
  run /usr/bin/Velmora --batch --language ENU --speed 110 --backup "$work/backup2" --yes >/dev/null 2>&1 || status=$?
  [ "$status" = 0 ] || { dpkg --purge velmora >/dev/null; fail "the installed Velmora ended with $status"; }
  left=$(cd /usr/lib/velmora && find . -mindepth 1 -newer "$deb" ! -name logs)
  dpkg --purge velmora >/dev/null || fail "dpkg --purge"
  [ -z "$left" ] || fail "a root run left under /usr/lib/velmora: $left"
  after=$(find /usr /var/log /var/lib /etc -xdev 2>/dev/null | sort | grep -v '^/var/lib/dpkg/\|^/var/log/dpkg\|^/var/log/apt')
  before=$(grep -v '^/var/lib/dpkg/\|^/var/log/dpkg\|^/var/log/apt' <<<"$before")
  if [ "$before" != "$after" ]; then
    diff <(echo "$before") <(echo "$after") || true
    fail "install, run and purge left files behind"
  fi
fi
echo "PASS"
