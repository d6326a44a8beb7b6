/*
 * Wraps POSIX file calls, turning a failed call into a VbError built from errno, or into false,
 * null or an empty result where the caller is left to cope. Paths go through MapPath first, except
 * from KindOf to RemoveEntry, where a backslash is an ordinary character of a name.
 * MakePrivateFolder, CopyFileOverwrite (for its source) and OpenForAppend examine the open
 * descriptor instead of the path, so what was checked is what is used. No state is kept between
 * calls.
 */
#include "winport/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "winport/error.h"

namespace winport {

std::string MapPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

namespace {

bool StatPath(const std::string& path, struct stat& st) { return ::stat(MapPath(path).c_str(), &st) == 0; }

std::vector<std::string> List(const std::string& folder, bool wantDirs) {
  std::string dir = MapPath(folder);
  DIR* d = ::opendir(dir.c_str());
  // A missing folder is reported as ENOTDIR, so the caller gets a folder error and not the one for
  // a missing file.
  if (!d) throw VbError::FromErrno(errno == ENOENT ? ENOTDIR : errno);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string full = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
    // stat follows links, so a link counts as what it leads to, and a dangling one is left out.
    if (::stat(full.c_str(), &st) != 0) continue;
    // When files are wanted, "not a folder" is not enough: a FIFO or device passes the first test
    // and is dropped by S_ISREG.
    if (S_ISDIR(st.st_mode) == wantDirs && (wantDirs || S_ISREG(st.st_mode))) names.push_back(name);
  }
  ::closedir(d);
  // readdir promises no order; sorting by bytes makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return StatPath(path, st) && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

void CreateFolder(const std::string& path) {
  std::string p = MapPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (::mkdir(p.c_str(), 0777) != 0) throw VbError::FromErrno(errno);
}

void MakePrivateFolder(const std::string& path) {
  // Trailing slashes must go: for "dir/" the system would resolve a link named dir in spite of
  // O_NOFOLLOW below.
  std::string p = MapPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // A name already there is accepted for now; the checks on the opened folder decide whether it
  // will do.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) throw VbError::FromErrno(errno);
  // The folder itself is judged, never what a link there leads to.
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      throw VbError(75, "Path/File access error: " + p + " is no folder of its own");
    throw VbError::FromErrno(errno);
  }
  struct stat st {};
  // The error is kept before close, which may overwrite errno.
  const int statError = ::fstat(fd, &st) == 0 ? 0 : errno;
  ::close(fd);
  if (statError != 0) throw VbError::FromErrno(statError);
  // 022 covers the write bits of group and others: 0755 & 022 is 0 and passes, 0775 & 022 is 020
  // and is refused.
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    throw VbError(70, "Permission denied: " + p + " belongs to another user or is open to others");
}

std::vector<std::string> ListFiles(const std::string& folder) { return List(folder, false); }
std::vector<std::string> ListSubFolders(const std::string& folder) { return List(folder, true); }

void CopyFileOverwrite(const std::string& source, const std::string& target) {
  std::string src = MapPath(source), dst = MapPath(target);
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw VbError::FromErrno(errno);
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno ? errno : EISDIR;
    ::close(in);
    throw VbError::FromErrno(e);
  }
  // The source's permission bits count only when the target is created here, less the umask; an
  // existing target keeps its own.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0 && errno == EACCES) {
    // Overwrite a read-only target as the platform's copy with overwrite does.
    struct stat tst;
    // Only a regular file gets the owner's write bit, for example 0444 becomes 0644, and then one
    // more try; otherwise the first failure is what the caller sees.
    if (::stat(dst.c_str(), &tst) == 0 && S_ISREG(tst.st_mode)) {
      ::chmod(dst.c_str(), (tst.st_mode & 0777) | S_IWUSR);
      out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    }
  }
  if (out < 0) {
    int e = errno;
    ::close(in);
    throw VbError::FromErrno(e);
  }
  char buf[1 << 16];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // write may take less than it was given: of 65536 bytes it may accept 40000, and the next turn
    // sends the remaining 25536 from that offset.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += w;
    }
    if (err) break;
  }
  ::close(in);
  // Some file systems report a failed write only at close, so its result counts too, unless an
  // earlier error is already held.
  if (::close(out) != 0 && !err) err = errno;
  if (err) throw VbError::FromErrno(err);
}

