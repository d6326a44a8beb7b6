#!/usr/bin/env bash
# The utility reaches the system only through winport/: no system headers, no
# environment reads, no file-system calls of the standard library (path
# arithmetic is fine) and no calls of the C library's file, descriptor and
# process functions in utility/. The include folders keep the libraries apart;
# this keeps the utility above the stand-ins. Prints every offending line.
#   scripts/check-layers.sh [tree]   (default: this source tree)
set -u
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2
shopt -s nullglob
files=(utility/*.cpp utility/*.h)
[ ${#files[@]} -gt 0 ] || { echo "no utility/ sources under $root" >&2; exit 2; }

# A call is the name where an expression starts (line start, after an operator,
# a bracket, a comma, `return`) or after a bare `::`; `std::remove`, `file.write`,
# `QFont link(...)` are not calls of the C library.
calls='unlink|unlinkat|rename|renameat2?|remove|open|openat2?|creat|close|read|write|pread|pwrite|'
calls+='dup|dup2|dup3|fdopen|fopen|freopen|tmpfile|mkstemp|mkdtemp|'
calls+='fork|vfork|clone|execl|execlp|execle|execv|execvp|execvpe|system|popen|posix_spawnp?|kill|killpg|waitpid|wait|'
calls+='chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|stat|lstat|fstat|fstatat|statx|access|faccessat|'
calls+='mkdir|mkdirat|rmdir|symlink|symlinkat|link|linkat|readlink|readlinkat|truncate|ftruncate|'
calls+='fsync|fdatasync|syncfs|flock|fcntl|ioctl|pipe|pipe2|mmap|munmap|isatty|chdir|fchdir|umask|setuid|setgid|setfsuid|setfsgid'

found=$(
  {
    grep -nE \
      -e '#include <(unistd|fcntl|pwd|grp|langinfo|locale|dirent|spawn|signal|termios|dlfcn)\.h>' \
      -e '#include <sys/' -e '#include <csignal>' \
      -e '\b(std::)?(getenv|setenv|unsetenv|secure_getenv)\s*\(' \
      -e 'std::filesystem::(rename|remove|remove_all|copy|copy_file|create_directory|create_directories|directory_iterator|recursive_directory_iterator|exists|status|symlink_status|canonical|weakly_canonical|permissions|resize_file|last_write_time)\b' \
      "${files[@]}"
    # Comments and string literals may name these calls freely.
    for f in "${files[@]}"; do
      sed -E -e 's#//.*$##' -e 's#"([^"\\]|\\.)*"#""#g' "$f" |
        grep -nP "(^\s*|[=(,!&|?;{}]\s*|\s:\s*|\breturn\s+|(?<![\w:])::)($calls)\s*\(" |
        cut -d: -f1 | while read -r n; do printf '%s:%s:%s\n' "$f" "$n" "$(sed -n "${n}p" "$f")"; done
    done
  } | sort -u
)
if [ -n "$found" ]; then
  echo "utility/ calls the system past winport/:"
  echo "$found"
  exit 1
fi
