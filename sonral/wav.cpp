// Library instances, audio files (WAV and raw) and the copy between them.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "internal.h"
#include "timescale/timescale.h"

struct SonralInstance {
  std::u16string engine;  // empty: the default engine
  int openFiles = 0;
};

namespace sonral {
namespace {

constexpr uint64_t kMaxHeaderChunk = 1u << 20;  // fmt/fact chunks beyond this are corrupt

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

HandleSet<SonralInstance> &instances() {
  static HandleSet<SonralInstance> s;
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

// ---- Destinations in the making -------------------------------------------------------
//
// A destination is written beside its target under a hidden temporary name. A kill
// (SIGTERM, SIGINT, SIGHUP) must not leave that file behind, so its name sits in a fixed
// table that the signal handler reads without locks or allocation: a slot is free (0),
// being written (1) or holds a name (2).

constexpr int kTempSlots = 16;
struct TempSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
TempSlot g_temps[kTempSlots];
const int kKillSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onKill(int sig) {
  for (TempSlot &t : g_temps)
    if (t.state.load() == 2) unlink(t.path);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

// Once, for each signal whose action is still the default: an ignored signal and a host
// program's own handler are left alone.
void installKillHandlers() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  for (int sig : kKillSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = onKill;
    sigemptyset(&act.sa_mask);
    for (int other : kKillSignals) sigaddset(&act.sa_mask, other);
    sigaction(sig, &act, nullptr);
  }
}

void rememberTemp(const std::string &path) {
  if (path.size() >= PATH_MAX) return;
  for (TempSlot &t : g_temps) {
    int expected = 0;
    if (!t.state.compare_exchange_strong(expected, 1)) continue;
    memcpy(t.path, path.c_str(), path.size() + 1);
    t.state.store(2);
    return;
  }
}

void forgetTemp(const std::string &path) {
  for (TempSlot &t : g_temps) {
    int expected = 2;
    if (t.state.load() == 2 && path == t.path && t.state.compare_exchange_strong(expected, 1)) {
      t.path[0] = 0;
      t.state.store(0);
      return;
    }
  }
}

// Why the last destination of this thread could not be opened or put in place.
thread_local std::string t_failure;

bool failWith(const std::string &what, int err) {
  t_failure = what + ": " + strerror(err);
  return false;
}

std::string folderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name a destination finally lands at: through symbolic links, so that a link stays a
// link and its file gets the audio.
bool followLinks(const std::string &path, std::string &final) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      final = p;
      return true;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return failWith("cannot read the link " + p, errno);
    std::string link(buf, size_t(n));
    p = link[0] == '/' ? link : folderOf(p) + "/" + link;
  }
  return failWith("cannot follow the link " + path, ELOOP);
}

// Opens the hidden temporary file beside `target` with the owner, group and mode that the
// existing target has (a new one gets the usual 0666 less the umask). Fails, with the
// reason kept, where that cannot be done: the old file then stays as it is.
int openTempBeside(const std::string &target, std::string &temp) {
  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return failWith("cannot examine " + target, errno), -1;
  if (exists && !S_ISREG(old.st_mode)) return failWith("cannot replace " + target, EISDIR), -1;
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return failWith("cannot replace " + target, errno), -1;

  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string suffix = ".sonral-XXXXXX";
  if (1 + base.size() + suffix.size() > NAME_MAX) base.resize(NAME_MAX - 1 - suffix.size());
  std::string name = dir + "." + base + suffix;

  // The name is in the table before a kill could leave the file behind.
  installKillHandlers();
  sigset_t kills, saved;
  sigemptyset(&kills);
  for (int sig : kKillSignals) sigaddset(&kills, sig);
  sigprocmask(SIG_BLOCK, &kills, &saved);
  int fd = mkstemp(name.data());
  const int err = errno;
  if (fd >= 0) rememberTemp(name);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (fd < 0) return failWith("cannot create a temporary file beside " + target, err), -1;

  auto drop = [&](const std::string &why, int e) {
    close(fd);
    unlink(name.c_str());
    forgetTemp(name);
    failWith(why, e);
    return -1;
  };
  if (exists) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) return drop("cannot keep the owner and group of " + target, errno);
    if (fchmod(fd, old.st_mode & 07777) != 0) return drop("cannot keep the mode of " + target, errno);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  temp = name;
  return fd;
}

