#include "RunCore.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "RegistryAPI.h"
#include "VantrelVersion.h"
#include "modLocalize.h"
#include "modLogging.h"
#include "winport/app.h"
#include "winport/folder.h"
#include "winport/fs.h"
#include "winport/hoststatus.h"
#include "winport/lock.h"
#include "winport/msgbox.h"
#include "winport/process.h"
#include "winport/safefile.h"
#include "winport/system.h"

namespace {

constexpr const char* kInstallKey = "SOFTWARE\\Corvale\\Tessaro\\1.0";
constexpr const char* kLanguagesKey = "SOFTWARE\\Corvale\\SystemParameters\\1.0";
constexpr const char* kMarkerName = ".Velmora-run-in-progress";
constexpr const char* kManifestSuffix = ".Velmora-manifest";
constexpr const char* kReplacedSuffix = ".Velmora-replaced";
constexpr const char* kManifestHeader = "Velmora manifest 1";
constexpr const char* kLockName = "Velmora.lock";
constexpr const char* kTempPrefix = "myTempWAVFile";
// Ours to read: a marker or a manifest larger than this was not written by a run.
constexpr size_t kRecordCap = 64u << 20;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string withSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string withoutSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string describe(const std::exception& e) {
  if (auto* vb = dynamic_cast<const winport::VbError*>(&e)) return vb->Description();
  return e.what();
}

// Runs one step; a failure goes to the report and the caller goes on.
template <class Step, class Report>
void attempt(Step&& step, Report&& report) {
  try {
    step();
  } catch (const std::exception& e) {
    report(e);
  }
}

bool isInside(const std::string& path, const std::string& folder) {
  const std::string f = withSlash(folder);
  return path.size() > f.size() && path.compare(0, f.size(), f) == 0;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// A name in a record line: tabs, line ends and backslashes escaped, so any name fits one field.
std::string escapeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string unescapeName(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// ---- The record of the originals --------------------------------------------------------

struct Original {
  std::string name;  // relative to the set's folder, "/"-separated
  uint64_t size = 0;
  uint32_t mode = 0, uid = 0, gid = 0;
  std::string sha256;
  // What the prompt became, and at which speed, when a run recorded it: a prompt that holds
  // neither this nor its original was recorded anew by someone. Each prompt has its own, since
  // a run that fails on one leaves it where it stood.
  std::string converted;
  int convertedSpeed = 0;
};

struct Manifest {
  std::string host, set;
  long long time = 0;
  int speed = 0;
  std::vector<Original> originals;

  std::string Text() const {
    std::string t = std::string(kManifestHeader) + "\nhost\t" + escapeName(host) + "\nset\t" + escapeName(set) +
                    "\ntime\t" + std::to_string(time) + "\nspeed\t" + std::to_string(speed) + "\n";
    char mode[16];
    for (const Original& o : originals) {
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(o.mode));
      t += "original\t" + std::to_string(o.size) + "\t" + mode + "\t" + std::to_string(o.uid) + ":" +
           std::to_string(o.gid) + "\t" + o.sha256 + "\t" + escapeName(o.name) + "\n";
    }
    for (const Original& o : originals)
      if (!o.converted.empty())
        t += "converted\t" + o.converted + "\t" + std::to_string(o.convertedSpeed) + "\t" + escapeName(o.name) + "\n";
    return t;
  }

  // "" or what is wrong with the text.
  std::string Parse(const std::string& text) {
    std::map<std::string, std::pair<std::string, int>> converted;
    const std::vector<std::string> lines = splitLines(text);
    if (lines.empty() || lines[0] != kManifestHeader) return "it is not a manifest of this program";
    try {
      for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        if (f[0] == "host" && f.size() == 2) {
          host = unescapeName(f[1]);
        } else if (f[0] == "set" && f.size() == 2) {
          set = unescapeName(f[1]);
        } else if (f[0] == "time" && f.size() == 2) {
          time = std::stoll(f[1]);
        } else if (f[0] == "speed" && f.size() == 2) {
          speed = std::stoi(f[1]);
        } else if (f[0] == "original" && f.size() == 6) {
          Original o;
          o.size = std::stoull(f[1]);
          o.mode = static_cast<uint32_t>(std::stoul(f[2], nullptr, 8));
          const size_t colon = f[3].find(':');
          if (colon == std::string::npos) return "line " + std::to_string(i + 1) + " is damaged";
          o.uid = static_cast<uint32_t>(std::stoul(f[3].substr(0, colon)));
          o.gid = static_cast<uint32_t>(std::stoul(f[3].substr(colon + 1)));
          o.sha256 = f[4];
          o.name = unescapeName(f[5]);
          if (o.sha256.size() != 64 || o.name.empty() || o.name[0] == '/')
            return "line " + std::to_string(i + 1) + " is damaged";
          originals.push_back(std::move(o));
        } else if (f[0] == "converted" && f.size() == 4 && f[1].size() == 64) {
          converted[unescapeName(f[3])] = {f[1], std::stoi(f[2])};
        } else if (!lines[i].empty()) {
          return "line " + std::to_string(i + 1) + " is damaged";
        }
      }
    } catch (const std::exception&) {
      return "it holds a damaged number";
    }
    if (host.empty() || set.empty()) return "it names no host or set";
    for (Original& o : originals)
      if (auto it = converted.find(o.name); it != converted.end()) std::tie(o.converted, o.convertedSpeed) = it->second;
    return "";
  }

  const Original* Find(const std::string& name) const {
    for (const Original& o : originals)
      if (o.name == name) return &o;
    return nullptr;
  }
  Original* Find(const std::string& name) {
    return const_cast<Original*>(static_cast<const Manifest*>(this)->Find(name));
  }
};

// Every regular file below `folder`, never through a link, sub-folders first as the listing.
template <class Visit>
void walkFiles(const winport::Folder& folder, const std::string& prefix, Visit&& visit) {
  std::vector<winport::Folder::Entry> entries = folder.List();
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& e : entries)
    if (e.folder) walkFiles(folder.Child(e.name), prefix + e.name + "/", visit);
  for (const auto& e : entries)
    if (e.file) visit(folder, prefix + e.name, e.name);
}

// What the backup of a set holds, as it stands: the SHA-256 of each copy, with the mode and
// owner of its original where that is still in the set.
Manifest recordOriginals(const winport::Folder& backupSet, const winport::Folder* promptSet, const std::string& code,
                         int speed) {
  Manifest m;
  m.host = winport::HostName();
  m.set = code;
  m.time = static_cast<long long>(std::time(nullptr));
  m.speed = speed;
  walkFiles(backupSet, "", [&](const winport::Folder& folder, const std::string& rel, const std::string& name) {
    Original o;
    o.name = rel;
    winport::Folder::FileInfo info;
    folder.Info(name, info);
    o.size = info.size;
    o.mode = info.mode;
    o.uid = info.uid;
    o.gid = info.gid;
    if (promptSet) {
      try {
        // The set is looked at with its owner's rights; the backup is ours.
        winport::OwnerRights rights(*promptSet);
        std::string leaf;
        const winport::Folder at = promptSet->Beneath(rel, leaf);
        winport::Folder::FileInfo original;
        if (at.Info(leaf, original)) {
          o.mode = original.mode;
          o.uid = original.uid;
          o.gid = original.gid;
        }
      } catch (const std::exception&) {
        // Gone from the set, or a link leading out of it: the copy's own.
      }
    }
    o.sha256 = folder.Sha256(name);
    m.originals.push_back(std::move(o));
  });
  return m;
}

// "" when every original the manifest names is in the backup, byte for byte.
std::string checkBackupAgainst(const winport::Folder& backupSet, const Manifest& m) {
  for (const Original& o : m.originals) {
    try {
      std::string leaf;
      const winport::Folder at = backupSet.Beneath(o.name, leaf);
      winport::Folder::FileInfo info;
      if (!at.Info(leaf, info)) return backupSet.Path() + "/" + o.name + " is missing from the backup";
      if (info.size != o.size || at.Sha256(leaf) != o.sha256)
        return backupSet.Path() + "/" + o.name + " differs from the original recorded in the manifest";
    } catch (const std::exception& e) {
      return describe(e);
    }
  }
  return "";
}

