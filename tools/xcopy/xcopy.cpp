// XCOPY: copies a file pattern and, on request, the folders below it.
//
// Understands the switches the utility passes (/s /e /i /r /y, and /c) and answers
// with the exit codes of the system command it stands in for:
//   0 files copied, 1 nothing found to copy, 4 bad parameters or source,
//   5 a write failed.
//
// Every file is written beside its target and renamed into place once flushed, keeping
// the target's owner, group and mode (a new file gets the source's), so a failed or
// killed copy leaves the old target and no partial file. The first failure ends the copy
// unless /c asks to go on. The walk never leaves the source folder: a link to a folder is
// skipped, a link to a file is copied as the file's content.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "winport/safefile.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  bool subdirs = false;    // /s
  bool empty = false;      // /e
  bool assumeDir = false;  // /i
  bool readOnly = false;   // /r
  bool noPrompt = false;   // /y
  bool goOn = false;       // /c
};

struct Outcome {
  fs::path destRoot;  // never copied into itself when it lies below the source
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

bool askOverwrite(const fs::path& target, Outcome& out) {
  if (out.overwriteAll) return true;
  std::cout << "Overwrite " << target.string() << " (Yes/No/All)? " << std::flush;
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

void copyOne(const fs::path& src, const fs::path& dst, const Options& opt, Outcome& out) {
  ++out.found;
  struct stat st;
  const bool exists = ::stat(dst.c_str(), &st) == 0;
  if (exists && !opt.noPrompt && !askOverwrite(dst, out)) return;
  if (exists && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR) && !opt.readOnly) {
    fail("Access denied - " + dst.string(), opt, out);
    return;
  }
  const std::string why =
      opt.readOnly ? winport::ReplaceReadOnlyFileWithCopy(src, dst) : winport::ReplaceFileWithCopy(src, dst);
  if (!why.empty()) {
    fail("File creation error - " + why, opt, out);
    return;
  }
  std::cout << src.string() << "\n";
  ++out.copied;
}

// A folder the copy creates gets the source folder's owner and group where allowed; its
// mode follows once its content is in (a read-only source folder would refuse the files).
bool makeFolder(const fs::path& srcDir, const fs::path& dstDir, const Options& opt, Outcome& out) {
  struct stat st;
  if (::stat(dstDir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    fail("Unable to create directory - " + dstDir.string() + ": " + std::strerror(EEXIST) + ".", opt, out);
    return false;
  }
  if (::mkdir(dstDir.c_str(), 0700) != 0) {
    fail("Unable to create directory - " + dstDir.string() + ": " + std::strerror(errno) + ".", opt, out);
    return false;
  }
  struct stat src;
  if (::stat(srcDir.c_str(), &src) == 0) {
    // Not ours to give away: the folder stays the copying user's, with the group where we may.
    if (::chown(dstDir.c_str(), src.st_uid, src.st_gid) != 0)
      (void)::chown(dstDir.c_str(), static_cast<uid_t>(-1), src.st_gid);
    // Usually the final mode already; only a folder that refuses its owner differs till the end.
    ::chmod(dstDir.c_str(), (src.st_mode & 07777) | S_IRWXU);
  }
  winport::SyncParentFolder(dstDir.string());
  return true;
}

void takeFolderMode(const fs::path& srcDir, const fs::path& dstDir) {
  struct stat src;
  if (::stat(srcDir.c_str(), &src) == 0) ::chmod(dstDir.c_str(), src.st_mode & 07777);
}

// Copies the folder's matching files into dstDir, which is created (from srcDir's owner and
// group, then mode) before its first file, or at once with /e.
void copyTree(const fs::path& srcDir, const std::string& pattern, const fs::path& dstDir, const Options& opt,
              Outcome& out) {
  struct stat before;
  const bool isNew = ::stat(dstDir.c_str(), &before) != 0;
  bool folderReady = false;
  auto ready = [&] {
    if (!folderReady) folderReady = makeFolder(srcDir, dstDir, opt, out);
    return folderReady;
  };
  if (opt.empty && !ready()) return;

  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(srcDir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) fail("Unable to read directory - " + srcDir.string() + ": " + ec.message() + ".", opt, out);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  std::vector<fs::path> folders;
  for (const auto& p : entries) {
    if (out.stop) break;
    struct stat lst, st;
    if (::lstat(p.c_str(), &lst) != 0) continue;
    if (S_ISDIR(lst.st_mode)) {
      folders.push_back(p);
      continue;
    }
    if (S_ISLNK(lst.st_mode)) {
      if (::stat(p.c_str(), &st) != 0) {
        std::cerr << "Skipped broken link - " << p.string() << "\n";
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (opt.subdirs) std::cerr << "Skipped link to a folder - " << p.string() << "\n";
        continue;
      }
    } else {
      st = lst;
    }
    if (S_ISREG(st.st_mode) && matches(pattern, p.filename().string()) && ready())
      copyOne(p, dstDir / p.filename(), opt, out);
  }
  if (opt.subdirs) {
    for (const auto& p : folders) {
      if (out.stop) break;
      std::error_code fec;
      if (fs::equivalent(p, out.destRoot, fec)) continue;
      copyTree(p, pattern, dstDir / p.filename(), opt, out);
    }
  }
  if (isNew && folderReady) takeFolderMode(srcDir, dstDir);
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
  out.destRoot = dest;
  if (singleFile && !destIsDir && !opt.assumeDir) {
    if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), ec);
    copyOne(source, dest, opt, out);
  } else {
    // A missing destination is a folder here: with /i by request, and without
    // it too, since there is nobody to ask whether it names a file. Its parents
    // are plain folders; itself takes after the source folder.
    if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), ec);
    const bool destIsNew = !fs::exists(dest, ec);
    if (destIsNew && !makeFolder(srcDir, dest, opt, out)) return 5;
    copyTree(srcDir, pattern, dest, opt, out);
    if (destIsNew) takeFolderMode(srcDir, dest);
  }
  std::cout << out.copied << " File(s) copied\n";
  if (out.writeFailed) return 5;
  if (out.found == 0) {
    std::cerr << "File not found - " << pattern << "\n";
    return 1;
  }
  return 0;
}