void DeleteFileForce(const std::string& path) {
  std::string p = MapPath(path);
  struct stat st;
  // lstat looks at the name itself, so a link to a folder is no folder here and the link alone is
  // removed.
  if (::lstat(p.c_str(), &st) != 0) throw VbError::FromErrno(errno);
  if (S_ISDIR(st.st_mode)) throw VbError::FromErrno(ENOENT);
  // Unlinking needs no write right on the file itself, so read-only files go too.
  if (::unlink(p.c_str()) != 0) throw VbError::FromErrno(errno);
}

std::time_t DateLastModified(const std::string& path) {
  struct stat st;
  if (!StatPath(path, st)) throw VbError::FromErrno(errno);
  return st.st_mtime;
}

void SetDateLastModified(const std::string& path, std::time_t when) {
  struct timespec ts[2];
  ts[0].tv_sec = when;
  ts[0].tv_nsec = 0;
  // The access time (first) and the modification time (second) are both set to the same whole
  // second.
  ts[1] = ts[0];
  if (::utimensat(AT_FDCWD, MapPath(path).c_str(), ts, 0) != 0) throw VbError::FromErrno(errno);
}

}  // namespace winport

namespace winport {

// Link can only come back without followLinks, since stat has already resolved it. Only ENOENT
// means Missing: a path that runs through a regular file fails with ENOTDIR and is Unreachable.
EntryKind KindOf(const std::string& path, bool followLinks) {
  struct stat st;
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return errno == ENOENT ? EntryKind::Missing : EntryKind::Unreachable;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

std::vector<FolderEntry> ReadFolder(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) throw VbError::FromErrno(errno == ENOENT ? ENOTDIR : errno);
  std::vector<FolderEntry> entries;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Unlike List, links are not followed, so a dangling link stays in the result as a Link.
    const EntryKind kind = KindOf(folder + "/" + name, false);
    if (kind == EntryKind::Missing || kind == EntryKind::Unreachable) continue;
    entries.push_back({std::move(name), kind});
  }
  ::closedir(d);
  return entries;
}

std::string RealPath(const std::string& path) {
  // realpath allocates the result with malloc when given no buffer, so it must be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : std::string();
}

std::string ResolvePath(const std::string& path) {
  std::error_code ec;
  // With an error code passed in, a failure gives an empty string instead of an exception.
  return std::filesystem::weakly_canonical(path, ec).string();
}

bool MayWriteInto(const std::string& folder) {
  // Changing entries takes both write and search rights; AT_EACCESS asks for the effective user,
  // where the default would ask for the real one.
  return KindOf(folder, true) == EntryKind::Folder &&
         ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool RemoveEntry(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool LinkIsOurs(const std::string& path) {
  struct stat st;
  return ::lstat(MapPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
         (st.st_uid == ::geteuid() || st.st_uid == 0);
}

std::FILE* OpenForAppend(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a reader; one that does open is
  // turned away by the S_ISREG test.
  const int fd =
      ::open(MapPath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after close, so the caller sees this reason and not one left by close.
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "ab");
  // The stream owns the descriptor only once fdopen succeeds; until then it must be closed here.
  if (!f) ::close(fd);
  return f;
}

void RemoveFilesWhere(const std::string& folder, const std::function<bool(const std::string&, std::time_t)>& remove) {
  const int dir = ::open(MapPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // closedir closes the descriptor it was given, so it gets a duplicate and `dir` stays open for
  // the calls below.
  DIR* d = ::fdopendir(::dup(dir));
  if (!d) {
    ::close(dir);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  // Names were gathered first, so removals cannot disturb the reading of the folder. Working
  // relative to `dir` keeps to the same folder even if its path is renamed meanwhile.
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (remove(name, st.st_mtime)) ::unlinkat(dir, name.c_str(), 0);
  }
  ::close(dir);
}

}  // namespace winport