// The prompts that are not the originals the manifest names.
std::vector<std::string> promptsNotOriginal(const winport::Folder& promptSet, const Manifest& m) {
  std::vector<std::string> differ;
  winport::OwnerRights rights(promptSet);
  for (const Original& o : m.originals) {
    bool same = false;
    try {
      std::string leaf;
      const winport::Folder at = promptSet.Beneath(o.name, leaf);
      winport::Folder::FileInfo info;
      same = at.Info(leaf, info) && info.size == o.size && at.Sha256(leaf) == o.sha256;
    } catch (const std::exception&) {
    }
    if (!same) differ.push_back(promptSet.Path() + "/" + o.name);
  }
  return differ;
}

// A manifest read from the backup folder, checked to be this host's record of set `code`.
struct CheckedManifest {
  Manifest manifest;
  std::string sha256;  // of the manifest file itself, as the marker names it
};
std::optional<CheckedManifest> readManifest(const winport::Folder& backup, const std::string& code, std::string& why) {
  const std::string name = code + kManifestSuffix;
  CheckedManifest c;
  try {
    if (!backup.Has(name)) {
      why = "the backup " + backup.Path() + "/" + code + " has no manifest (" + name + ")";
      return std::nullopt;
    }
    const std::string text = backup.Read(name, kRecordCap);
    c.sha256 = winport::Sha256Hex(text);
    if (std::string bad = c.manifest.Parse(text); !bad.empty()) {
      why = "the manifest " + backup.Path() + "/" + name + " cannot be read: " + bad;
      return std::nullopt;
    }
  } catch (const std::exception& e) {
    why = describe(e);
    return std::nullopt;
  }
  if (c.manifest.host != winport::HostName()) {
    why = "the backup " + backup.Path() + "/" + code + " was made on the host " + c.manifest.host;
    return std::nullopt;
  }
  if (lower(c.manifest.set) != lower(code)) {
    why = "the backup " + backup.Path() + "/" + code + " holds the set " + c.manifest.set;
    return std::nullopt;
  }
  return c;
}

// ---- The backup folder --------------------------------------------------------------------

// A backup folder must mean to XCOPY what it means to the user.
bool backupPathRefused(const std::string& folder) {
  if (folder.find('"') != std::string::npos) return true;
  const size_t backslash = folder.find('\\');
  // The folder browser's final separator is the one backslash allowed.
  return backslash != std::string::npos && backslash != folder.size() - 1;
}

struct Refusal {
  int32_t text = 0;
  std::string detail;
};

enum class BackupUse { Check, Make, Existing };

