// XCOPY: copies a file pattern and, on request, the folders below it.
//
// Understands the switches the utility passes (/s /e /i /r /y, and /c) and answers
// with the exit codes of the system command it stands in for:
//   0 files copied, 1 nothing found to copy, 4 bad parameters or source,
//   5 a write failed.
//
// Every file is written beside its target and renamed into place once flushed, keeping
// the target's owner, group, mode, ACLs and extended attributes (a new file gets the
// source's mode, and group where the writer may), so a failed or killed copy leaves the old
// target and no partial file. The first failure ends the copy unless /c asks to go on.
//
// It runs as root over folders other accounts own, so it works from opened folders and never
// names a path twice. The source folder is opened once and walked from there: a link to a
// folder is skipped, a link to a file is copied as the file's content only when it stays
// below the source folder. The destination is made from its deepest existing folder on,
// never through a link. As root it works inside the source with the rights of the source
// folder's owner and inside the destination with those of its deepest existing folder's
// owner, so nothing planted there reaches what that account could not; what it makes
// belongs to that owner.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "Basekit/fsat.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  bool subdirs = false;    // /s
  bool empty = false;      // /e
  bool assumeDir = false;  // /i
  bool readOnly = false;   // /r
  bool noPrompt = false;   // /y
  bool goOn = false;       // /c
  // VELMORA_DEFER_FLUSH=1: the caller flushes the whole file system (syncfs) before it relies on
  // the copy, so each file need not be flushed on its own.
  bool deferFlush = false;
};

// Whose rights a side of the copy is worked with.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

Owner OwnerOf(const struct stat& st) {
  Owner o{st.st_uid, st.st_gid};
  std::vector<char> buf(16384);
  passwd pw{}, *found = nullptr;
  if (getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) == 0 && found) o.gid = pw.pw_gid;
  return o;
}

struct Outcome {
  Owner src, dst;
  int srcRoot = -1;         // every link in the source must stay below it
  struct stat destRoot {};  // never copied into itself when it lies below the source
  bool haveDestRoot = false;
  long copied = 0;
  long found = 0;
  bool writeFailed = false;
  bool stop = false;
  bool overwriteAll = false;
};

// Only the command's own arguments are written the Windows way; names found on disk are
// taken as they are.
std::string toPosix(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// "*.*" and "*" take every file, dotted or not, as the original command does.
bool matches(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  return fnmatch(lower(pattern).c_str(), lower(name).c_str(), 0) == 0;
}

bool askOverwrite(const std::string& target, Outcome& out) {
  if (out.overwriteAll) return true;
  std::cout << "Overwrite " << target << " (Yes/No/All)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cout << "\n";
    return false;
  }
  const char c = answer.empty() ? 'n' : static_cast<char>(std::tolower(static_cast<unsigned char>(answer[0])));
  if (c == 'a') out.overwriteAll = true;
  return c == 'y' || c == 'a';
}

void fail(const std::string& why, const Options& opt, Outcome& out) {
  std::cerr << why << "\n";
  out.writeFailed = true;
  if (!opt.goOn) out.stop = true;
}

// Copies the file `srcName` of `srcDir` (shown as `srcShown`) to `dstName` of `dstDir`.
void copyOne(int srcDir, const std::string& srcName, const fs::path& srcShown, int dstDir, const std::string& dstName,
             const fs::path& dstShown, const Options& opt, Outcome& out) {
  ++out.found;
  std::string why;
  fsat::Fd in;
  {
    const fsat::AsOwner as(out.src.uid, out.src.gid);
    if (!as.Why().empty()) return fail("File creation error - " + as.Why(), opt, out);
    in = fsat::OpenChildFile(srcDir, srcName, why);
  }
  if (!in.valid()) return fail("File creation error - " + srcShown.string() + ": " + why, opt, out);

  const fsat::AsOwner as(out.dst.uid, out.dst.gid);
  if (!as.Why().empty()) return fail("File creation error - " + as.Why(), opt, out);
  // A link there leads on only as the kernel's rule allows, and only to what the owner may write.
  fsat::Place place;
  std::string shown = dstShown.string();
  if ((why = fsat::FollowFinalLinks(dstDir, dstName, place, shown)); !why.empty())
    return fail("File creation error - " + why, opt, out);
  struct stat st;
  const bool exists = fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !opt.noPrompt && !askOverwrite(shown, out)) return;
  if (exists && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR) && !opt.readOnly)
    return fail("Access denied - " + shown, opt, out);
  fsat::ReplaceOptions options;
  options.evenReadOnly = opt.readOnly;
  options.shown = shown;
  options.writerOwnsNewFile = true;
  options.flush = !opt.deferFlush;
  if ((why = fsat::ReplaceAt(place.folder.get(), place.name, in.get(), options)); !why.empty())
    return fail("File creation error - " + why, opt, out);
  std::cout << srcShown.string() << "\n";
  ++out.copied;
}