// Flushes the folder that holds `path` after a rename there.
bool syncFolder(const std::string &path) {
  const std::string dir = folderOf(path);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failWith("cannot flush the folder " + dir, errno);
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  if (err && err != EINVAL && err != EROFS) return failWith("cannot flush the folder " + dir, err);
  return true;
}

}  // namespace
}  // namespace sonral

using namespace sonral;

struct SonralWav {
  bool write = false;
  bool raw = false;
  Format fmt;
  SonralInstance *inst = nullptr;
  FILE *fp = nullptr;
  std::string target, temp;

  // Reading: the audio data region and the position in it.
  uint64_t dataStart = 0, dataSize = 0, pos = 0;
  uint32_t factSamples = 0;
  bool hasFact = false;

  // Decoding for the copy: set by WavSetFormat/WavSetSpeed, or needed by the copy itself.
  bool decoded = false;
  std::unique_ptr<Decoder> dec;
  std::unique_ptr<TimeScaler> scaler;
  int speed = 100;
  std::vector<int16_t> queue;
  size_t queueAt = 0;
  bool inputDone = false;
  uint64_t storedIn = 0, decodedOut = 0;  // since the pipeline was reset

  // Writing; the encoder is made at open, so a format the codecs refuse fails there.
  std::unique_ptr<Encoder> enc;
  uint64_t headerBytes = 0, written = 0, samples = 0;
  bool copyStarted = false, copyOk = false, writeFailed = false;

  ~SonralWav() {
    if (fp) fclose(fp);
    if (!temp.empty()) {
      unlink(temp.c_str());
      forgetTemp(temp);
    }
  }

  // Reads the chunks of a WAV file just opened, fileSize bytes long.
  bool parseWav(uint64_t fileSize);
  // The WAV header for the audio written so far; empty for a raw file.
  std::vector<uint8_t> header() const;
  bool startWrite();
  bool finishWrite();
  size_t readStored(uint8_t *buf, size_t n);
  bool resetPipeline();
  bool pull();  // adds decoded samples to the queue, or sets inputDone
  size_t readPcm(int16_t *buf, size_t maxSamples);
  bool writeBytes(const std::vector<uint8_t> &b);
};

namespace {
HandleSet<SonralWav> &files() {
  static HandleSet<SonralWav> s;
  return s;
}
}  // namespace