// Opens the backup folder the user named (Make: made when missing; Check: only looked at, and
// nothing is returned for a folder still to be made). Refused: one that is, or lies inside,
// the prompt root by any path (a bind mount, a link), and one that others could change under
// the run: another user's folder, or a new one in a folder anybody may rename in.
std::optional<winport::Folder> openBackupFolder(const std::string& typed, const winport::Folder& promptRoot,
                                                BackupUse use, Refusal& refusal) {
  const std::string path = withoutSlash(winport::MapPath(typed));
  // The deepest folder of the path that exists, and the names below it.
  std::string existing = path;
  std::vector<std::string> missing;
  winport::Folder base;
  for (;;) {
    try {
      base = winport::Folder::Open(existing);
      break;
    } catch (const std::exception& e) {
      const size_t slash = existing.rfind('/');
      if (use == BackupUse::Existing || slash == std::string::npos ||
          winport::KindOf(existing, false) != winport::EntryKind::Missing) {
        // Only looked at: the attempt to make it says what is wrong.
        if (use != BackupUse::Check)
          refusal = {use == BackupUse::Make ? kTextAborting : kTextPromptRoutineError,
                     (use == BackupUse::Make ? "\n" : "") + describe(e)};
        return std::nullopt;
      }
      missing.insert(missing.begin(), existing.substr(slash + 1));
      existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
  }
  if (base.Within(promptRoot)) {
    refusal = {kTextBackupInsidePrompts, " " + path};
    return std::nullopt;
  }
  const uint32_t me = winport::EffectiveUser();
  if (missing.empty()) {
    if (base.Owner() != me) {
      refusal = {kTextBackupFolderNotOurs, " " + path};
      return std::nullopt;
    }
    return base;
  }
  if (base.OpenToAll() || (base.WritableByAll() && base.Owner() != me && base.Owner() != 0)) {
    refusal = {kTextBackupFolderNotOurs, " " + path};
    return std::nullopt;
  }
  if (use == BackupUse::Check) return std::nullopt;
  try {
    for (const std::string& name : missing) base = base.MakeChild(name, 0755);
  } catch (const std::exception& e) {
    refusal = {kTextAborting, "\n" + describe(e)};
    return std::nullopt;
  }
  return base;
}

// A set's folder in the backup: not through a link, and ours when it exists.
std::string checkBackupSet(const winport::Folder& backup, const std::string& code) {
  if (!backup.Has(code)) return "";
  try {
    const winport::Folder set = backup.Child(code);
    if (set.Owner() != winport::EffectiveUser()) return set.Path() + " belongs to another user";
  } catch (const std::exception& e) {
    return describe(e);
  }
  return "";
}

// ---- Temporary files ----------------------------------------------------------------------

// Where the converter writes and runs lock one another out: the program folder, as in a build
// tree. An installed one lies under /usr, which is the package's alone and never written; root
// then works in a folder of its own under /var/lib (removed on purge), anyone else in their
// state folder.
constexpr const char* kRootRuntimeFolder = "/var/lib/velmora";

std::string runtimeFolder() {
  const std::string app = winport::AppPath();
  const std::string mapped = winport::MapPath(app) + "/";
  const bool installed = mapped.find("/usr/") != std::string::npos;
  if (!installed && winport::MayWriteInto(app)) return app;
  if (winport::RunsAsRoot()) {
    winport::MakePrivateFolder(kRootRuntimeFolder);
    return kRootRuntimeFolder;
  }
  return UserStateFolder();
}

// Left over by a run that was killed, in the runtime folder only runs holding its lock use
// (the lock on it is held): never taken for a new result.
void removeStaleTemporaries(const std::string& dir) {
  auto digitsThen = [](const std::string& s, size_t at, const std::string& tail) {
    size_t end = at;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    return end > at && s.compare(end, std::string::npos, tail) == 0;
  };
  const std::string prefix = kTempPrefix;
  winport::RemoveFilesWhere(dir, [&](const std::string& name, std::time_t) {
    if (name.rfind(prefix, 0) == 0) return digitsThen(lower(name), prefix.size(), ".wav");
    // The converter's own hidden file beside it.
    const std::string hidden = "." + prefix;
    if (name.rfind(hidden, 0) != 0) return false;
    const size_t mark = name.rfind(".wav.tmp-");
    return mark != std::string::npos && name.size() == mark + 9 + 8 &&
           digitsThen(name.substr(0, mark + 4), hidden.size(), ".wav");
  });
}

// ---- The marker of a run or restore at work -----------------------------------------------

// In the set's folder while a run converts (or a restore copies), one line a step, so that the
// next run knows a set that holds converted and original prompts side by side.
struct MarkerRecord {
  bool restore = false;      // left by a restore
  std::string backupSet;     // the backup the set is put back from; empty: none was made
  std::string manifestPath;  // the record of the originals in that backup
  // Of the manifest as the run found or left it: a run that rewrites it names the new one first.
  std::vector<std::string> manifestSha256;
  std::vector<std::string> temps;  // hidden files the run made in the set, relative to it

  static MarkerRecord Parse(const std::string& text) {
    MarkerRecord r;
    for (const std::string& line : splitLines(text)) {
      const std::vector<std::string> f = splitTabs(line);
      if (f.size() < 2) continue;
      if (f[0] == "backup" || f[0] == "restore") {
        r.restore = f[0] == "restore";
        r.backupSet = f[1];
      } else if (f[0] == "manifest" && f.size() == 3) {
        r.manifestPath = f[1];
        r.manifestSha256.push_back(f[2]);
      } else if (f[0] == "temp") {
        r.temps.push_back(unescapeName(f[1]));
      }
    }
    return r;
  }
};

// Made, written and removed in the set's opened folder, with the set owner's rights.
class RunMarker {
 public:
  // Held while its run lives: a run from elsewhere tells it from a dead one.
  void Begin(const winport::Folder& set, const std::string& first) {
    set_ = set;
    winport::OwnerRights rights(set_);
    file_.CreateIn(set_.Descriptor(), kMarkerName, RunMarkerPath(set_.Path()), first);
  }
  // `flush`: on the disk before the call returns; otherwise it survives a kill, not a power cut.
  void Note(const std::string& line, bool flush) {
    winport::OwnerRights rights(set_);
    file_.Append(line + "\n", flush);
  }
  void End() {
    file_.Close();
    if (!set_.Valid()) return;
    winport::OwnerRights rights(set_);
    set_.Remove(kMarkerName);
  }

 private:
  winport::Folder set_;
  winport::JournalFile file_;
};

std::string markerFirstLines(bool restore, const std::string& backupSet, const std::string& manifestPath,
                             const std::string& manifestSha, int speed) {
  std::string t = std::string(restore ? "restore\t" : "backup\t") + backupSet + "\n";
  if (!manifestPath.empty()) t += "manifest\t" + manifestPath + "\t" + manifestSha + "\n";
  if (!restore) t += "speed\t" + std::to_string(speed) + "\n";
  return t;
}

// Told to the converter and XCOPY: what they write is flushed by us, once for the whole file
// system (syncfs) before anything relies on it, instead of file by file.
const std::vector<std::string> kDeferFlush = {"VELMORA_DEFER_FLUSH=1"};

// XCOPY's exit status, or -1 when it did not end normally. It ends with us; the host is told
// while it copies, so a window goes on painting.
constexpr int kWaitingEveryMs = 100;

int32_t runXcopy(const std::string& command, RunHost& host) {
  return winport::WaitForExitCode(
      winport::ShellTied(command, winport::vbNormalFocus, kDeferFlush), [&host] { host.Waiting(); }, kWaitingEveryMs);
}

std::string xcopyFailure(int32_t code) {
  return code < 0 ? "XCOPY did not end normally" : "XCOPY ended with exit code " + std::to_string(code);
}

// Puts one set back from its checked backup: the backup is checked against its manifest
// before a prompt is touched, the set keeps a marker until every prompt is checked after.
// Returns the prompts that are not put back; `why` says what stopped it before the copy.
std::vector<std::string> restoreSet(const winport::Folder& backup, const std::string& code,
                                    const CheckedManifest& record, const winport::Folder& promptRoot, RunHost& host,
                                    std::string& why) {
  winport::Folder backupSet;
  try {
    backupSet = backup.Child(code);
  } catch (const std::exception& e) {
    why = describe(e);
    return {};
  }
  if ((why = checkBackupAgainst(backupSet, record.manifest)); !why.empty()) return {};
  const std::string setPath = withSlash(promptRoot.Path()) + code;
  winport::Folder set;
  RunMarker marker;
  bool marked = false;
  if (promptRoot.Has(code)) {
    try {
      set = promptRoot.Child(code);
      marker.Begin(set, markerFirstLines(true, backupSet.Path(), withSlash(backup.Path()) + code + kManifestSuffix,
                                         record.sha256, 0));
      marked = true;
    } catch (const std::exception& e) {
      why = describe(e);
      return {};
    }
  }
  int32_t copied = -1;
  std::string startFailure;
  attempt(
      [&] {
        copied = runXcopy(
            "XCOPY \"" + withSlash(backupSet.Path()) + "*.*\" \"" + withSlash(setPath) + "\" /s /e /i /r /y", host);
      },
      [&](const std::exception& e) { startFailure = describe(e); });
  std::vector<std::string> differ;
  try {
    if (!set.Valid()) set = promptRoot.Child(code);
    differ = promptsNotOriginal(set, record.manifest);
  } catch (const std::exception& e) {
    why = describe(e);
    return {};
  }
  if (differ.empty()) {
    // The copies on the disk before the marker goes.
    try {
      set.SyncFileSystem();
    } catch (const std::exception& e) {
      why = describe(e);
      return {};
    }
    if (marked) marker.End();
  } else if (!startFailure.empty()) {
    why = startFailure;
  } else if (copied != 0 && copied != 1) {
    why = xcopyFailure(copied);
  }
  return differ;
}

// A marker is written beside its place as ".<marker>.tmp-XXXXXXXX" and renamed there: a kill in
// between leaves that name, which is ours alone (no prompt ends so).
void removeMarkerLeftOvers(const winport::Folder& set) {
  const std::string stem = std::string(".") + kMarkerName + ".tmp-";
  winport::OwnerRights rights(set);
  std::vector<winport::Folder::Entry> entries;
  try {
    entries = set.List();
  } catch (const std::exception&) {
    return;  // a set that cannot be read stops the run where it is read next
  }
  for (const winport::Folder::Entry& e : entries)
    if (e.file && e.name.size() == stem.size() + 8 && e.name.compare(0, stem.size(), stem) == 0) set.Remove(e.name);
}

// What the next run must see first: a marker a run or a restore left. Returns false when the
// run must stop (the host was told why).
struct Recovery {
  winport::Folder promptRoot, set;
  std::string code;
};

bool recoverIfInterrupted(const Recovery& r, RunHost& host) {
  auto tell = [&](int32_t id, const std::string& more = {}) {
    host.Ask(id, mymyLoadString(id) + more, winport::vbOKOnly);
  };
  const std::string markerPath = RunMarkerPath(r.set.Path());
  removeMarkerLeftOvers(r.set);
  if (!r.set.Has(kMarkerName)) return true;
  // A run that still works on the set without the prompts' lock (an older program).
  if (winport::IsLockHeld(markerPath)) {
    tell(kTextRunLocked, " " + markerPath);
    return false;
  }
  MarkerRecord marker;
  {
    winport::OwnerRights rights(r.set);
    try {
      marker = MarkerRecord::Parse(r.set.Read(kMarkerName, kRecordCap));
    } catch (const std::exception& e) {
      tell(kTextMarkerUntrusted, " " + describe(e));
      return false;
    }
    // The hidden copies the run was making when it died; nothing else of that shape is ours.
    for (const std::string& rel : marker.temps) {
      try {
        std::string leaf;
        const winport::Folder at = r.set.Beneath(rel, leaf);
        at.Remove(leaf);
      } catch (const std::exception&) {
      }
    }
  }
  if (marker.backupSet.empty()) {
    tell(kTextInterruptedNoBackup, " " + markerPath);
    return false;
  }
  // The marker is only as good as the backup it names: that backup must carry the manifest
  // the marker recorded, made on this host for this set.
  const size_t slash = withoutSlash(marker.backupSet).rfind('/');
  std::string why;
  std::optional<CheckedManifest> record;
  winport::Folder backup;
  if (marker.manifestPath.empty() || slash == std::string::npos) {
    why = "the marker " + markerPath + " names no manifest of its backup";
  } else {
    Refusal refusal;
    std::optional<winport::Folder> opened =
        openBackupFolder(marker.backupSet.substr(0, slash + 1), r.promptRoot, BackupUse::Existing, refusal);
    if (!opened) {
      why = mymyLoadString(refusal.text) + refusal.detail;
    } else {
      backup = *opened;
      record = readManifest(backup, r.code, why);
      if (record && (std::find(marker.manifestSha256.begin(), marker.manifestSha256.end(), record->sha256) ==
                         marker.manifestSha256.end() ||
                     withSlash(backup.Path()) + r.code + kManifestSuffix != marker.manifestPath)) {
        why = "the manifest " + marker.manifestPath + " is not the one the interrupted run recorded";
        record.reset();
      }
    }
  }
  if (!record) {
    tell(kTextMarkerUntrusted, " " + markerPath + ": " + why);
    return false;
  }
  const int32_t question = marker.restore ? kTextRestoreUnfinished : kTextRestoreInterrupted;
  if (host.Ask(question, mymyLoadString(question) + " " + marker.backupSet, winport::vbYesNo) != winport::vbYes)
    return false;
  host.SetBusy(true);
  const std::vector<std::string> differ = restoreSet(backup, r.code, *record, r.promptRoot, host, why);
  host.SetBusy(false);
  if (!why.empty() || !differ.empty()) {
    std::string list;
    for (const std::string& p : differ) list += "\n" + p;
    if (!why.empty())
      tell(kTextPromptRoutineError, why + list);
    else
      tell(kTextRestoreIncomplete, list);
    return false;
  }
  tell(kTextRestoreComplete);
  return false;
}

}  // namespace