// The folder `name` of `parent` for the copy of `srcDir`: one that is there is taken, a new one
// gets the source folder's group where the writer may; its mode follows once its content is in
// (a read-only source folder would refuse the files).
fsat::Fd makeFolder(int srcDir, int parent, const std::string& name, const fs::path& shown, bool& made,
                    const Options& opt, Outcome& out) {
  const fsat::AsOwner as(out.dst.uid, out.dst.gid);
  std::string why = as.Why();
  fsat::Fd fd;
  if (why.empty()) fd = fsat::MakeChildFolder(parent, name, 0700, made, why);
  if (!fd.valid()) {
    fail("Unable to create directory - " + shown.string() + ": " + why, opt, out);
    return fd;
  }
  struct stat src;
  if (made && fstat(srcDir, &src) == 0) {
    if (fchown(fd.get(), static_cast<uid_t>(-1), src.st_gid) != 0) {
      // A writer outside that group keeps the folder's default group.
    }
    // Usually the final mode already; only a folder that refuses its owner differs till the end.
    fchmod(fd.get(), (src.st_mode & 07777) | S_IRWXU);
  }
  if (made) fsat::SyncFolder(parent);
  return fd;
}

void takeFolderMode(int srcDir, int dstDir, const Outcome& out) {
  const fsat::AsOwner as(out.dst.uid, out.dst.gid);
  struct stat src;
  if (fstat(srcDir, &src) == 0) fchmod(dstDir, src.st_mode & 07777);
}

// A source entry that is a link: copied as the file it leads to when that stays below the source
// folder; anything else is skipped with a line on stderr.
void copyLink(int srcDir, const std::string& rel, const std::string& name, const fs::path& shown,
              const fs::path& dstShown, const std::string& pattern, const Options& opt, Outcome& out,
              const std::function<int()>& ready) {
  fsat::Place place;
  std::string why;
  struct stat st;
  bool found = false;
  {
    const fsat::AsOwner as(out.src.uid, out.src.gid);
    why = as.Why().empty() ? fsat::FindBeneath(out.srcRoot, rel, place) : as.Why();
    if (why.empty()) {
      found = fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    } else {
      // Out of bounds: only its kind is looked at, for the line that says why it is skipped.
      found = fstatat(srcDir, name.c_str(), &st, 0) == 0;
    }
  }
  if (!found) {
    std::cerr << "Skipped broken link - " << shown.string() << "\n";
  } else if (S_ISDIR(st.st_mode)) {
    if (opt.subdirs) std::cerr << "Skipped link to a folder - " << shown.string() << "\n";
  } else if (!why.empty()) {
    if (matches(pattern, name)) std::cerr << "Skipped link leading outside - " << shown.string() << "\n";
  } else if (S_ISREG(st.st_mode) && matches(pattern, name)) {
    if (const int dst = ready(); dst >= 0)
      copyOne(place.folder.get(), place.name, shown, dst, name, dstShown / name, opt, out);
  }
}

