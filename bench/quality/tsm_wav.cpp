// tsm_wav IN.wav OUT.wav LEVEL [ENGINE]: speed change of a 16-bit PCM WAV file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "timescale/timescale.h"

namespace {

// The top byte is cast before its shift, because a value of 128 or more moved up 24 bits does not
// fit a signed int.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Walks the RIFF chunks and succeeds at the first data chunk that follows a 16-bit PCM fmt chunk;
// a data chunk before fmt is skipped.
bool readWav(const char* path, int& rate, int& channels, std::vector<int16_t>& pcm) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<unsigned char> b;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
  bool fmt = false;
  for (size_t p = 12; p + 8 <= b.size();) {
    uint32_t size = le32(&b[p + 4]);
    const unsigned char* body = &b[p + 8];
    // A chunk may claim more than the file holds: with size 1000 and 400 bytes left, only 400 are
    // used.
    size_t avail = std::min<size_t>(size, b.size() - p - 8);
    if (!std::memcmp(&b[p], "fmt ", 4) && avail >= 16) {
      if (le16(body) != 1 || le16(body + 14) != 16) return false;
      channels = le16(body + 2);
      rate = int(le32(body + 4));
      fmt = true;
    } else if (!std::memcmp(&b[p], "data", 4) && fmt) {
      pcm.resize(avail / 2);
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(le16(body + 2 * i));
      return true;
    }
    // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    p += 8 + size + (size & 1);
  }
  return false;
}

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}
void put16(std::string& s, uint16_t v) {
  s += char(v);
  s += char(v >> 8);
}

bool writeWav(const char* path, int rate, int channels, const std::vector<int16_t>& pcm) {
  std::string h = "RIFF";
  // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for fmt and 8 for the data header
  // make 36. With 100 samples it is 236.
  put32(h, uint32_t(36 + pcm.size() * 2));
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 1);
  put16(h, uint16_t(channels));
  put32(h, uint32_t(rate));
  put32(h, uint32_t(rate * channels * 2));
  put16(h, uint16_t(channels * 2));
  put16(h, 16);
  h += "data";
  put32(h, uint32_t(pcm.size() * 2));
  h.reserve(h.size() + pcm.size() * 2);
  for (int16_t v : pcm) h += char(uint8_t(v)), h += char(uint8_t(uint16_t(v) >> 8));
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
  // fclose comes first so the file is closed even after a short write; it can also report a failed
  // flush.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tsm_wav IN.wav OUT.wav LEVEL [ENGINE]\n");
    return 2;
  }
  int rate = 0, channels = 0;
  std::vector<int16_t> in;
  if (!readWav(argv[1], rate, channels, in)) {
    std::fprintf(stderr, "tsm_wav: cannot read 16-bit PCM WAV %s\n", argv[1]);
    return 1;
  }
  std::u16string engine;
  if (argc > 4)
    for (const char* p = argv[4]; *p; ++p) engine += char16_t(*p);
  auto ts = sonral::TimeScaler::create(argc > 4 ? engine.c_str() : nullptr, rate, channels, std::atoi(argv[3]));
  if (!ts) {
    std::fprintf(stderr, "tsm_wav: no engine for these settings\n");
    return 1;
  }
  // The chunk holds 4096 frames, each with one sample per channel.
  std::vector<int16_t> out, chunk(4096 * size_t(channels));
  size_t frames = in.size() / size_t(channels), step = 1024;
  // Empties the scaler until it returns no frames; get counts frames, so the count is multiplied
  // by channels.
  auto drain = [&] {
    size_t n;
    while ((n = ts->get(chunk.data(), 4096)) > 0)
      out.insert(out.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(n * size_t(channels)));
  };
  // The last block may be shorter: 2500 frames go in as 1024, 1024 and 452.
  for (size_t f = 0; f < frames; f += step) {
    ts->put(in.data() + f * size_t(channels), std::min(step, frames - f));
    drain();
  }
  // No more input follows, so a second drain is needed to collect the output that becomes
  // available after finish.
  ts->finish();
  drain();
  return writeWav(argv[2], rate, channels, out) ? 0 : 1;
}