std::string ReadRootPath() {
  return VariantToText(QueryRegistryValue(HKEY_LOCAL_MACHINE, kInstallKey, "Root Path", REG_TYPE_SZ));
}

std::string PromptRootOf(const std::string& rootPath) {
  return withSlash(winport::MapPath(rootPath)) + "localize/prompts/";
}

std::string PromptFolderOf(const std::string& rootPath, const std::string& code) {
  return PromptRootOf(rootPath) + code;
}

std::string RunMarkerPath(const std::string& promptFolder) {
  return withSlash(winport::MapPath(promptFolder)) + kMarkerName;
}

std::string ManifestPath(const std::string& backupFolder, const std::string& code) {
  return withSlash(winport::MapPath(backupFolder)) + code + kManifestSuffix;
}

std::string RecordBackup(const std::string& backupFolder, const std::string& code, int speed) {
  try {
    const winport::Folder backup = winport::Folder::Open(withoutSlash(winport::MapPath(backupFolder)));
    const Manifest m = recordOriginals(backup.Child(code), nullptr, code, speed);
    backup.Write(code + kManifestSuffix, m.Text(), 0644);
  } catch (const std::exception& e) {
    return describe(e);
  }
  return "";
}

std::string WithFinalSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
  return folder + "/";
}

std::vector<std::string> ListPromptFiles(const std::string& folder, const ListingHooks& hooks) {
  std::vector<std::string> prompts;
  bool warned = false;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    std::vector<std::string> subFolders, files;
    std::vector<winport::FolderEntry> entries;
    try {
      entries = winport::ReadFolder(dir);
    } catch (const winport::VbError& e) {
      if (hooks.failed) hooks.failed(e);
      return;
    }
    for (const auto& [name, kind] : entries) {
      // A link to a folder is never followed: it could lead out of the set or
      // back into it, and its prompts would be converted twice.
      if (kind == winport::EntryKind::Folder) {
        subFolders.push_back(name);
      } else if (kind == winport::EntryKind::File ||
                 (kind == winport::EntryKind::Link &&
                  winport::KindOf(dir + "/" + name, true) == winport::EntryKind::File)) {
        files.push_back(name);
      }
    }
    std::sort(subFolders.begin(), subFolders.end());
    std::sort(files.begin(), files.end());
    // Sub-folders first: a G.729 stop below must not hide this folder's own prompts.
    for (const std::string& sub : subFolders) walk(dir + "/" + sub);
    for (const std::string& name : files) {
      const std::string path = dir + "/" + name;
      if (lower(path).find("g729") != std::string::npos) {
        if (!warned) {
          warned = true;
          if (hooks.g729Found) hooks.g729Found();
        }
        break;
      }
      const size_t dot = name.rfind('.');
      const std::string ext = dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
      if (ext != "wav" || lower(name.substr(0, 11)) == "phholdmusic") continue;
      prompts.push_back(path);
    }
  };
  walk(withoutSlash(winport::MapPath(folder)));
  return prompts;
}

int32_t CheckHost(std::string& loadedLanguages, const std::function<void(const std::exception&)>& report) {
  attempt([&] { LocalVantrelVersion = GetVantrelVersion(); }, report);
  if (!VantrelVersionAtLeast(3, 1, 1, 0)) return kTextVersionTooOld;
  if (winport::InRemoteSession()) return kTextRemoteSession;
  // A status component that cannot be made or asked counts as a server on line.
  bool failed = false;
  int32_t state = 0;
  std::unique_ptr<winport::HostStatusComponent> status;
  auto fail = [&](const std::exception& e) {
    failed = true;
    report(e);
  };
  // Made and asked in two steps, each reporting its own failure.
  attempt([&] { status = winport::HostStatusComponent::Create(); }, fail);
  attempt(
      [&] {
        if (!status) throw winport::VbError(91, "Object variable or With block variable not set");
        state = status->GetState();
      },
      fail);
  if (failed || state == winport::kHostStateOnline) return kTextServerOnline;
  attempt(
      [&] {
        loadedLanguages =
            VariantToText(QueryRegistryValue(HKEY_LOCAL_MACHINE, kLanguagesKey, "TUI Languages Loaded", REG_TYPE_SZ));
      },
      report);
  if (loadedLanguages.empty()) return kTextNoActiveLanguages;
  return 0;
}

namespace {

// A row's prompt, found below its own set's folder: links are followed only while they stay
// in that set.
struct PromptPlace {
  winport::Folder set, folder;
  std::string name;
  winport::Folder::FileInfo info;
};

std::string locatePrompt(const winport::Folder& promptRoot, const std::string& prompt, PromptPlace& place) {
  const std::string root = withSlash(promptRoot.Path());
  if (!isInside(prompt, root)) return "(error) prompt leads outside the prompt folders, not converted: " + prompt;
  const std::string rel = prompt.substr(root.size());
  const size_t slash = rel.find('/');
  if (slash == std::string::npos) return "(error) prompt file not found, not converted: " + prompt;
  try {
    place.set = promptRoot.Child(rel.substr(0, slash));
    winport::OwnerRights rights(place.set);
    place.folder = place.set.Beneath(rel.substr(slash + 1), place.name);
  } catch (const std::exception&) {
    return "(error) prompt leads outside its prompt set, not converted: " + prompt;
  }
  if (!place.folder.Info(place.name, place.info)) return "(error) prompt file not found, not converted: " + prompt;
  return "";
}

}  // namespace

namespace {

// One speed run, phase by phase; each phase may end the run before the next.
class SpeedRun {
 public:
  SpeedRun(const SpeedRunRequest& request, RunHost& host)
      : request_(request),
        host_(host),
        rows_(host.RowCount()),
        promptFolder_(PromptFolderOf(request.rootPath, request.code)),
        backupFolder_(WithFinalSeparator(request.backupFolder)) {}

  RunOutcome Go() {
    if (!CheckRequest() || !LockAndRecover() || !BackUpAndVerify()) return RunOutcome::Stopped;
    if (!Convert()) return RunOutcome::Stopped;
    return Finish();
  }

 protected:
  static void LogError(const std::exception& e) {
    WriteLogLine("(error) in cmdSetWAVFormat function: " + describe(e), true);
  }
  void Tell(int32_t id, const std::string& more = {}) { host_.Ask(id, mymyLoadString(id) + more, winport::vbOKOnly); }

  // The grid and the typed backup folder; the settings are saved once the grid passes.
  bool CheckRequest() {
    if (rows_ < 1) {
      Tell(kTextNoPromptSet);
      return false;
    }
    bool any = false;
    for (int row = 1; row < rows_ && !any; ++row) any = host_.RowChecked(row);
    if (!any) {
      Tell(kTextNoPromptChecked);
      return false;
    }
    host_.SaveSettings();
    if (request_.backup) {
      if (backupFolder_.empty()) {
        Tell(kTextNoBackupFolder);
        return false;
      }
      if (backupPathRefused(backupFolder_)) {
        Tell(kTextBackupPathRefused, " " + backupFolder_);
        return false;
      }
    }
    return true;
  }

