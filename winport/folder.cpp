/*
 * Works on directories through an open descriptor instead of their path, so a folder renamed after
 * opening is still the one acted on. Open, Child, MakeChild and Beneath get a descriptor from fsat
 * and hand it to Adopt, which records owner, mode and identity; path_ serves here for messages and
 * for naming children. Failures take two ways: some methods throw VbError through Fail, while the
 * replacing, copying and moving ones return the reason, empty on success. OwnerRights is held as a
 * local object around the steps that need a folder owner's rights.
 */
#include "winport/folder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Basekit/fsat.h"
#include "winport/error.h"

namespace winport {
namespace {

// Failures here all carry number 75; only the text tells them apart.
[[noreturn]] void Fail(const std::string& why) { throw VbError(75, why); }

std::string ErrText(int err) { return std::strerror(err); }

// "/x" and "a" give "/x/a", "/" and "a" give "/a", and an empty folder gives the bare name.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// High half first, two digits a byte: 0x3f becomes "3f".
std::string Hex(const unsigned char* bytes, unsigned int len) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

// A regular file of the folder, opened for reading, never through a link.
fsat::Fd OpenFile(int dir, const std::string& name, const std::string& shown) {
  std::string why;
  fsat::Fd fd = fsat::OpenChildFile(dir, name, why);
  if (!fd.valid()) Fail(why.empty() ? "Cannot open " + shown + "." : why);
  return fd;
}

}  // namespace

// Owns fd from the call on, and so closes it on failure too; callers pass it with release() to
// avoid a second close.
Folder Folder::Adopt(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    Fail("Cannot examine the folder " + path + ": " + ErrText(err) + ".");
  }
  Folder f;
  // Copies of a Folder share this one descriptor, which is closed when the last copy goes.
  f.fd_ = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  f.path_ = path;
  f.uid_ = st.st_uid;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
  f.mode_ = st.st_mode & 07777;
  f.dev_ = st.st_dev;
  f.ino_ = st.st_ino;
  return f;
}

Folder Folder::Open(const std::string& path) {
  std::string why;
  fsat::Fd fd = fsat::OpenFolder(path, why);
  if (!fd.valid()) Fail(why);
  return Adopt(fd.release(), path);
}

Folder Folder::Child(const std::string& name) const {
  std::string why;
  fsat::Fd fd = fsat::OpenChildFolder(*fd_, name, why);
  if (!fd.valid()) Fail(why);
  return Adopt(fd.release(), Join(path_, name));
}

Folder Folder::MakeChild(const std::string& name, uint32_t mode) const {
  std::string why;
  bool made = false;
  fsat::Fd fd = fsat::MakeChildFolder(*fd_, name, static_cast<mode_t>(mode), made, why);
  if (!fd.valid()) Fail(why);
  return Adopt(fd.release(), Join(path_, name));
}

Folder Folder::Beneath(const std::string& relative, std::string& name) const {
  fsat::Place place;
  if (std::string why = fsat::FindBeneath(*fd_, relative, place); !why.empty()) Fail(why);
  name = place.name;
  const size_t slash = relative.rfind('/');
  // The new path is cut from relative: "a/b/c.txt" under "/x" gives "/x/a/b", while a plain
  // "c.txt" keeps path_.
  return Adopt(place.folder.release(), slash == std::string::npos ? path_ : Join(path_, relative.substr(0, slash)));
}

// Compares device and inode, so differing spellings of a path do not matter. A chain that cannot
// be read counts as not within.
bool Folder::Within(const Folder& other) const {
  std::vector<struct stat> chain;
  if (!fsat::FolderChain(*fd_, chain).empty()) return false;
  for (const struct stat& st : chain)
    if (st.st_dev == other.dev_ && st.st_ino == other.ino_) return true;
  return false;
}

// Does not wait: false when another holder has the lock. The lock belongs to the open descriptor,
// so copies of this Folder share it and it ends when the last one closes.
bool Folder::TryLock() const { return ::flock(*fd_, LOCK_EX | LOCK_NB) == 0; }

std::vector<Folder::Entry> Folder::List() const {
  std::vector<fsat::Entry> entries;
  if (std::string why = fsat::ListFolder(*fd_, entries); !why.empty()) Fail(why);
  std::vector<Entry> out;
  out.reserve(entries.size());
  for (const fsat::Entry& e : entries) {
    Entry x;
    x.name = e.name;
    // Other kinds of entry, such as a FIFO, leave all three flags false.
    x.folder = e.type == DT_DIR;
    x.file = e.type == DT_REG;
    x.link = e.type == DT_LNK;
    out.push_back(std::move(x));
  }
  return out;
}

bool Folder::Has(const std::string& name) const {
  struct stat st;
  // Links are not followed, so a dangling link still counts as present.
  return ::fstatat(*fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string Folder::Read(const std::string& name, size_t cap) const {
  fsat::Fd fd = OpenFile(*fd_, name, Join(path_, name));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      // A signal interrupted the read before any data came; it is simply repeated.
      if (errno == EINTR) continue;
      Fail("Cannot read " + Join(path_, name) + ": " + ErrText(errno) + ".");
    }
    // Tested before appending, so out never exceeds cap: with a cap of 10, ten bytes pass and the
    // eleventh throws.
    if (out.size() + static_cast<size_t>(n) > cap) Fail(Join(path_, name) + " is too large to be ours.");
    out.append(buf, static_cast<size_t>(n));
  }
}