// Copies the matching files of `srcDir` (at `rel` below the source folder) into the folder
// `dstName` of the one `parentReady` makes (or opens), made before its first file, or at once
// with /e; `dst` is that folder when it is open already.
void copyTree(int srcDir, const std::string& rel, const fs::path& srcShown, const std::string& pattern,
              const std::function<int()>& parentReady, const std::string& dstName, fsat::Fd dst,
              const fs::path& dstShown, const Options& opt, Outcome& out) {
  bool made = false, tried = dst.valid();
  const std::function<int()> ready = [&]() -> int {
    if (!tried) {
      tried = true;
      if (const int parent = parentReady(); parent >= 0)
        dst = makeFolder(srcDir, parent, dstName, dstShown, made, opt, out);
    }
    return dst.get();
  };
  if (opt.empty && ready() < 0) return;

  std::vector<fsat::Entry> entries;
  std::string why;
  {
    const fsat::AsOwner as(out.src.uid, out.src.gid);
    why = as.Why().empty() ? fsat::ListFolder(srcDir, entries) : as.Why();
  }
  if (!why.empty()) fail("Unable to read directory - " + srcShown.string() + ": " + why, opt, out);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<std::string> folders;
  for (const fsat::Entry& e : entries) {
    if (out.stop) break;
    const fs::path shown = srcShown / e.name;
    if (e.type == DT_DIR) {
      folders.push_back(e.name);
    } else if (e.type == DT_LNK) {
      copyLink(srcDir, rel.empty() ? e.name : rel + "/" + e.name, e.name, shown, dstShown, pattern, opt, out, ready);
    } else if (e.type == DT_REG && matches(pattern, e.name) && ready() >= 0) {
      copyOne(srcDir, e.name, shown, dst.get(), e.name, dstShown / e.name, opt, out);
    }
  }
  if (opt.subdirs) {
    for (const std::string& name : folders) {
      if (out.stop) break;
      fsat::Fd child;
      {
        const fsat::AsOwner as(out.src.uid, out.src.gid);
        why = as.Why();
        if (why.empty()) child = fsat::OpenChildFolder(srcDir, name, why);
      }
      if (!child.valid()) {
        fail("Unable to read directory - " + (srcShown / name).string() + ": " + why, opt, out);
        continue;
      }
      struct stat st;
      if (out.haveDestRoot && fstat(child.get(), &st) == 0 && st.st_dev == out.destRoot.st_dev &&
          st.st_ino == out.destRoot.st_ino)
        continue;
      copyTree(child.get(), rel.empty() ? name : rel + "/" + name, srcShown / name, pattern, ready, name, fsat::Fd(),
               dstShown / name, opt, out);
    }
  }
  if (made && dst.valid()) takeFolderMode(srcDir, dst.get(), out);
}

// The folder `path` names, opened: its deepest existing folder by the path (the caller chose
// it), the rest made from there as plain folders by that folder's owner, never through a link.
// `owner` is that owner, whose rights the destination is worked with.
fsat::Fd openDestination(const fs::path& path, Owner& owner, std::string& why) {
  std::string p = path.lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) p = ".";
  std::vector<std::string> missing;
  fsat::Fd fd;
  for (fs::path at = p;;) {
    fd = fsat::Fd(open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) break;
    if (errno != ENOENT || at.filename().empty() || at.filename() == "..") {
      why = "Unable to create directory - " + at.string() + ": " + std::strerror(errno) + ".";
      return fd;
    }
    missing.push_back(at.filename().string());
    at = at.has_parent_path() ? at.parent_path() : fs::path(".");
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    why = "Unable to create directory - " + p + ": " + std::strerror(errno) + ".";
    return fsat::Fd();
  }
  owner = OwnerOf(st);
  const fsat::AsOwner as(owner.uid, owner.gid);
  if (!as.Why().empty()) {
    why = as.Why();
    return fsat::Fd();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    bool made = false;
    std::string failed;
    fsat::Fd next = fsat::MakeChildFolder(fd.get(), *it, 0777, made, failed);
    if (!next.valid()) {
      why = "Unable to create directory - " + p + ": " + failed;
      return next;
    }
    if (made) fsat::SyncFolder(fd.get());
    fd = std::move(next);
  }
  return fd;
}