  // The prompt root and the set, opened once for the whole run.
  bool OpenPrompts() {
    try {
      promptRoot_ = winport::Folder::Open(withoutSlash(PromptRootOf(request_.rootPath)));
      set_ = promptRoot_.Child(request_.code);
    } catch (const std::exception& e) {
      Tell(kTextPromptRoutineError, describe(e));
      return false;
    }
    return true;
  }

  // The prompts' lock, the program folder's, and what an earlier run or restore left.
  bool LockAndRecover() {
    if (!OpenPrompts()) return false;
    if (request_.backup) {
      Refusal refusal;
      // Looked at before anything is locked or made.
      openBackupFolder(backupFolder_, promptRoot_, BackupUse::Check, refusal);
      if (refusal.text != 0) {
        Tell(refusal.text, refusal.detail);
        return false;
      }
    }
    // One run or restore of these prompts at a time, whoever runs it from wherever.
    if (!promptRoot_.TryLock()) {
      Tell(kTextPromptsLocked, " " + promptRoot_.Path());
      return false;
    }
    // And one per folder of temporary files: runs that share it share its left-overs.
    try {
      tempFolder_ = runtimeFolder();
    } catch (const std::exception& e) {
      Tell(kTextPromptRoutineError, describe(e));
      return false;
    }
    programLock_ = std::make_unique<winport::FolderLock>(tempFolder_, kLockName);
    if (!programLock_->Held()) {
      Tell(kTextRunLocked, " " + programLock_->Why());
      return false;
    }
    removeStaleTemporaries(tempFolder_);
    try {
      tempDir_ = winport::Folder::Open(tempFolder_);
    } catch (const std::exception& e) {
      Tell(kTextPromptRoutineError, describe(e));
      return false;
    }
    return recoverIfInterrupted({promptRoot_, set_, request_.code}, host_);
  }

  // The backup is the safety net: without a complete one, recorded in its manifest, no prompt
  // is touched.
  bool BackUpAndVerify() {
    if (!request_.backup) return true;
    const std::string& code = request_.code;
    Refusal refusal;
    backup_ = openBackupFolder(backupFolder_, promptRoot_, BackupUse::Make, refusal);
    if (!backup_) {
      Tell(refusal.text, refusal.detail);
      return false;
    }
    if (std::string why = checkBackupSet(*backup_, code); !why.empty()) {
      Tell(kTextBackupRefused, " " + why);
      return false;
    }
    bool holdsFiles = false;
    attempt([&] { holdsFiles = !backup_->List().empty(); }, LogError);
    if (holdsFiles &&
        host_.Ask(kTextOverwriteBackup, mymyLoadString(kTextOverwriteBackup), winport::vbYesNo) == winport::vbNo)
      return false;
    // Another host's originals are never overwritten: they may be its only ones.
    if (backup_->Has(code + kManifestSuffix)) {
      std::string why;
      if (!readManifest(*backup_, code, why) && why.find("was made on the host") != std::string::npos) {
        Tell(kTextBackupRefused, " " + why);
        return false;
      }
    }
    host_.SetBusy(true);
    std::string why;
    attempt(
        [&] {
          const int32_t copied =
              runXcopy("XCOPY \"" + promptFolder_ + "/*.*\" \"" + backupFolder_ + code + "\" /s /e /i /r /y", host_);
          if (copied != 0) why = xcopyFailure(copied);
        },
        [&](const std::exception& e) { why = describe(e); });
    Manifest& manifest = manifest_;
    if (why.empty()) {
      attempt(
          [&] {
            const winport::Folder backupSet = backup_->Child(code);
            manifest = recordOriginals(backupSet, &set_, code, request_.speedValue);
            // On the disk before the manifest, which is before the marker names it.
            backupSet.SyncFileSystem();
            const std::string text = manifest.Text();
            backup_->Write(code + kManifestSuffix, text, 0644);
            manifestPath_ = withSlash(backup_->Path()) + code + kManifestSuffix;
            manifestSha_ = winport::Sha256Hex(text);
          },
          [&](const std::exception& e) { why = describe(e); });
    }
    std::map<std::string, const Original*> recorded;
    for (const Original& o : manifest.originals) recorded[o.name] = &o;
    // Every prompt about to change must match its original in the backup.
    for (int row = 1; row < rows_ && why.empty(); ++row) {
      if (!host_.RowChecked(row)) continue;
      // A backslash or a quote is a name's own, and such a prompt is never converted.
      const std::string prompt = host_.RowFile(row);
      if (prompt.find_first_of("\"\\") != std::string::npos) continue;
      if (!isInside(prompt, promptFolder_)) {
        why = "no backup of " + prompt;
        continue;
      }
      PromptPlace place;
      if (!locatePrompt(promptRoot_, prompt, place).empty()) continue;  // never converted
      const std::string rel = prompt.substr(withSlash(promptFolder_).size());
      const auto it = recorded.find(rel);
      std::string sha;
      attempt(
          [&] {
            winport::OwnerRights rights(set_);
            sha = place.folder.Sha256(place.name);
          },
          [&](const std::exception& e) { why = describe(e); });
      if (why.empty() && (it == recorded.end() || it->second->sha256 != sha))
        why = withSlash(backup_->Path()) + code + "/" + rel + " does not match " + prompt;
    }
    if (!why.empty()) {
      host_.SetBusy(false);
      Tell(kTextAborting, "\n" + why);
      return false;
    }
    return true;
  }

  // One converter per checked row, each prompt replaced where it lies in its set.
  // The marker first (without it an interrupted run could not be told from a finished one),
  // then the log.
  bool BeginConverting() {
    try {
      marker_.Begin(set_, markerFirstLines(false, backup_ ? withSlash(backup_->Path()) + request_.code : std::string(),
                                           manifestPath_, manifestSha_, request_.speedValue));
    } catch (const std::exception& e) {
      host_.SetBusy(false);
      Tell(kTextPromptRoutineError, describe(e) + ": " + RunMarkerPath(promptFolder_));
      return false;
    }
    host_.SetBusy(true);
    attempt([&] { OpenLogFile(GenerateNewLogFileName()); }, LogError);
    WriteLogLine("Adjusting prompts with setting: " + request_.speedText, true);
    WriteLogLine("", true);
    return true;
  }

  bool Convert() {
    if (!BeginConverting()) return false;
    host_.SetRunControlsEnabled(false);
    host_.SetProgress(1, rows_, 1);
    int total = 0;
    for (int row = 1; row < rows_; ++row) total += host_.RowChecked(row) ? 1 : 0;
    int n = 0;
    for (int row = 1; row < rows_; ++row) {
      if (host_.RowChecked(row)) ConvertRow(row, ++n, total);
      host_.SetProgress(1, rows_, row + 1);
    }
    return true;
  }