// Returns false for links, folders and missing names alike, and then leaves info untouched.
bool Folder::Info(const std::string& name, FileInfo& info) const {
  struct stat st;
  if (::fstatat(*fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  info.size = static_cast<uint64_t>(st.st_size);
  info.mode = st.st_mode & 07777;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  return true;
}

std::string Folder::Sha256(const std::string& name) const {
  fsat::Fd fd = OpenFile(*fd_, name, Join(path_, name));
  // The smart pointer frees the context also when Fail throws below.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) Fail("Cannot start a SHA-256 digest.");
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot read " + Join(path_, name) + ": " + ErrText(errno) + ".");
    }
    // The file is hashed block by block, so its size does not weigh on memory.
    EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return Hex(md, len);
}

// With flags 0 a folder is not removed, and for a link the link itself goes, not its target.
bool Folder::Remove(const std::string& name) const { return ::unlinkat(*fd_, name.c_str(), 0) == 0; }

void Folder::Write(const std::string& name, const std::string& content, uint32_t mode) const {
  if (std::string why = fsat::WriteAt(*fd_, name, content, static_cast<mode_t>(mode)); !why.empty()) Fail(why);
}

std::string Folder::ReplaceWith(const std::string& name, const std::string& sourcePath, bool flush,
                                const std::function<void(const std::string&)>& beforeCreate,
                                const Folder& rightsOf) const {
  const size_t slash = sourcePath.rfind('/');
  std::string why;
  // The slash stays with the folder, so "/a" opens "/" and not an empty path. Without a slash,
  // npos + 1 wraps to 0 and the whole string is the name.
  fsat::Fd dir = fsat::OpenFolder(slash == std::string::npos ? "." : sourcePath.substr(0, slash + 1), why);
  if (!dir.valid()) return why;
  fsat::Fd source = fsat::OpenChildFile(dir.get(), sourcePath.substr(slash + 1), why);
  if (!source.valid()) return why;
  // The source is already open, so opening it does not depend on these rights; the object must
  // live until ReplaceAt has returned.
  OwnerRights rights(rightsOf);
  if (!rights.Why().empty()) return rights.Why();
  fsat::ReplaceOptions options;
  options.flush = flush;
  options.beforeCreate = beforeCreate;
  return fsat::ReplaceAt(*fd_, name, source.get(), options);
}

std::string Folder::ReplaceWithContent(const std::string& name, const std::string& content, bool flush,
                                       const std::function<void(const std::string&)>& beforeCreate,
                                       const Folder& rightsOf) const {
  OwnerRights rights(rightsOf);
  if (!rights.Why().empty()) return rights.Why();
  fsat::ReplaceOptions options;
  options.flush = flush;
  options.beforeCreate = beforeCreate;
  return fsat::WriteAt(*fd_, name, content, 0644, options);
}

std::string Folder::CopyFrom(const std::string& name, const Folder& from, const std::string& fromName,
                             const Folder& readRightsOf, bool flush) const {
  std::string why;
  fsat::Fd source;
  {
    // The reverse of ReplaceWith: rights are held only to open the source and end with this block,
    // before the target is written. The open descriptor stays readable, since permission is
    // checked at opening.
    OwnerRights rights(readRightsOf);
    if (!rights.Why().empty()) return rights.Why();
    source = fsat::OpenChildFile(*from.fd_, fromName, why);
  }
  if (!source.valid()) return why;
  fsat::ReplaceOptions options;
  options.flush = flush;
  options.writerOwnsNewFile = true;
  return fsat::ReplaceAt(*fd_, name, source.get(), options);
}

std::string Folder::MoveTo(const std::string& name, const Folder& to, const std::string& newName) const {
  // RENAME_NOREPLACE makes an existing newName an error instead of overwriting it. A rename cannot
  // cross file systems, so that fails as well.
  if (::renameat2(*fd_, name.c_str(), *to.fd_, newName.c_str(), RENAME_NOREPLACE) != 0)
    return "Cannot move " + Join(path_, name) + " to " + Join(to.path_, newName) + ": " + ErrText(errno) + ".";
  return "";
}

void Folder::SyncFileSystem() const {
  // Flushes the whole file system that holds the folder, where Sync deals with the folder alone.
  if (::syncfs(*fd_) != 0) Fail("Cannot flush the disk of " + path_ + ": " + ErrText(errno) + ".");
}

void Folder::Sync() const {
  if (std::string why = fsat::SyncFolder(*fd_); !why.empty()) Fail(why);
}

int Folder::Descriptor() const { return fd_ ? *fd_ : -1; }

struct OwnerRights::Impl {
  Impl(uid_t uid, gid_t gid) : as(uid, gid) {}
  fsat::AsOwner as;
};

OwnerRights::OwnerRights(const Folder& folder) {
  struct stat st;
  // Also reached for a Folder without a descriptor, as fstat fails on -1.
  if (::fstat(folder.Descriptor(), &st) != 0) st.st_gid = static_cast<gid_t>(-1);
  impl_ = std::make_unique<Impl>(folder.Owner(), st.st_gid);
}

// Defined here, where Impl is complete, as the smart pointer's deleter requires.
OwnerRights::~OwnerRights() = default;

const std::string& OwnerRights::Why() const { return impl_->as.Why(); }

uint32_t EffectiveUser() { return ::geteuid(); }

std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1)
    Fail("Cannot make a SHA-256 digest.");
  // SHA-256 sets len to 32 of the buffer's bytes, so the result has 64 digits, for empty input
  // too.
  return Hex(md, len);
}

}  // namespace winport
