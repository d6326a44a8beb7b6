#!/usr/bin/env bash
# The layer check must see a system call planted in utility/, and must not take
# an algorithm, a method, a declaration, a comment or a string for one.
set -u
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts"
cp -r "$src/utility" "$work/tree/utility"
cp "$src/scripts/check-layers.sh" "$work/tree/scripts/"
bash "$work/tree/scripts/check-layers.sh" "$work/tree" >/dev/null || {
  echo "the clean tree fails the check"; exit 1; }

failures=0
# expected result <TAB> line planted in a function of utility/RunCore.cpp
while IFS=$'\t' read -r expect line; do
  cp "$src/utility/RunCore.cpp" "$work/tree/utility/RunCore.cpp"
  printf 'static void planted() {\n%s\n}\n' "$line" >> "$work/tree/utility/RunCore.cpp"
  if bash "$work/tree/scripts/check-layers.sh" "$work/tree" >"$work/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "expected $expect, got $got for: $line"
    cat "$work/out"
    failures=$((failures + 1))
  fi
done <<'CASES'
fail	  ::unlink(path.c_str());
fail	  if (::rename(a, b) != 0) return;
fail	  const int fd = dup(1);
fail	  dup2(2, 1);
fail	  FILE* f = ok ? fdopen(fd, "w") : nullptr;
fail	  return open(path, 0);
fail	  kill(pid, 15);
fail	  #include <unistd.h>
fail	  const char* home = std::getenv("HOME");
fail	  std::filesystem::remove(p);
pass	  v.erase(std::remove(v.begin(), v.end(), 0), v.end());
pass	  file.write(buffer);
pass	  log->close();
pass	  QFont link(QStringLiteral("Sans"));
pass	  // unlink(path) happens in winport, never here
pass	  say("open(the door)");
pass	  winport::Folder::open(path);
CASES
exit $((failures > 0))