  void ConvertRow(int row, int n, int total) {
    const std::string temp = tempFolder_ + "/" + kTempPrefix + std::to_string(row) + ".wav";
    attempt(
        [&] {
          if (winport::FileExists(temp)) winport::DeleteFileForce(temp);
        },
        LogError);
    std::string prompt;
    attempt([&] { prompt = host_.RowFile(row); }, LogError);
    host_.RowStarted(row, n, total, prompt);
    // What the converter and XCOPY would read otherwise than the user does:
    // a double quote ends the quoted argument, a backslash becomes a separator.
    std::string refused;
    if (prompt.find('"') != std::string::npos || temp.find('"') != std::string::npos) {
      refused = "(error) file name holds a double quote, not converted: " +
                (prompt.find('"') != std::string::npos ? prompt : temp);
    } else if (prompt.find('\\') != std::string::npos) {
      refused = "(error) file name holds a backslash, not converted: " + prompt;
    }
    PromptPlace place;
    if (refused.empty()) refused = locatePrompt(promptRoot_, prompt, place);
    if (refused.empty() && !converted_.insert({place.folder.Device(), place.folder.Inode(), place.name}).second)
      refused = "(error) prompt is the same file as one already converted, not converted again: " + prompt;
    if (!refused.empty()) {
      WriteLogLine(refused, true);
      return;
    }
    const std::string command = "wavspeed.bat \"" + prompt + "\" \"" + temp +
                                "\" -speed:" + std::to_string(request_.speedValue) + " -tsm:ritmo.dll";
    WriteLogLine("    Converting " + prompt, true);
    winport::RegisterTemporaryFile(temp);
    int32_t pid = 0;
    // The converter's result is a scratch file: its flush would buy nothing.
    attempt([&] { pid = winport::ShellTied(command, winport::vbHide, kDeferFlush); }, LogError);
    if (pid > 0) winport::WaitForProcess(pid, -1);
    attempt(
        [&] {
          // Read once: what is written over the prompt is what gets recorded.
          const std::string converted = tempDir_.Read(kTempPrefix + std::to_string(row) + ".wav", kRecordCap);
          CopyBack(place, converted);
          marker_.Note("converted\t" + prompt, FlushEach());
          // What it became, so that a later run tells a converted prompt from one recorded anew.
          if (Original* o = manifest_.Find(RelativeToSet(prompt))) {
            o->converted = winport::Sha256Hex(converted);
            o->convertedSpeed = request_.speedValue;
          }
        },
        LogError);
    attempt(
        [&] {
          if (!winport::FileExists(temp))
            WriteLogLine("(error) file name used for target conversion not created: " + temp, true);
          else
            winport::DeleteFileForce(temp);
        },
        LogError);
    winport::UnregisterTemporaryFile(temp);
  }

  // With a backup, a power cut is answered by putting the set back from it: one flush of the
  // whole disk at the end instead of one per prompt. Without one, each prompt is flushed.
  bool FlushEach() const { return !backup_.has_value(); }

  // Written beside the prompt, renamed over it, owner, group, mode, ACLs and attributes kept:
  // the prompt is always either its old or its new content. The hidden copy's name goes to the
  // marker first, so a killed run's copy is known as ours.
  void CopyBack(const PromptPlace& place, const std::string& content) {
    const std::string folderRel = withSlash(place.folder.Path()).substr(withSlash(place.set.Path()).size());
    const std::string why = place.folder.ReplaceWithContent(
        place.name, content, FlushEach(),
        [&](const std::string& hidden) { marker_.Note("temp\t" + escapeName(folderRel + hidden), false); }, place.set);
    if (!why.empty()) throw winport::VbError(75, why);
  }

  // A prompt's name below the chosen set's folder; empty for one elsewhere.
  std::string RelativeToSet(const std::string& prompt) const {
    return isInside(prompt, promptFolder_) ? prompt.substr(withSlash(promptFolder_).size()) : std::string();
  }

  // The manifest rewritten in place; the marker names the new one first, so that a run killed
  // on either side of the rename still trusts the one it finds.
  void RecordManifest() {
    const std::string text = manifest_.Text();
    const std::string name = request_.code + kManifestSuffix;
    marker_.Note("manifest\t" + manifestPath_ + "\t" + winport::Sha256Hex(text), true);
    backup_->Write(name, text, 0644);
  }

  RunOutcome Finish() {
    host_.SetRunControlsEnabled(true);
    // Every converted prompt on the disk before the marker goes.
    attempt([&] { set_.SyncFileSystem(); }, LogError);
    if (backup_ && !manifest_.host.empty()) attempt([&] { RecordManifest(); }, LogError);
    marker_.End();
    attempt([&] { set_.Sync(); }, LogError);

    WriteLogLine("Completed prompt update at: " + GeneralDateTime(std::time(nullptr)), true);
    host_.RunFinished();
    CloseLogFile();

    const bool errors = LogErrorCount() > 0;
    const int32_t id = errors ? kTextFinishedWithErrors : kTextFinished;
    if (host_.Ask(id, mymyLoadString(id), winport::vbOKCancel) == winport::vbOK) host_.ShowLog(LogFilePath());
    host_.SetBusy(false);
    return errors ? RunOutcome::FinishedWithErrors : RunOutcome::Finished;
  }

  const SpeedRunRequest& request_;
  RunHost& host_;
  const int rows_;
  const std::string promptFolder_, backupFolder_;
  winport::Folder promptRoot_, set_;
  std::unique_ptr<winport::FolderLock> programLock_;
  std::string tempFolder_;
  winport::Folder tempDir_;  // where the converter writes, opened once
  std::optional<winport::Folder> backup_;
  std::string manifestPath_, manifestSha_;
  Manifest manifest_;
  RunMarker marker_;
  // By the folder's device and inode and the name in it: a link and its target are one prompt,
  // and a replaced prompt, a new file, is still the one converted.
  std::set<std::tuple<uint64_t, uint64_t, std::string>> converted_;
};

// Seconds of audio a WAV file holds: its data over the bytes a second of its format takes.
double wavSeconds(const std::string& bytes) {
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return 0;
  uint32_t perSecond = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    if (bytes.compare(at, 4, "fmt ") == 0 && at + 16 <= bytes.size() && size >= 12) perSecond = u32(at + 16);
    if (bytes.compare(at, 4, "data") == 0) {
      const uint64_t data = std::min<uint64_t>(size, bytes.size() - at - 8);
      return perSecond ? static_cast<double>(data) / perSecond : 0;
    }
    at += 8 + size + (size & 1);
  }
  return 0;
}

// The set made to be its originals at the asked speed: every prompt converted from its original
// in the backup, never from an earlier conversion; what already stands there is left alone.
class DeclaredRun : public SpeedRun {
 public:
  DeclaredRun(const SpeedRunRequest& request, bool checkOnly, RunHost& host, DeclaredSpeedReport& report)
      : SpeedRun(request, host), checkOnly_(checkOnly), report_(report) {}

  RunOutcome Go() {
    report_.host = winport::HostName();
    report_.set = request_.code;
    report_.speedAfter = request_.speedValue;
    report_.backupFolder = winport::MapPath(backupFolder_);
    if (!CheckRequest() || !LockAndRecoverOrLook() || !ReadOriginals()) return RunOutcome::Stopped;
    Classify();
    if (todo_.empty()) {
      Tell(kTextAlreadyAtSpeed, " " + std::to_string(request_.speedValue) + " %");
      return RunOutcome::Finished;
    }
    report_.changed = true;
    if (checkOnly_) {
      for (const Step& step : todo_) report_.converted.push_back(step.prompt);
      return RunOutcome::Finished;
    }
    if (!MakeBackupIfNone() || !Convert()) return RunOutcome::Stopped;
    return Finish();
  }

 private:
  enum class State { Original, Converted, New, RecordedAnew };
  struct Step {
    std::string prompt, rel;
    State state;
  };

  // A check changes nothing: an interrupted run is only reported, never put back.
  bool LockAndRecoverOrLook() {
    if (!checkOnly_) return LockAndRecover();
    if (!OpenPrompts()) return false;
    if (set_.Has(kMarkerName)) {
      Tell(kTextInterruptedCheck, " " + RunMarkerPath(promptFolder_));
      return false;
    }
    return true;
  }

