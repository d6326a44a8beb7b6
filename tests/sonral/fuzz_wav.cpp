// Fuzz target over the WAV reader: the bytes become a file that is opened, probed,
// read, and (when small) decoded to PCM, as the converter would.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sonral.h"

namespace {

struct Scratch {
  std::string dir, in, out;
  std::u16string in16, out16;
  Scratch() {
    char tmpl[] = "/tmp/sonralfuzz-XXXXXX";
    dir = mkdtemp(tmpl);
    in = dir + "/in.wav";
    out = dir + "/out.raw";
    in16.assign(in.begin(), in.end());
    out16.assign(out.begin(), out.end());
  }
  ~Scratch() {
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir.c_str());
  }
};

Scratch &scratch() {
  static Scratch s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Scratch &s = scratch();
  // Fresh files each time: truncating or renaming over a file makes ext4 flush it.
  unlink(s.in.c_str());
  unlink(s.out.c_str());
  FILE *f = fopen(s.in.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);

  HWAV w = WavOpen(SONRAL_WAV_VERSION, nullptr, s.in16.c_str(), nullptr, 0, 0, 0);
  if (!w) return 0;
  WAVEFORMATEX *fmt = WavGetFormat(w, 1);
  char16_t text[256];
  if (fmt) AcmFormatGetText(nullptr, fmt, text, 256, 0);
  uint8_t buf[4096];
  WavSeek(w, 0, 0);
  while (WavRead(w, buf, sizeof buf) > 0) {
  }
  WavSeek(w, 3, 0);
  WavSeek(w, -1, 1);
  if (fmt && WavFormatIsValid(fmt) && size < 32768) {
    WAVEFORMATEX *pcm = WavOutFormatSuggest(nullptr, -1, fmt, 0);
    if (pcm) {
      HWAV out = WavOpenEx(SONRAL_WAV_VERSION, nullptr, s.out16.c_str(), pcm, 0, 0, 6 | WAV_OPEN_RAW, nullptr);
      if (out) {
        Sonvert(w, out, 0, -1, nullptr, nullptr, 0);
        WavClose(out);
      }
      WavFormatFree(pcm);
    }
  }
  WavFormatFree(fmt);
  WavClose(w);
  return 0;
}
