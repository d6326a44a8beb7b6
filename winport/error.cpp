/*
 * Turns errno values into VbError numbers and texts, with several codes sharing one number where
 * the program tells them apart no further.
 */
#include "winport/error.h"

#include <cerrno>
#include <cstring>

namespace winport {

VbError VbError::FromErrno(int err) {
  // The numbers and words the program's file layer gave on its home platform.
  switch (err) {
    case ENOENT:
      return VbError(53, "File not found");
    case ENOTDIR:
      return VbError(76, "Path not found");
    case EACCES:
    case EPERM:
    case EROFS:
      return VbError(70, "Permission denied");
    case EEXIST:
      return VbError(58, "File already exists");
    case ENOSPC:
      return VbError(61, "Disk full");
    case EMFILE:
    case ENFILE:
      return VbError(67, "Too many files");
    case EBUSY:
    case ETXTBSY:
      return VbError(70, "Permission denied");
    // Codes not listed share number 75; the system's own text is added so that the cause can still
    // be read.
    default:
      return VbError(75, std::string("Path/File access error (") + std::strerror(err) + ")");
  }
}

}  // namespace winport