  // The backup of the originals and its manifest, checked; none yet is fine (one is made).
  bool ReadOriginals() {
    Refusal refusal;
    backup_ = openBackupFolder(backupFolder_, promptRoot_, checkOnly_ ? BackupUse::Check : BackupUse::Make, refusal);
    if (refusal.text != 0) {
      Tell(refusal.text, refusal.detail);
      return false;
    }
    if (!backup_ || (!backup_->Has(request_.code) && !backup_->Has(request_.code + kManifestSuffix))) return true;
    std::string why;
    std::optional<CheckedManifest> record = readManifest(*backup_, request_.code, why);
    if (record) {
      try {
        why = checkBackupAgainst(backup_->Child(request_.code), record->manifest);
      } catch (const std::exception& e) {
        why = describe(e);
      }
    }
    if (!why.empty()) {
      Tell(kTextBackupRefused, " " + why);
      return false;
    }
    manifest_ = record->manifest;
    manifestSha_ = record->sha256;
    manifestPath_ = withSlash(backup_->Path()) + request_.code + kManifestSuffix;
    return true;
  }

  // Where each prompt stands against its original, and what must be done.
  void Classify() {
    const bool known = !manifest_.host.empty();
    std::set<int> speeds;
    for (int row = 1; row < rows_; ++row) {
      if (!host_.RowChecked(row)) continue;
      Step step{host_.RowFile(row), RelativeToSet(host_.RowFile(row)), State::New};
      PromptPlace place;
      std::string bytes;
      if (step.rel.empty() || step.prompt.find_first_of("\"\\") != std::string::npos ||
          !locatePrompt(promptRoot_, step.prompt, place).empty()) {
        report_.failed.push_back(step.prompt);
        continue;
      }
      try {
        winport::OwnerRights rights(set_);
        bytes = place.folder.Read(place.name, kRecordCap);
      } catch (const std::exception&) {
        report_.failed.push_back(step.prompt);
        continue;
      }
      const double seconds = wavSeconds(bytes);
      report_.secondsBefore += seconds;
      const std::string sha = winport::Sha256Hex(bytes);
      const Original* o = known ? manifest_.Find(step.rel) : nullptr;
      int at = kOriginalSpeed;
      if (!known) {
        step.state = State::Original;  // the backup about to be made records it as such
      } else if (!o) {
        step.state = State::New;
      } else if (sha == o->sha256) {
        step.state = State::Original;
      } else if (!o->converted.empty() && sha == o->converted) {
        step.state = State::Converted;
        at = o->convertedSpeed;
      } else {
        step.state = State::RecordedAnew;
      }
      if (step.state == State::New || step.state == State::RecordedAnew) at = 0;  // its speed is not known
      speeds.insert(at);
      const bool stands = (step.state == State::Original && request_.speedValue == kOriginalSpeed) ||
                          (step.state == State::Converted && at == request_.speedValue);
      if (stands) {
        report_.unchanged.push_back(step.prompt);
        report_.secondsAfter += seconds;
      } else {
        if (step.state == State::New) report_.added.push_back(step.prompt);
        if (step.state == State::RecordedAnew) report_.recordedAnew.push_back(step.prompt);
        // As it will be: the original's length at the new speed.
        const double original = step.state == State::Converted ? seconds * at / 100.0 : seconds;
        report_.secondsAfter += original * 100.0 / request_.speedValue;
        todo_.push_back(step);
      }
    }
    if (speeds.size() == 1 && *speeds.begin() != 0) report_.speedBefore = *speeds.begin();
  }

  // Without a backup of the originals, the prompts as they are become the originals.
  bool MakeBackupIfNone() {
    if (!manifest_.host.empty()) return true;
    host_.SetBusy(true);
    std::string why;
    attempt(
        [&] {
          const int32_t copied = runXcopy(
              "XCOPY \"" + promptFolder_ + "/*.*\" \"" + backupFolder_ + request_.code + "\" /s /e /i /r /y", host_);
          if (copied != 0) why = xcopyFailure(copied);
          const winport::Folder backupSet = backup_->Child(request_.code);
          manifest_ = recordOriginals(backupSet, &set_, request_.code, kOriginalSpeed);
          backupSet.SyncFileSystem();
          const std::string text = manifest_.Text();
          backup_->Write(request_.code + kManifestSuffix, text, 0644);
          manifestPath_ = withSlash(backup_->Path()) + request_.code + kManifestSuffix;
          manifestSha_ = winport::Sha256Hex(text);
        },
        [&](const std::exception& e) { why = describe(e); });
    if (!why.empty()) {
      host_.SetBusy(false);
      Tell(kTextAborting, "\n" + why);
      return false;
    }
    for (Step& step : todo_) step.state = State::Original;
    return true;
  }

  bool Convert() {
    if (!BeginConverting()) return false;
    host_.SetRunControlsEnabled(false);
    const winport::Folder backupSet = backup_->Child(request_.code);
    int n = 0;
    for (const Step& step : todo_) {
      host_.RowStarted(0, ++n, static_cast<int>(todo_.size()), step.prompt);
      const int32_t failures = LogErrorCount();
      attempt([&] { ConvertStep(step, backupSet); }, LogError);
      (LogErrorCount() == failures ? report_.converted : report_.failed).push_back(step.prompt);
      host_.SetProgress(0, static_cast<int>(todo_.size()), n);
    }
    manifest_.speed = request_.speedValue;
    return true;
  }

  void ConvertStep(const Step& step, const winport::Folder& backupSet) {
    PromptPlace place;
    if (std::string refused = locatePrompt(promptRoot_, step.prompt, place); !refused.empty())
      throw winport::VbError(75, refused);
    // A prompt recorded anew is the new original; the old one is kept beside the backup.
    if (step.state == State::New || step.state == State::RecordedAnew) KeepAsOriginal(step, place, backupSet);
    std::string leaf;
    const winport::Folder original = backupSet.Beneath(step.rel, leaf);
    const std::string source = withSlash(original.Path()) + leaf;
    WriteLogLine("    Converting " + step.prompt, true);
    Original* recorded = manifest_.Find(step.rel);
    if (request_.speedValue == kOriginalSpeed) {
      // The original itself, its date with it.
      const std::string folderRel = withSlash(place.folder.Path()).substr(withSlash(place.set.Path()).size());
      if (std::string why = place.folder.ReplaceWith(
              place.name, source, false,
              [&](const std::string& hidden) { marker_.Note("temp\t" + escapeName(folderRel + hidden), false); },
              place.set);
          !why.empty())
        throw winport::VbError(75, why);
      if (recorded) recorded->converted.clear();
    } else {
      const std::string name = kTempPrefix + std::string("1.wav");
      const std::string temp = tempFolder_ + "/" + name;
      if (tempDir_.Has(name)) tempDir_.Remove(name);
      winport::RegisterTemporaryFile(temp);
      const int32_t pid = winport::ShellTied("wavspeed.bat \"" + source + "\" \"" + temp +
                                                 "\" -speed:" + std::to_string(request_.speedValue) + " -tsm:ritmo.dll",
                                             winport::vbHide, kDeferFlush);
      if (pid > 0) winport::WaitForProcess(pid, -1);
      std::string converted;
      const bool made = tempDir_.Has(name);
      try {
        if (made) converted = tempDir_.Read(name, kRecordCap);
      } catch (const std::exception&) {
        tempDir_.Remove(name);
        winport::UnregisterTemporaryFile(temp);
        throw;
      }
      tempDir_.Remove(name);
      winport::UnregisterTemporaryFile(temp);
      if (!made) throw winport::VbError(75, "file name used for target conversion not created: " + temp);
      CopyBack(place, converted);
      if (recorded) {
        recorded->converted = winport::Sha256Hex(converted);
        recorded->convertedSpeed = request_.speedValue;
      }
    }
    marker_.Note("converted\t" + step.prompt, false);
  }