bool SonralWav::parseWav(uint64_t fileSize) {
  uint8_t head[12];
  if (fileSize < 12 || fread(head, 1, 12, fp) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  bool haveFmt = false, haveData = false;
  uint64_t at = 12;
  while (at + 8 <= fileSize && !(haveFmt && haveData)) {
    uint8_t ch[8];
    if (fseeko(fp, off_t(at), SEEK_SET) != 0 || fread(ch, 1, 8, fp) != 8) return false;
    uint64_t size = le32(ch + 4);
    uint64_t body = at + 8;
    if (!memcmp(ch, "data", 4)) {
      if (haveData) return false;
      haveData = true;
      dataStart = body;
      // A recording cut short claims more than the file holds: read what is there.
      dataSize = std::min(size, fileSize - body);
    } else if (!memcmp(ch, "fmt ", 4)) {
      if (haveFmt || size < 16 || size > kMaxHeaderChunk || body + size > fileSize) return false;
      std::vector<uint8_t> b(size);
      if (fread(b.data(), 1, b.size(), fp) != b.size()) return false;
      Format f;
      memcpy(&f.wfx, b.data(), 16);
      f.wfx.cbSize = 0;
      if (size >= 18) {
        uint16_t cb = le16(b.data() + 16);
        if (18u + cb > size) return false;
        f.extra.assign(b.begin() + 18, b.begin() + 18 + cb);
        f.wfx.cbSize = cb;
      }
      if (f.wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (f.extra.size() < 22) return false;
        // The sub-format GUID starts with the plain tag.
        f.wfx.wFormatTag = le16(f.extra.data() + 6);
        f.extra.clear();
        f.wfx.cbSize = 0;
      }
      fmt = std::move(f);
      haveFmt = true;
    } else if (!memcmp(ch, "fact", 4)) {
      if (size >= 4 && body + 4 <= fileSize) {
        uint8_t b[4];
        if (fread(b, 1, 4, fp) != 4) return false;
        factSamples = le32(b);
        hasFact = true;
      }
    }
    at = body + size + (size & 1);  // odd chunks carry a pad byte
  }
  if (!haveFmt || !haveData) return false;
  const auto &w = fmt.wfx;
  if (w.nChannels == 0 || w.nBlockAlign == 0 || w.nSamplesPerSec == 0) return false;
  return true;
}

std::vector<uint8_t> SonralWav::header() const {
  std::vector<uint8_t> h;
  if (raw) return h;
  auto rec = fmt.bytes();
  h.resize(12 + 8 + rec.size() + (rec.size() & 1) + (fmt.tag() != WAVE_FORMAT_PCM ? 12 : 0) + 8);
  uint8_t *p = h.data();
  auto chunk = [&p](const char *id, uint32_t size) {
    memcpy(p, id, 4);
    put32(p + 4, size);
    p += 8;
  };
  chunk("RIFF", uint32_t(h.size() - 8 + written + (written & 1)));
  memcpy(p, "WAVE", 4);
  p += 4;
  chunk("fmt ", uint32_t(rec.size()));
  memcpy(p, rec.data(), rec.size());
  p += rec.size() + (rec.size() & 1);
  if (fmt.tag() != WAVE_FORMAT_PCM) {
    chunk("fact", 4);
    put32(p, uint32_t(std::min<uint64_t>(samples, 0xFFFFFFFFu)));
    p += 4;
  }
  chunk("data", uint32_t(written));
  return h;
}

bool SonralWav::startWrite() {
  std::vector<uint8_t> h = header();
  headerBytes = h.size();
  return h.empty() || fwrite(h.data(), 1, h.size(), fp) == h.size();
}

bool SonralWav::writeBytes(const std::vector<uint8_t> &b) {
  if (b.empty()) return true;
  if (fwrite(b.data(), 1, b.size(), fp) != b.size()) {
    writeFailed = true;
    return false;
  }
  written += b.size();
  return true;
}

bool SonralWav::finishWrite() {
  if (!raw) {
    if ((written & 1) && fputc(0, fp) == EOF) return false;
    if (written + headerBytes + 1 > 0xFFFFFFFFull) return false;
    // Written again whole with the sizes, and with the record as the encoder settled it
    // (WMA option words), which keeps its size.
    std::vector<uint8_t> h = header();
    if (h.size() != headerBytes || fseeko(fp, 0, SEEK_SET) != 0 || fwrite(h.data(), 1, h.size(), fp) != h.size())
      return false;
  }
  // On the disk before the rename, so that a power cut cannot leave a renamed but empty file.
  if (fflush(fp) != 0 || fsync(fileno(fp)) != 0) return failWith("cannot write " + temp, errno);
  FILE *f = fp;
  fp = nullptr;
  if (fclose(f) != 0) return failWith("cannot write " + temp, errno);
  if (rename(temp.c_str(), target.c_str()) != 0) return failWith("cannot put the new " + target + " in place", errno);
  forgetTemp(temp);
  temp.clear();
  return syncFolder(target);
}

size_t SonralWav::readStored(uint8_t *buf, size_t n) {
  if (pos >= dataSize) return 0;
  n = size_t(std::min<uint64_t>(n, dataSize - pos));
  if (fseeko(fp, off_t(dataStart + pos), SEEK_SET) != 0) return 0;
  size_t got = fread(buf, 1, n, fp);
  pos += got;
  return got;
}

bool SonralWav::resetPipeline() {
  std::string why;
  dec = makeDecoder(fmt, why);
  if (!dec) return false;
  scaler.reset();
  if (speed != 100) {
    const char16_t *engine = inst && !inst->engine.empty() ? inst->engine.c_str() : nullptr;
    scaler = TimeScaler::create(engine, int(fmt.wfx.nSamplesPerSec), fmt.wfx.nChannels, speed);
    if (!scaler) return false;
  }
  pos = 0;
  queue.clear();
  queueAt = 0;
  inputDone = false;
  storedIn = decodedOut = 0;
  return true;
}

bool SonralWav::pull() {
  if (queueAt > 0 && queueAt == queue.size()) {
    queue.clear();
    queueAt = 0;
  }
  if (inputDone) return true;
  std::vector<int16_t> pcm;
  const size_t block = std::max<size_t>(dec->inputBlock(), 1);
  // Through the speed change the PCM is taken in small pieces: its buffers then stay small.
  size_t want = std::max<size_t>(block, (scaler ? 4096 : 32768) / block * block);
  std::vector<uint8_t> in(want);
  size_t got = readStored(in.data(), want);
  got -= got % block;  // a trailing part of a block carries no whole sample
  bool ok = true;
  if (got == 0) {
    ok = dec->flush(pcm);
    inputDone = true;
  } else {
    ok = dec->decode(in.data(), got, pcm);
    storedIn += got;
  }
  if (!ok) return false;
  decodedOut += pcm.size();
  // Stored audio that yields not one sample is no audio the decoder understood (an MPEG
  // or WMA stream of garbage behind a valid first header): a decoder error, not silence.
  if (inputDone && storedIn > 0 && decodedOut == 0) return false;
  const size_t ch = fmt.wfx.nChannels;
  pcm.resize(pcm.size() - pcm.size() % ch);
  if (!scaler) {
    queue.insert(queue.end(), pcm.begin(), pcm.end());
    return true;
  }
  if (!pcm.empty()) scaler->put(pcm.data(), pcm.size() / ch);
  if (inputDone) scaler->finish();
  std::vector<int16_t> buf(4096 * ch);
  for (;;) {
    size_t n = scaler->get(buf.data(), 4096);
    if (n == 0) break;
    queue.insert(queue.end(), buf.begin(), buf.begin() + long(n * ch));
  }
  return true;
}

size_t SonralWav::readPcm(int16_t *buf, size_t maxSamples) {
  size_t done = 0;
  while (done < maxSamples) {
    if (queueAt == queue.size()) {
      if (inputDone) break;
      if (!pull()) return size_t(-1);
      continue;
    }
    size_t n = std::min(maxSamples - done, queue.size() - queueAt);
    memcpy(buf + done, queue.data() + queueAt, n * 2);
    queueAt += n;
    done += n;
  }
  return done;
}

namespace {

SonralWav *openFile(uint32_t version, const char16_t *file, const WAVEFORMATEX *format, uint32_t flags,
                    HWAVINIT instance) {
  if (version != SONRAL_WAV_VERSION || !file || !*file) return nullptr;
  if (instance && !instances().has(instance)) return nullptr;
  auto w = std::make_unique<SonralWav>();
  w->inst = instance;
  w->raw = flags & WAV_OPEN_RAW;
  w->write = flags & (WAV_OPEN_WRITE | WAV_OPEN_CREATE);
  std::string path = toPath(file);
  if (format) Format::from(format, w->fmt);
  if (w->write) {
    if (!format || !isValidFormat(w->fmt)) return nullptr;
    std::string why;
    w->enc = makeEncoder(w->fmt, why);
    if (!w->enc) return nullptr;
    // A raw file carries no record: what the encoder writes must follow the one asked
    // for, or the file could never be read back.
    if (w->raw && !(w->enc->format() == w->fmt)) return nullptr;
    // Written beside the target and renamed over it only when complete.
    t_failure.clear();
    if (!followLinks(path, w->target)) return nullptr;
    int fd = openTempBeside(w->target, w->temp);
    if (fd < 0) return nullptr;
    w->fp = fdopen(fd, "wb");  // never read back, so seeks cost no reads
    if (!w->fp) {
      close(fd);
      return nullptr;
    }
    if (!w->startWrite()) return nullptr;
  } else {
    // Opened without waiting, so that a FIFO or a device is refused at once instead of
    // blocking in open until a writer comes.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
      close(fd);
      return nullptr;
    }
    w->fp = fdopen(fd, "rb");
    if (!w->fp) {
      close(fd);
      return nullptr;
    }
    if (w->raw) {
      if (!format || !isValidFormat(w->fmt)) return nullptr;
      w->dataStart = 0;
      w->dataSize = uint64_t(st.st_size);
    } else if (!w->parseWav(uint64_t(st.st_size))) {
      return nullptr;
    }
    // A partial last block holds no whole sample: it is left out, raw or WAV alike.
    w->dataSize -= w->dataSize % w->fmt.wfx.nBlockAlign;
  }
  if (!files().add(w.get())) return nullptr;
  if (instance) instance->openFiles++;
  return w.release();
}

template <class F>
auto guarded(F f, decltype(f()) fail) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return fail;
  }
}