// The system command reads its own command line, where a backslash never
// escapes a quote. Split by the usual rules, a quoted folder that ends in a
// backslash ("D:\prompts\" /s) swallows its closing quote and the switches
// after it; such an argument is taken apart again here.
std::vector<std::string> commandWords(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const size_t quote = a.find('"');
    if (quote == std::string::npos) {
      words.push_back(a);
      continue;
    }
    words.push_back(a.substr(0, quote) + "\\");
    std::string rest = a.substr(quote + 1), word;
    for (char c : rest + ' ') {
      if (c == ' ' || c == '\t') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  return words;
}

int usage(const std::string& why) {
  std::cerr << why << "\n";
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const char* defer = std::getenv("VELMORA_DEFER_FLUSH");
  opt.deferFlush = defer && std::strcmp(defer, "1") == 0;
  std::vector<std::string> names;
  for (const std::string& a : commandWords(argc, argv)) {
    // Both "/s" and "-s" are switches; an absolute path has a second slash or a backslash.
    const bool isSwitch = a.size() == 2 && (a[0] == '/' || a[0] == '-');
    if (!isSwitch) {
      names.push_back(a);
      continue;
    }
    switch (std::tolower(static_cast<unsigned char>(a[1]))) {
      case 's':
        opt.subdirs = true;
        break;
      case 'e':
        opt.subdirs = opt.empty = true;
        break;
      case 'i':
        opt.assumeDir = true;
        break;
      case 'r':
        opt.readOnly = true;
        break;
      case 'y':
        opt.noPrompt = true;
        break;
      case 'c':
        opt.goOn = true;
        break;
      case '-':
      default:
        return usage("Invalid switch - " + a);
    }
  }
  if (names.empty()) return usage("Invalid number of parameters");
  if (names.size() > 2) return usage("Too many parameters - " + names[2]);

  fs::path source(toPosix(names[0]));
  std::string pattern = "*.*";
  std::error_code ec;
  fs::path srcDir;
  bool singleFile = false;
  if (hasWildcard(source.filename().string())) {
    pattern = source.filename().string();
    srcDir = source.parent_path();
    if (srcDir.empty()) srcDir = ".";
  } else if (fs::is_directory(source, ec)) {
    srcDir = source;
  } else if (fs::is_regular_file(source, ec)) {
    srcDir = source.parent_path();
    if (srcDir.empty()) srcDir = ".";
    pattern = source.filename().string();
    singleFile = true;
  } else {
    std::cerr << "File not found - " << source.filename().string() << "\n";
    return 4;
  }
  if (!fs::is_directory(srcDir, ec)) {
    std::cerr << "Invalid path - " << srcDir.string() << "\n";
    return 4;
  }

  fs::path dest = names.size() > 1 ? fs::path(toPosix(names[1])) : fs::current_path(ec);
  const bool destIsDir = fs::is_directory(dest, ec);
  if (!destIsDir && fs::exists(dest, ec) && !singleFile) {
    std::cerr << "Cannot perform a cyclic copy or copy many files onto one - " << dest.string() << "\n";
    return 4;
  }
  Outcome out;
  // The source folder, opened once by the path given; everything in it is reached from there.
  const fsat::Fd srcRoot(open(srcDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat srcStat;
  if (!srcRoot.valid() || fstat(srcRoot.get(), &srcStat) != 0) {
    std::cerr << "Invalid path - " << srcDir.string() << "\n";
    return 4;
  }
  out.srcRoot = srcRoot.get();
  out.src = OwnerOf(srcStat);
  std::string why;
  if (singleFile && !destIsDir && !opt.assumeDir) {
    std::string p = dest.lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const fs::path target(p);
    const fsat::Fd parent =
        openDestination(target.has_parent_path() ? target.parent_path() : fs::path("."), out.dst, why);
    if (!parent.valid()) {
      fail(why, opt, out);
    } else {
      fsat::Place from;
      {
        const fsat::AsOwner as(out.src.uid, out.src.gid);
        why = as.Why().empty() ? fsat::FindBeneath(srcRoot.get(), pattern, from) : as.Why();
      }
      if (why.empty())
        copyOne(from.folder.get(), from.name, source, parent.get(), target.filename().string(), target, opt, out);
      else
        std::cerr << "Skipped link leading outside - " << source.string() << "\n";
    }
  } else {
    // A missing destination is a folder here: with /i by request, and without
    // it too, since there is nobody to ask whether it names a file. Its parents
    // are plain folders; itself takes after the source folder.
    std::string p = dest.lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const fs::path target(p);
    const bool destIsNew = !fs::exists(target, ec);
    fsat::Fd dst;
    bool made = false;
    if (destIsNew) {
      const fsat::Fd parent =
          openDestination(target.has_parent_path() ? target.parent_path() : fs::path("."), out.dst, why);
      if (!parent.valid()) {
        std::cerr << why << "\n";
        return 5;
      }
      dst = makeFolder(srcRoot.get(), parent.get(), target.filename().string(), target, made, opt, out);
    } else {
      dst = openDestination(target, out.dst, why);
      if (!dst.valid()) std::cerr << why << "\n";
    }
    if (!dst.valid()) return 5;
    out.haveDestRoot = fstat(dst.get(), &out.destRoot) == 0;
    const int dstFd = dst.get();
    copyTree(
        srcRoot.get(), "", srcDir, pattern, [dstFd] { return dstFd; }, target.filename().string(),
        fsat::Fd(fcntl(dstFd, F_DUPFD_CLOEXEC, 0)), target, opt, out);
    if (made) takeFolderMode(srcRoot.get(), dstFd, out);
  }
  std::cout << out.copied << " File(s) copied\n";
  if (out.writeFailed) return 5;
  if (out.found == 0) {
    std::cerr << "File not found - " << pattern << "\n";
    return 1;
  }
  return 0;
}
