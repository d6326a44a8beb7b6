// Opening audio files: WAV and headerless (raw) sources, and destinations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wavfile.h"

namespace sonral {

HandleSet<SonralInstance>& instances() {
  static HandleSet<SonralInstance> s;
  return s;
}

HandleSet<SonralWav>& files() {
  static HandleSet<SonralWav> s;
  return s;
}

Format pcm16(uint32_t rate, uint16_t ch) {
  Format f;
  f.wfx.wFormatTag = WAVE_FORMAT_PCM;
  f.wfx.nChannels = ch;
  f.wfx.nSamplesPerSec = rate;
  f.wfx.nBlockAlign = uint16_t(2 * ch);
  f.wfx.nAvgBytesPerSec = rate * 2u * ch;
  f.wfx.wBitsPerSample = 16;
  return f;
}

namespace {

bool openDestination(SonralWav& w, const std::string& path) {
  w.enc = makeEncoder(w.fmt);
  if (!w.enc) return false;
  // A raw file carries no record: what the encoder writes must follow the one asked
  // for, or the file could never be read back.
  if (w.raw && !(w.enc->format() == w.fmt))
    return fail(SONRAL_E_FORMAT, "a raw file cannot carry the record this encoder writes");
  // Written beside the target and renamed over it only when complete.
  destinationFailure().clear();
  int fd = openTempBeside(w, path);
  if (fd < 0) return false;
  w.fp = fdopen(fd, "wb");  // never read back, so seeks cost no reads
  if (!w.fp) {
    const int err = errno;
    close(fd);
    return fail(SONRAL_E_FILE, textf("cannot write %s: %s", w.temp.c_str(), strerror(err)));
  }
  return w.startWrite();
}

bool openSource(SonralWav& w, const std::string& path, bool haveFormat) {
  // Opened without waiting, so that a FIFO or a device is refused at once instead of
  // blocking in open until a writer comes.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(SONRAL_E_FILE, textf("cannot open %s: %s", path.c_str(), strerror(errno)));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return fail(SONRAL_E_FILE, textf("%s is not a regular file", path.c_str()));
  }
  w.fp = fdopen(fd, "rb");
  if (!w.fp) {
    const int err = errno;
    close(fd);
    return fail(SONRAL_E_FILE, textf("cannot read %s: %s", path.c_str(), strerror(err)));
  }
  if (w.raw) {
    if (!haveFormat) return fail(SONRAL_E_ARGUMENT, "a raw file needs a format");
    if (!checkFormat(w.fmt)) return false;
    w.dataStart = 0;
    w.dataSize = uint64_t(st.st_size);
  } else if (!w.parseWav(uint64_t(st.st_size))) {
    return false;
  }
  // A partial last block holds no whole sample: it is left out, raw or WAV alike. Audio
  // without one whole block (a record whose block size lies) would convert to nothing and
  // look like an empty recording: refused.
  const uint32_t unit = storedUnit(w.fmt);
  if (w.dataSize > 0 && w.dataSize < unit)
    return fail(SONRAL_E_FORMAT, textf("%llu bytes of audio, less than one block of %u bytes",
                                       static_cast<unsigned long long>(w.dataSize), unsigned(unit)));
  w.dataSize -= w.dataSize % unit;
  return true;
}

}  // namespace

SonralWav* openFile(uint32_t version, const char16_t* file, const WAVEFORMATEX* format, uint32_t flags,
                    HWAVINIT instance) {
  if (version != SONRAL_WAV_VERSION)
    return fail(SONRAL_E_ARGUMENT, textf("version 0x%04X, not 0x%04X", unsigned(version), SONRAL_WAV_VERSION)), nullptr;
  if (!file || !*file) return fail(SONRAL_E_ARGUMENT, "no file name"), nullptr;
  if (instance && !instances().has(instance)) return fail(SONRAL_E_HANDLE, "not a live instance"), nullptr;
  auto w = std::make_unique<SonralWav>();
  w->inst = instance;
  w->raw = flags & WAV_OPEN_RAW;
  w->write = flags & (WAV_OPEN_WRITE | WAV_OPEN_CREATE);
  std::string path = toPath(file);
  if (format) Format::from(format, w->fmt);
  if (w->write) {
    if (!format) return fail(SONRAL_E_ARGUMENT, "a destination needs a format"), nullptr;
    if (!openDestination(*w, path)) return nullptr;
  } else if (!openSource(*w, path, format != nullptr)) {
    return nullptr;
  }
  if (!files().add(w.get())) return fail(SONRAL_E_MEMORY, "out of memory"), nullptr;
  if (instance) instance->openFiles++;
  return w.release();
}

}  // namespace sonral

using namespace sonral;

size_t SonralWav::readStored(uint8_t* buf, size_t n) {
  if (pos >= dataSize) return 0;
  n = size_t(std::min<uint64_t>(n, dataSize - pos));
  // Read on from where the last read stopped without a seek: a seek drops the stream's buffer,
  // and the speed change reads in pieces smaller than it.
  if (dataStart + pos != streamAt && fseeko(fp, off_t(dataStart + pos), SEEK_SET) != 0) return 0;
  size_t got = fread(buf, 1, n, fp);
  pos += got;
  streamAt = got == n ? dataStart + pos : UINT64_MAX;  // after a failed read, where the stream is is unknown
  return got;
}

bool SonralWav::writeBytes(const uint8_t* b, size_t n) {
  if (n == 0) return true;
  if (fwrite(b, 1, n, fp) != n) {
    writeFailed = true;
    return fail(SONRAL_E_FILE, textf("cannot write %s: %s", temp.c_str(), strerror(errno)));
  }
  written += n;
  return true;
}