int copyAudio(SonralWav *src, SonralWav *dst, long start, long length, SONVERTPROGRESSPROC progress,
              void *context) {
  const size_t block = src->fmt.wfx.nBlockAlign;
  if (start < 0 || uint64_t(start) % block || uint64_t(start) > src->dataSize) return -1;
  const uint64_t end = length < 0 ? src->dataSize : std::min<uint64_t>(src->dataSize, uint64_t(start) + uint64_t(length));
  const uint64_t total = std::max<uint64_t>(end - uint64_t(start), 1);
  int lastPercent = -1;
  auto report = [&](int percent) {
    if (!progress || percent == lastPercent) return true;
    lastPercent = percent;
    return progress(context, percent) == 0;
  };
  auto storedPercent = [&]() {
    return int(std::min<uint64_t>((src->pos - uint64_t(start)) * 100 / total, 100));
  };
  if (!report(0)) return -1;

  // The same encoding on both sides, unchanged: the blocks are copied as they are.
  if ((!src->decoded || src->speed == 100) && src->fmt == dst->fmt) {
    src->pos = uint64_t(start);
    std::vector<uint8_t> buf;
    const size_t chunk = std::max<size_t>(block, 65536 / block * block);
    while (src->pos < end) {
      buf.resize(size_t(std::min<uint64_t>(chunk, end - src->pos)));
      size_t got = src->readStored(buf.data(), buf.size());
      if (got == 0) break;
      buf.resize(got);
      if (!dst->writeBytes(buf)) return -1;
      if (!report(storedPercent())) return -1;
    }
    uint64_t copied = src->pos - uint64_t(start);
    if (src->hasFact && start == 0 && end == src->dataSize)
      dst->samples = src->factSamples;
    else if (uint32_t spb = samplesPerBlock(src->fmt))
      dst->samples = copied / block * spb;
    return report(100) ? 0 : -1;
  }

  if (!src->resetPipeline()) return -1;
  src->pos = uint64_t(start);
  const uint64_t fullSize = src->dataSize;
  src->dataSize = end;
  struct Restore {
    SonralWav *w;
    uint64_t size;
    ~Restore() { w->dataSize = size; }
  } restore{src, fullSize};

  Encoder *enc = dst->enc.get();
  if (!enc) return -1;
  const int inCh = src->fmt.wfx.nChannels, outCh = dst->fmt.wfx.nChannels;
  const int inRate = int(src->fmt.wfx.nSamplesPerSec), outRate = int(dst->fmt.wfx.nSamplesPerSec);
  // Rates change on the smaller channel count: mix down first, or up afterwards.
  const int rsCh = std::min(inCh, outCh);
  std::unique_ptr<Resampler> rs;
  if (inRate != outRate) {
    rs = makeResampler(inRate, outRate, rsCh);
    if (!rs) return -1;
  }
  std::vector<int16_t> pcm(8192 * size_t(inCh)), a, b;
  std::vector<uint8_t> out;
  // pcm (inCh, inRate) -> mix to rsCh -> resample -> mix to outCh -> encoder
  auto emit = [&](std::vector<int16_t> &s, int ch) {
    const std::vector<int16_t> *stage = &s;
    if (ch != outCh) {
      b.clear();
      mixChannels(s.data(), s.size() / size_t(ch), ch, outCh, b);
      stage = &b;
    }
    size_t frames = stage->size() / size_t(outCh);
    if (!frames) return true;
    out.clear();
    if (!enc->encode(stage->data(), frames, out)) return false;
    dst->samples += frames;
    return dst->writeBytes(out);
  };
  for (;;) {
    size_t n = src->readPcm(pcm.data(), pcm.size());
    if (n == size_t(-1)) return -1;
    if (n == 0) break;
    size_t frames = n / size_t(inCh);
    a.clear();
    if (inCh != rsCh)
      mixChannels(pcm.data(), frames, inCh, rsCh, a);
    else
      a.assign(pcm.begin(), pcm.begin() + long(frames * size_t(inCh)));
    if (rs) {
      std::vector<int16_t> r;
      if (!rs->process(a.data(), frames, r)) return -1;
      a.swap(r);
    }
    if (!emit(a, rsCh)) return -1;
    if (!report(std::min(storedPercent(), 99))) return -1;
  }
  if (rs) {
    a.clear();
    if (!rs->finish(a) || !emit(a, rsCh)) return -1;
  }
  out.clear();
  if (!enc->finish(out) || !dst->writeBytes(out)) return -1;
  dst->fmt = enc->format();
  return report(100) ? 0 : -1;
}

}  // namespace

