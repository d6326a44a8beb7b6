#!/usr/bin/env bash
# The utility reaches the system only through winport/: no system headers, no
# environment reads and no file-system calls of the standard library in utility/
# (path arithmetic is fine). The include folders keep the libraries apart; this
# keeps the utility above the stand-ins. Prints every offending line.
set -u
cd "$(dirname "$0")/.."
found=$(grep -nE \
  -e '#include <(unistd|fcntl|pwd|grp|langinfo|locale|dirent|spawn|signal|termios|dlfcn)\.h>' \
  -e '#include <sys/' -e '#include <csignal>' \
  -e '\b(std::)?(getenv|setenv|unsetenv|secure_getenv)\s*\(' \
  -e 'std::filesystem::(rename|remove|remove_all|copy|copy_file|create_directory|create_directories|directory_iterator|recursive_directory_iterator|exists|status|symlink_status|canonical|weakly_canonical|permissions|resize_file|last_write_time)\b' \
  utility/*.cpp utility/*.h)
if [ -n "$found" ]; then
  echo "utility/ calls the system past winport/:"
  echo "$found"
  exit 1
fi