  // Puts the prompt as it is into the backup as its original; an earlier original of that name
  // moves to "<CODE>.Velmora-replaced/<time>/" beside the set, never overwritten.
  void KeepAsOriginal(const Step& step, const PromptPlace& place, const winport::Folder& backupSet) {
    const size_t slash = step.rel.rfind('/');
    winport::Folder folder = backupSet;
    size_t at = 0;
    while (slash != std::string::npos && at < slash) {
      const size_t next = step.rel.find('/', at);
      folder = folder.MakeChild(step.rel.substr(at, next - at), 0755);
      at = next + 1;
    }
    const std::string leaf = step.rel.substr(slash == std::string::npos ? 0 : slash + 1);
    if (step.state == State::RecordedAnew && folder.Has(leaf)) {
      char stamp[32];
      const std::time_t now = std::time(nullptr);
      std::tm tm{};
      localtime_r(&now, &tm);
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
      winport::Folder kept = backup_->MakeChild(request_.code + kReplacedSuffix, 0755).MakeChild(stamp, 0755);
      at = 0;
      while (slash != std::string::npos && at < slash) {
        const size_t next = step.rel.find('/', at);
        kept = kept.MakeChild(step.rel.substr(at, next - at), 0755);
        at = next + 1;
      }
      if (std::string why = folder.MoveTo(leaf, kept, leaf); !why.empty()) throw winport::VbError(75, why);
    }
    if (std::string why = folder.CopyFrom(leaf, place.folder, place.name, place.set, true); !why.empty())
      throw winport::VbError(75, why);
    winport::Folder::FileInfo info;
    place.folder.Info(place.name, info);
    Original fresh;
    fresh.name = step.rel;
    fresh.size = info.size;
    fresh.mode = info.mode;
    fresh.uid = info.uid;
    fresh.gid = info.gid;
    fresh.sha256 = folder.Sha256(leaf);
    if (Original* o = manifest_.Find(step.rel))
      *o = fresh;
    else
      manifest_.originals.push_back(fresh);
  }

  RunOutcome Finish() {
    const RunOutcome outcome = SpeedRun::Finish();
    report_.logFile = winport::MapPath(LogFilePath());
    return outcome;
  }

  const bool checkOnly_;
  DeclaredSpeedReport& report_;
  std::vector<Step> todo_;
};

}  // namespace

RunOutcome RunSpeedAdjustment(const SpeedRunRequest& request, RunHost& host) { return SpeedRun(request, host).Go(); }

RunOutcome RunDeclaredSpeed(const SpeedRunRequest& request, bool checkOnly, RunHost& host,
                            DeclaredSpeedReport& report) {
  return DeclaredRun(request, checkOnly, host, report).Go();
}

namespace {

// The listed prompts, every question left unanswered: a host for looking only.
class LookingHost : public RunHost {
 public:
  explicit LookingHost(const std::vector<std::string>& prompts) : prompts_(prompts) {}
  int RowCount() override { return static_cast<int>(prompts_.size()) + 1; }
  bool RowChecked(int) override { return true; }
  std::string RowFile(int row) override { return prompts_.at(static_cast<size_t>(row - 1)); }
  int32_t Ask(int32_t, const std::string&, int32_t) override { return winport::vbCancel; }

 private:
  const std::vector<std::string>& prompts_;
};

}  // namespace

std::optional<int> SpeedAgainstOriginals(const std::string& rootPath, const std::string& code,
                                         const std::string& backupFolder, const std::vector<std::string>& prompts) {
  if (prompts.empty() || backupFolder.empty()) return std::nullopt;
  try {
    Refusal refusal;
    const winport::Folder root = winport::Folder::Open(withoutSlash(PromptRootOf(rootPath)));
    const std::optional<winport::Folder> backup =
        openBackupFolder(WithFinalSeparator(backupFolder), root, BackupUse::Existing, refusal);
    // Without the record of the originals there is nothing to stand against.
    if (!backup || !backup->Has(code + kManifestSuffix)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  SpeedRunRequest request;
  request.rootPath = rootPath;
  request.code = code;
  request.speedValue = kOriginalSpeed;
  request.backup = true;
  request.backupFolder = backupFolder;
  LookingHost host(prompts);
  DeclaredSpeedReport report;
  if (RunDeclaredSpeed(request, true, host, report) == RunOutcome::Stopped || !report.failed.empty())
    return std::nullopt;
  return report.speedBefore;
}

RestoreOutcome RunRestore(const RestoreRequest& request, RunHost& host) {
  const std::string backupText = WithFinalSeparator(request.backupFolder);
  auto tell = [&](int32_t id, const std::string& more = {}) {
    host.Ask(id, mymyLoadString(id) + more, winport::vbOKOnly);
  };
  if (backupText.empty()) {
    tell(kTextNoRestoreFolder);
    return RestoreOutcome::Stopped;
  }
  if (!winport::FolderExists(backupText)) {
    tell(kTextNoBackupFound);
    return RestoreOutcome::Stopped;
  }
  if (backupPathRefused(backupText)) {
    tell(kTextBackupPathRefused, " " + backupText);
    return RestoreOutcome::Stopped;
  }
  winport::Folder promptRoot;
  try {
    promptRoot = winport::Folder::Open(withoutSlash(PromptRootOf(request.rootPath)));
  } catch (const std::exception& e) {
    tell(kTextPromptRoutineError, describe(e));
    return RestoreOutcome::Failed;
  }
  Refusal refusal;
  const std::optional<winport::Folder> backup = openBackupFolder(backupText, promptRoot, BackupUse::Existing, refusal);
  if (!backup) {
    tell(refusal.text, refusal.detail);
    return refusal.text == kTextPromptRoutineError ? RestoreOutcome::Failed : RestoreOutcome::Stopped;
  }
  // Runs and restores of these prompts, one at a time, whoever runs them from wherever.
  if (!promptRoot.TryLock()) {
    tell(kTextPromptsLocked, " " + promptRoot.Path());
    return RestoreOutcome::Stopped;
  }
  // The question names what it overwrites from where: one Enter on the wrong folder is costly.
  std::string named;
  attempt(
      [&] {
        for (const winport::Folder::Entry& e : backup->List())
          if (e.folder && backup->Has(e.name + kManifestSuffix)) named += (named.empty() ? "" : ", ") + e.name;
      },
      [](const std::exception&) {});
  const std::string question = mymyLoadString(kTextConfirmRestore) + "\n\n" +
                               (named.empty() ? std::string() : named + "\n") + withSlash(backup->Path());
  if (host.Ask(kTextConfirmRestore, question, winport::vbYesNo) == winport::vbNo) return RestoreOutcome::Stopped;
  host.SetBusy(true);
  auto done = [&](RestoreOutcome outcome) {
    host.HideBusyWindow();
    host.SetBusy(false);
    return outcome;
  };

  // Every set of the backup is checked against its manifest before any prompt is touched.
  std::vector<std::pair<std::string, CheckedManifest>> sets;
  std::string why;
  try {
    for (const winport::Folder::Entry& e : backup->List()) {
      // Originals a declared run replaced are kept there, not put back.
      const std::string kept = kReplacedSuffix;
      if (!e.folder ||
          (e.name.size() > kept.size() && e.name.compare(e.name.size() - kept.size(), kept.size(), kept) == 0))
        continue;
      std::optional<CheckedManifest> record = readManifest(*backup, e.name, why);
      if (record) why = checkBackupAgainst(backup->Child(e.name), record->manifest);
      if (!why.empty()) break;
      sets.emplace_back(e.name, std::move(*record));
    }
  } catch (const std::exception& e) {
    why = describe(e);
  }
  if (!why.empty()) {
    tell(kTextBackupRefused, " " + why);
    return done(RestoreOutcome::Failed);
  }
  std::sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> differ;
  for (const auto& [code, record] : sets) {
    std::string failure;
    for (std::string& p : restoreSet(*backup, code, record, promptRoot, host, failure)) differ.push_back(std::move(p));
    if (!failure.empty()) why += (why.empty() ? "" : "\n") + failure;
  }
  if (!why.empty() || !differ.empty()) {
    std::string list;
    for (const std::string& p : differ) list += "\n" + p;
    if (!why.empty())
      tell(kTextPromptRoutineError, why + list);
    else
      tell(kTextRestoreIncomplete, list);
    return done(RestoreOutcome::Failed);
  }
  host.HideBusyWindow();
  host.SetBusy(false);
  tell(kTextRestoreComplete);
  return RestoreOutcome::Restored;
}