// ---- instances --------------------------------------------------------------

SONRAL_API HWAVINIT WavInitEx(uint32_t version, void *, const char16_t *tsmEngine, uint32_t) {
  return guarded(
      [&]() -> HWAVINIT {
        if (version != SONRAL_WAV_VERSION) return nullptr;
        auto inst = std::make_unique<SonralInstance>();
        if (tsmEngine && *tsmEngine) {
          // A path to the engine's library names the same engine as its file name.
          std::u16string name = tsmEngine;
          size_t cut = name.find_last_of(u"/\\");
          if (cut != std::u16string::npos) name.erase(0, cut + 1);
          if (!TimeScaler::engineExists(name.c_str())) return nullptr;
          inst->engine = name;
        }
        if (!instances().add(inst.get())) return nullptr;
        return inst.release();
      },
      nullptr);
}

SONRAL_API int WavTerm(HWAVINIT instance) {
  if (!instances().has(instance) || instance->openFiles > 0) return -1;
  instances().remove(instance);
  delete instance;
  return 0;
}

// ---- files ------------------------------------------------------------------

SONRAL_API HWAV WavOpen(uint32_t version, void *, const char16_t *file, const WAVEFORMATEX *format, int, int,
                        uint32_t flags) {
  return guarded([&] { return openFile(version, file, format, flags, nullptr); }, nullptr);
}

