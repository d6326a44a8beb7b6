/*
 * Puts files in place under a name in one step, so a target is swapped whole, and creates files
 * that are already locked when their name appears. Paths are split into an opened folder and a
 * last name, and the later work goes through that folder descriptor rather than the path. The
 * copying entry points share Replace, while the locked file is written under a temporary name and
 * renamed. Text results are empty on success and hold a readable reason on failure; descriptor
 * results are -1 on failure, with the reason in `why`.
 */
#include "winport/safefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Basekit/fsat.h"

namespace winport {

namespace {

std::string ErrText(int err) { return std::strerror(err); }

// "/etc/a.reg" gives "/etc" and "a.reg" gives ".". "/a.reg" needs its own case, since cutting at
// slash 0 would leave an empty path that cannot be opened.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A path ending in a slash gives an empty name.
std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder of `path`, by the path the caller chose; the reason names the file it is for.
fsat::Fd OpenFolderOf(const std::string& path, std::string& why) {
  fsat::Fd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  why = folder.valid() ? "" : "Cannot open the folder of " + path + ": " + ErrText(errno) + ".";
  return folder;
}

// The folder of `path` opened once, and where its name finally lands from there.
std::string FindTarget(const std::string& path, fsat::Place& place, std::string& shown) {
  std::string why;
  const fsat::Fd folder = OpenFolderOf(path, why);
  if (!folder.valid()) return why;
  shown = path;
  return fsat::FollowFinalLinks(folder.get(), NameOf(path), place, shown);
}

// The target is resolved first, so a bad target is reported before the source is opened.
std::string Replace(const std::string& source, const std::string& target, bool evenReadOnly) {
  fsat::Place place;
  std::string shown;
  if (std::string why = FindTarget(target, place, shown); !why.empty()) return why;

  // Without waiting, so that a FIFO is refused at once instead of blocking in open.
  const fsat::Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return "Cannot open " + source + ": " + ErrText(errno) + ".";
  struct stat src;
  // Asked of the open descriptor, not the path, so the check holds for the very file that is
  // copied even if the name is changed meanwhile.
  if (::fstat(in.get(), &src) != 0) return "Cannot read " + source + ": " + ErrText(errno) + ".";
  if (!S_ISREG(src.st_mode)) return "Cannot copy " + source + ": it is not a regular file.";
  // Clears O_NONBLOCK, which was wanted only for the open; the access mode is not affected by
  // F_SETFL.
  if (::fcntl(in.get(), F_SETFL, 0) != 0) return "Cannot read " + source + ": " + ErrText(errno) + ".";

  fsat::ReplaceOptions options;
  options.evenReadOnly = evenReadOnly;
  options.shown = shown;
  return fsat::ReplaceAt(place.folder.get(), place.name, in.get(), options);
}

}  // namespace

// A folder that cannot be opened is passed over silently, as there is no result to carry the
// reason.
void RegisterTemporaryFile(const std::string& path) {
  std::string why;
  const fsat::Fd folder = OpenFolderOf(path, why);
  if (folder.valid()) fsat::RegisterTemporary(folder.get(), NameOf(path));
}

void UnregisterTemporaryFile(const std::string& path) {
  std::string why;
  const fsat::Fd folder = OpenFolderOf(path, why);
  if (folder.valid()) fsat::UnregisterTemporary(folder.get(), NameOf(path));
}

std::string ReplaceFileWithCopy(const std::string& source, const std::string& target) {
  return Replace(source, target, false);
}

std::string ReplaceReadOnlyFileWithCopy(const std::string& source, const std::string& target) {
  return Replace(source, target, true);
}

// Works by copy and unlink, so source and target may be on different file systems. If the copy
// fails, the source is left as it was.
std::string ReplaceFileWithMove(const std::string& source, const std::string& target) {
  if (std::string why = Replace(source, target, false); !why.empty()) return why;
  // A source that is already gone counts as removed. On other errors the return comes before the
  // unregistering, so the leftover stays registered.
  if (::unlink(source.c_str()) != 0 && errno != ENOENT)
    return target + " was replaced, but its temporary source " + source + " cannot be removed: " + ErrText(errno) + ".";
  UnregisterTemporaryFile(source);
  // A leftover name there would only be a stale temporary file.
  std::string why;
  if (const fsat::Fd folder = OpenFolderOf(source, why); folder.valid()) fsat::SyncFolder(folder.get());
  return "";
}

// On success the caller owns the returned descriptor and with it the lock.
int CreateLockedFile(const std::string& target, const std::string& content, std::string& why) {
  const fsat::Fd folder = OpenFolderOf(target, why);
  if (!folder.valid()) return -1;
  return CreateLockedFileAt(folder.get(), NameOf(target), target, content, why);
}

int CreateLockedFileAt(int folder, const std::string& name, const std::string& shown, const std::string& content,
                       std::string& why) {
  std::string tempName;
  fsat::ReplaceOptions options;
  options.shown = shown;
  fsat::Fd tmp = fsat::MakeTemporary(folder, name, tempName, why, options);
  if (!tmp.valid()) return -1;
  const std::string tempPath = FolderOf(shown) + "/" + tempName;
  // The reason is built before the body runs, so its errno is still that of the failed call and
  // not of the cleanup.
  auto discard = [&](const std::string& reason) {
    why = reason;
    tmp.reset();
    ::unlinkat(folder, tempName.c_str(), 0);
    fsat::UnregisterTemporary(folder, tempName);
    return -1;
  };
  // Locked before the name appears, so no reader ever sees it unlocked.
  if (::flock(tmp.get(), LOCK_EX | LOCK_NB) != 0)
    return discard("Cannot lock " + tempPath + ": " + ErrText(errno) + ".");
  // A short write sets no errno: if 10 of 20 bytes are written, it stays 0 and EIO is reported
  // instead of a stale error.
  errno = 0;
  // The data is flushed before the rename, so that a crash cannot leave the final name on
  // unwritten content.
  if (::fchmod(tmp.get(), 0644) != 0 ||
      ::write(tmp.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
      ::fdatasync(tmp.get()) != 0)
    return discard("Cannot write " + tempPath + ": " + ErrText(errno ? errno : EIO) + ".");
  // A link at the name is replaced, not followed: the journal is ours, wherever a link led.
  if (::renameat(folder, tempName.c_str(), folder, name.c_str()) != 0)
    return discard("Cannot rename " + tempPath + " to " + shown + ": " + ErrText(errno) + ".");
  fsat::UnregisterTemporary(folder, tempName);
  // Too late for discard, as the temporary name is gone: the new file stays in place although -1
  // is returned.
  if (std::string failed = fsat::SyncFolder(folder); !failed.empty()) {
    why = shown + " was put in place, but: " + failed;
    return -1;
  }
  // The flock belongs to the open file, so it lasts until the caller closes this descriptor and
  // any duplicates, or unlocks it.
  return tmp.release();
}

}  // namespace winport
