// Destinations: written beside their target under a hidden name, then flushed and renamed
// over it, all from the target's folder opened once (Basekit/fsat); a kill removes the
// hidden file.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wavfile.h"

namespace sonral {

std::string& destinationFailure() {
  static thread_local std::string text;
  return text;
}

namespace {

// Kept for WavGetErrorText as well as for the last error.
bool failWith(const std::string& what, int err) {
  destinationFailure() = what + ": " + strerror(err);
  return fail(SONRAL_E_FILE, destinationFailure());
}

// fsat's reasons are sentences; the library's texts start small and end without a stop.
bool failBecause(std::string why) {
  if (!why.empty()) why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
  if (!why.empty() && why.back() == '.') why.pop_back();
  destinationFailure() = why;
  return fail(SONRAL_E_FILE, why);
}

}  // namespace

// VELMORA_DEFER_FLUSH=1: the caller flushes the whole file system before it relies on us.
bool deferredFlush() {
  const char* v = getenv("VELMORA_DEFER_FLUSH");
  return v && strcmp(v, "1") == 0;
}

// A link at the destination's name is followed only as the kernel's protected_symlinks rule
// allows, whatever the machine's setting: root converting in a shared sticky folder must not
// write where another user's link points.
int openTempBeside(SonralWav& w, const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  fsat::Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return failWith("cannot create a temporary file beside " + path, errno), -1;
  fsat::Place place;
  std::string shown = path;
  if (std::string why = fsat::FollowFinalLinks(dir.get(), name, place, shown); !why.empty())
    return failBecause(why), -1;
  w.target = shown;
  fsat::ReplaceOptions options;
  options.shown = shown;
  // A caller that copies the result and flushes its own copy (Velmora, for its scratch file)
  // says so; everyone else gets a destination on the disk before it is renamed.
  options.flush = !deferredFlush();
  // A new destination gets the usual 0666 less the umask.
  if (std::string why = w.out.Begin(place.folder.get(), place.name, 0666, options); !why.empty())
    return failBecause(why), -1;
  const size_t at = shown.rfind('/');
  w.temp = (at == std::string::npos ? "" : shown.substr(0, at + 1)) + w.out.TempName();
  // The stream gets a descriptor of its own: the replacement keeps its one to the end.
  const int fd = fcntl(w.out.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    failWith("cannot write " + w.temp, errno);
    w.out.Discard();
  }
  return fd;
}

}  // namespace sonral

using namespace sonral;

SonralWav::~SonralWav() {
  // Before `out` goes, which removes a temporary file not put in place.
  if (fp) fclose(fp);
}

bool SonralWav::finishWrite() {
  if (!raw) {
    if ((written & 1) && fputc(0, fp) == EOF) return failWith("cannot write " + temp, errno);
    if (written + headerBytes + 1 > 0xFFFFFFFFull)
      return fail(SONRAL_E_FILE, textf("%s would pass the 4 GB a WAV file can hold", target.c_str()));
    // Written again whole with the sizes, and with the record as the encoder settled it
    // (WMA option words), which keeps its size.
    std::vector<uint8_t> h = header();
    if (h.size() != headerBytes) return fail(SONRAL_E_ENCODE, "the encoder changed the size of its record");
    if (fseeko(fp, 0, SEEK_SET) != 0 || fwrite(h.data(), 1, h.size(), fp) != h.size())
      return failWith("cannot write " + temp, errno);
  }
  if (fflush(fp) != 0) return failWith("cannot write " + temp, errno);
  FILE* f = fp;
  fp = nullptr;
  if (fclose(f) != 0) return failWith("cannot write " + temp, errno);
  // Flushed to the disk before the rename, so that a power cut cannot leave a renamed but
  // empty file, and given the old file's owner, group, mode and extended attributes.
  if (std::string why = out.Commit(); !why.empty()) return failBecause(why);
  temp.clear();
  return true;
}