SONRAL_API HWAV WavOpenEx(uint32_t version, void *, const char16_t *file, const WAVEFORMATEX *format, int, int,
                          uint32_t flags, HWAVINIT instance) {
  return guarded([&] { return openFile(version, file, format, flags, instance); }, nullptr);
}

SONRAL_API int WavClose(HWAV wav) {
  if (!files().remove(wav)) return -1;
  if (wav->write) t_failure.clear();
  int rc = 0;
  try {
    if (wav->write && wav->copyOk && !wav->writeFailed) rc = wav->finishWrite() ? 0 : -1;
  } catch (...) {
    rc = -1;
  }
  if (wav->inst && instances().has(wav->inst)) wav->inst->openFiles--;
  delete wav;  // removes a temporary file that was not put in place
  return rc;
}

SONRAL_API int WavGetErrorText(char16_t *text, uint32_t capacity) {
  if (!text || capacity == 0) return -1;
  // UTF-8 to UTF-16; a byte that starts no valid sequence stands for itself as U+FFFD.
  std::u16string out;
  const std::string &in = t_failure;
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    const int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    uint32_t cp = more == 0 ? c : more == 1 ? (c & 0x1F) : more == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = more >= 0 && i + size_t(more) < in.size();
    for (int k = 1; ok && k <= more; ++k) {
      const unsigned char d = static_cast<unsigned char>(in[i + size_t(k)]);
      ok = (d & 0xC0) == 0x80;
      cp = cp << 6 | (d & 0x3F);
    }
    if (!ok || cp > 0x10FFFF) {
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    i += size_t(more) + 1;
    if (cp >= 0x10000) {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  const size_t n = std::min<size_t>(out.size(), capacity - 1);
  std::copy(out.begin(), out.begin() + long(n), text);
  text[n] = 0;
  return 0;
}

SONRAL_API WAVEFORMATEX *WavGetFormat(HWAV wav, uint32_t) {
  if (!files().has(wav)) return nullptr;
  return guarded([&] { return toRecord(wav->fmt); }, nullptr);
}

SONRAL_API WAVEFORMATEX *WavOutFormatSuggest(HWAV wav, int, const WAVEFORMATEX *format, uint32_t) {
  if (wav && !files().has(wav)) return nullptr;
  return guarded(
      [&]() -> WAVEFORMATEX * {
        Format f;
        if (format)
          Format::from(format, f);
        else if (wav)
          f = wav->fmt;
        else
          return nullptr;
        if (!isValidFormat(f)) return nullptr;
        return toRecord(pcm16(f.wfx.nSamplesPerSec, f.wfx.nChannels));
      },
      nullptr);
}

SONRAL_API int WavSetFormat(HWAV wav, const WAVEFORMATEX *format, uint32_t) {
  if (!files().has(wav) || wav->write || !format) return -1;
  return guarded(
      [&] {
        Format want;
        Format::from(format, want);
        if (!(want == pcm16(wav->fmt.wfx.nSamplesPerSec, wav->fmt.wfx.nChannels))) return -1;
        if (!wav->resetPipeline()) return -1;
        wav->decoded = true;
        return 0;
      },
      -1);
}

SONRAL_API int WavSetSpeed(HWAV wav, int, int level, uint32_t) {
  if (!files().has(wav) || wav->write) return -1;
  if (level < TimeScaler::kMinSpeed || level > TimeScaler::kMaxSpeed) return -1;
  return guarded(
      [&] {
        int old = wav->speed;
        bool wasDecoded = wav->decoded;
        wav->speed = level;
        if (wav->resetPipeline()) {
          wav->decoded = true;
          return 0;
        }
        wav->speed = old;
        wav->decoded = wasDecoded;
        return -1;
      },
      -1);
}

SONRAL_API long WavSeek(HWAV wav, long offset, int origin) {
  if (!files().has(wav)) return -1;
  // A destination not written yet holds no audio: it sits at 0 and can only stay there.
  if (wav->write)
    return offset == 0 && !wav->copyStarted && (origin == WAV_SEEK_SET || origin == WAV_SEEK_CUR) ? 0 : -1;
  int64_t base = origin == WAV_SEEK_SET ? 0 : origin == WAV_SEEK_CUR ? int64_t(wav->pos) : -1;
  if (base < 0) return -1;
  int64_t to = base + offset;
  if (to < 0 || uint64_t(to) > wav->dataSize) return -1;
  wav->pos = uint64_t(to);
  return long(to);
}

SONRAL_API long WavRead(HWAV wav, void *buffer, long size) {
  if (!files().has(wav) || wav->write || !buffer || size < 0) return -1;
  return guarded([&] { return long(wav->readStored(static_cast<uint8_t *>(buffer), size_t(size))); }, -1L);
}

SONRAL_API int Sonvert(HWAV src, HWAV dst, long start, long length, SONVERTPROGRESSPROC progress, void *context,
                       uint32_t) {
  if (!files().has(src) || !files().has(dst) || src->write || !dst->write || dst->copyStarted) return -1;
  dst->copyStarted = true;
  int rc = guarded([&] { return copyAudio(src, dst, start, length, progress, context); }, -1);
  dst->copyOk = rc == 0 && !dst->writeFailed;
  return dst->copyOk ? 0 : -1;
}
