// In-process cost of the library's work on one prompt: open, describe and copy a
// 3-second mu-law prompt, unchanged, time-scaled and resampled from 16 kHz PCM.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sonral.h"

namespace {

// Times whole conversions through the library's C interface, from opening both files to closing
// them. A scratch directory, made on first use, holds a 16 kHz PCM source and a mu-law prompt
// produced from it by the same routine the benchmarks time. Each benchmark then rewrites one
// shared output file, so they must run one after another. The scratch files go when the static
// fixture is destroyed at normal exit.
struct Files {
  std::string dir, ulaw, pcm16k, out;
  Files() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/sonralbench-XXXXXX";
    dir = mkdtemp(tmpl);
    ulaw = dir + "/prompt.wav";
    pcm16k = dir + "/prompt16k.wav";
    out = dir + "/out.wav";
    write(pcm16k, 16000, 16);
    WAVEFORMATEX* u = WavFormatMulaw(nullptr, 8000);
    convert(pcm16k, ulaw, u, 100);
    WavFormatFree(u);
  }
  ~Files() {
    unlink(ulaw.c_str());
    unlink(pcm16k.c_str());
    unlink(out.c_str());
    rmdir(dir.c_str());
  }
  static void write(const std::string& path, uint32_t rate, uint16_t bits) {
    std::vector<int16_t> s(rate * 3);
    for (size_t i = 0; i < s.size(); ++i)
      s[i] =
          int16_t(6000 * std::sin(2 * M_PI * 300 * double(i) / rate) * (0.6 + 0.4 * std::sin(double(i) / rate * 19)));
    FILE* f = fopen(path.c_str(), "wb");
    // At 16000 Hz the three seconds are 48000 samples: data is 96000 bytes, riff 96036 and
    // byteRate 32000. The fields go out in host byte order, which suits WAV only on a
    // little-endian machine.
    uint32_t data = uint32_t(s.size() * 2), riff = 36 + data, byteRate = rate * 2, fmtSize = 16;
    uint16_t pcm = 1, ch = 1, align = 2;
    fwrite("RIFF", 1, 4, f);
    fwrite(&riff, 4, 1, f);
    fwrite("WAVEfmt ", 1, 8, f);
    fwrite(&fmtSize, 4, 1, f);
    fwrite(&pcm, 2, 1, f);
    fwrite(&ch, 2, 1, f);
    fwrite(&rate, 4, 1, f);
    fwrite(&byteRate, 4, 1, f);
    fwrite(&align, 2, 1, f);
    fwrite(&bits, 2, 1, f);
    fwrite("data", 1, 4, f);
    fwrite(&data, 4, 1, f);
    fwrite(s.data(), 2, s.size(), f);
    fclose(f);
  }
  static bool convert(const std::string& src, const std::string& dst, const WAVEFORMATEX* fmt, int speed) {
    std::u16string s(src.begin(), src.end()), d(dst.begin(), dst.end());
    // Each pass creates its output afresh instead of meeting the last one.
    unlink(dst.c_str());
    HWAV in = WavOpen(SONRAL_WAV_VERSION, nullptr, s.c_str(), nullptr, 0, 0, 0);
    WAVEFORMATEX* stored = WavGetFormat(in, 1);
    HWAV out = WavOpenEx(SONRAL_WAV_VERSION, nullptr, d.c_str(), fmt ? fmt : stored, 0, 0, 6, nullptr);
    bool ok = in && out;
    // A speed other than 100 needs the source decoded, so it is first switched to the 16-bit PCM
    // record the library suggests.
    if (ok && speed != 100) {
      WAVEFORMATEX* sug = WavOutFormatSuggest(nullptr, -1, stored, 0);
      ok = WavSetFormat(in, sug, 2) == 0 && WavSetSpeed(in, -1, speed, 1) == 0;
      WavFormatFree(sug);
    }
    ok = ok && Sonvert(in, out, 0, -1, nullptr, nullptr, 0) == 0;
    // The close comes first in the expression so that it runs even after a failed copy. Its result
    // counts because closing is what completes the file.
    ok = WavClose(out) == 0 && ok;
    WavClose(in);
    WavFormatFree(stored);
    return ok;
  }
};

Files& files() {
  static Files f;
  return f;
}

void BM_MulawCopy(benchmark::State& st) {
  for (auto _ : st)
    if (!Files::convert(files().ulaw, files().out, nullptr, 100)) st.SkipWithError("copy failed");
}
void BM_MulawSpeed80(benchmark::State& st) {
  for (auto _ : st)
    if (!Files::convert(files().ulaw, files().out, nullptr, 80)) st.SkipWithError("copy failed");
}
void BM_Pcm16kToMulaw(benchmark::State& st) {
  // Made outside the loop so that building the record is not timed.
  WAVEFORMATEX* u = WavFormatMulaw(nullptr, 8000);
  for (auto _ : st)
    if (!Files::convert(files().pcm16k, files().out, u, 100)) st.SkipWithError("copy failed");
  WavFormatFree(u);
}
void BM_MulawToGsm(benchmark::State& st) {
  WAVEFORMATEX* g = WavFormatGSM610(nullptr, 8000);
  for (auto _ : st)
    if (!Files::convert(files().ulaw, files().out, g, 100)) st.SkipWithError("copy failed");
  WavFormatFree(g);
}

BENCHMARK(BM_MulawCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MulawSpeed80)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pcm16kToMulaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MulawToGsm)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
