// Fuzz target over the WAV reader: the bytes become a file that is opened, probed,
// read, and (when small) decoded to PCM, as the converter would.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_driver.h"
#include "sonral.h"
#include "temp_dir.h"
#include "wav_builder.h"

namespace {

struct Scratch {
  testsupport::TempDir dir;
  std::string in = dir / "in.wav", out = dir / "out.raw";
  std::u16string in16{in.begin(), in.end()}, out16{out.begin(), out.end()};
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scratch& s = scratch();
  // Fresh files each time: truncating or renaming over a file makes ext4 flush it.
  unlink(s.in.c_str());
  unlink(s.out.c_str());
  FILE* f = fopen(s.in.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);

  HWAV w = WavOpen(SONRAL_WAV_VERSION, nullptr, s.in16.c_str(), nullptr, 0, 0, 0);
  if (!w) return 0;
  WAVEFORMATEX* fmt = WavGetFormat(w, 1);
  char16_t text[256];
  if (fmt) AcmFormatGetText(nullptr, fmt, text, 256, 0);
  uint8_t buf[4096];
  WavSeek(w, 0, 0);
  while (WavRead(w, buf, sizeof buf) > 0) {
  }
  WavSeek(w, 3, 0);
  WavSeek(w, -1, 1);
  if (fmt && WavFormatIsValid(fmt) && size < 32768) {
    WAVEFORMATEX* pcm = WavOutFormatSuggest(nullptr, -1, fmt, 0);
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

namespace {

using testsupport::Bytes;

// A file of each encoding, with a fact chunk where it is not PCM and a LIST chunk first
// when asked; the audio is noise, on an MPEG frame header for MPEG.
Bytes SeedWav(uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg, uint16_t align, uint16_t bits, const Bytes& extra,
              size_t dataBytes, bool withList = false) {
  Bytes c;
  if (withList) testsupport::PutChunk(c, "LIST", Bytes{'I', 'N', 'F', 'O', 'a'});
  testsupport::PutChunk(c, "fmt ", testsupport::FormatRecord(tag, ch, rate, avg, align, bits, extra));
  if (tag != 1) {
    Bytes fact;
    testsupport::Put32(fact, uint32_t(dataBytes));
    testsupport::PutChunk(c, "fact", fact);
  }
  Bytes data(dataBytes);
  uint32_t x = 12345;
  for (auto& v : data) {
    x = x * 1103515245 + 12345;
    v = uint8_t(x >> 16);
  }
  if (tag == 0x55 && dataBytes >= 4) {
    const uint8_t frameHeader[] = {0xFF, 0xF3, 0x48, 0xC4};
    std::copy(std::begin(frameHeader), std::end(frameHeader), data.begin());
  }
  testsupport::PutChunk(c, "data", data);
  return testsupport::Riff(c);
}

}  // namespace

// The format record's fields lie in the first 40 bytes.
testsupport::FuzzTarget FuzzTargetSetup() {
  Bytes ext;
  testsupport::Put16(ext, 16);
  testsupport::Put32(ext, 4);
  const Bytes guid = {0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  ext.insert(ext.end(), guid.begin(), guid.end());
  return {{
              SeedWav(1, 1, 8000, 16000, 2, 16, {}, 800),
              SeedWav(1, 2, 22050, 44100, 2, 8, {}, 401, true),
              SeedWav(7, 1, 8000, 8000, 1, 8, {}, 512),
              SeedWav(6, 1, 8000, 8000, 1, 8, {}, 300, true),
              SeedWav(0x17, 1, 8000, 4000, 1, 4, {}, 256),
              SeedWav(0x31, 1, 8000, 1625, 65, 0, {0x40, 0x01}, 65 * 4),
              SeedWav(0x64, 1, 8000, 4000, 1, 4, {}, 200),
              SeedWav(0x133, 1, 8000, 1000, 10, 0, {0, 0, 0, 0}, 100),
              SeedWav(0x42, 1, 8000, 800, 24, 0, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 96),
              SeedWav(0x55, 1, 16000, 4000, 1, 0, {1, 0, 2, 0, 0, 0, 144, 0, 1, 0, 0x71, 5}, 600),
              SeedWav(0x161, 1, 8000, 1000, 64, 16, {0, 2, 0, 0, 0, 0, 0x40, 0, 0, 0}, 256),
              SeedWav(0xFFFE, 1, 8000, 16000, 2, 16, ext, 200),
          },
          40,
          {}};
}
