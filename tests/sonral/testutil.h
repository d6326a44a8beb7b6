// Helpers of the audio library's tests: test signals, a signal-to-noise measure and
// conversions through the library; folders and WAV files come from the shared support.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scoped_override.h"
#include "sonral.h"
#include "temp_dir.h"
#include "wav_builder.h"

namespace sonraltest {

namespace fs = std::filesystem;
using namespace testsupport;

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Speech-like test signal: a few harmonics under a slow envelope.
inline std::vector<int16_t> tone(uint32_t rate, double seconds, uint16_t ch = 1, double level = 8000) {
  size_t n = size_t(rate * seconds);
  std::vector<int16_t> s(n * ch);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / rate;
    double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3 * t);
    double v =
        std::sin(2 * M_PI * 300 * t) + 0.5 * std::sin(2 * M_PI * 700 * t + 1) + 0.3 * std::sin(2 * M_PI * 1100 * t + 2);
    for (uint16_t c = 0; c < ch; ++c) s[i * ch + c] = int16_t(level * env * v / 1.8);
  }
  return s;
}

// Signal-to-noise ratio in dB of b against a at the lag (b behind a, up to maxLag
// either way) that fits best, with a least-squares gain so a codec's level change is
// not counted as noise. The lag is found on a window, the ratio taken over all.
inline double snrAt(const std::vector<int16_t>& a, const std::vector<int16_t>& b, long lag, size_t from, size_t to) {
  double sab = 0, sbb = 0, saa = 0;
  size_t count = 0;
  for (size_t i = from; i < to && i < a.size(); ++i) {
    long j = long(i) + lag;
    if (j < 0 || size_t(j) >= b.size()) continue;
    sab += double(a[i]) * b[size_t(j)];
    sbb += double(b[size_t(j)]) * b[size_t(j)];
    saa += double(a[i]) * a[i];
    ++count;
  }
  if (count < (to - from) / 2 || sbb == 0 || saa == 0) return -100;
  double g = sab / sbb;
  double err = saa - 2 * g * sab + g * g * sbb;
  return 10 * std::log10(saa / std::max(err, 1e-9));
}

inline double snrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag = 2500,
                    size_t skip = 400) {
  if (a.size() < 2 * skip + 100) return -100;
  size_t window = std::min<size_t>(3000, a.size() - 2 * skip);
  size_t from = a.size() / 2 - window / 2;
  long bestLag = 0;
  double best = -1e9;
  for (long lag = -maxLag; lag <= maxLag; ++lag) {
    double v = snrAt(a, b, lag, from, from + window);
    if (v > best) {
      best = v;
      bestLag = lag;
    }
  }
  return snrAt(a, b, bestLag, skip, a.size() - skip);
}

inline std::vector<int16_t> samplesOf(const std::vector<uint8_t>& b, size_t from = 0) {
  std::vector<int16_t> s;
  for (size_t i = from; i + 1 < b.size(); i += 2) s.push_back(int16_t(b[i] | b[i + 1] << 8));
  return s;
}

// Converts src to dst through the library; 0 on success.
inline int convert(const std::string& src, const WAVEFORMATEX* srcFmt, uint32_t srcFlags, const std::string& dst,
                   const WAVEFORMATEX* dstFmt, uint32_t dstFlags, int speed = 100) {
  auto s16 = wide(src), d16 = wide(dst);
  HWAVINIT inst = WavInitEx(SONRAL_WAV_VERSION, nullptr, nullptr, 0);
  if (!inst) return -1;
  HWAV in = WavOpenEx(SONRAL_WAV_VERSION, nullptr, s16.c_str(), srcFmt, 0, 0, srcFlags, inst);
  if (!in) {
    WavTerm(inst);
    return -2;
  }
  WAVEFORMATEX* stored = WavGetFormat(in, 0);
  const WAVEFORMATEX* outFmt = dstFmt ? dstFmt : stored;
  HWAV out = WavOpenEx(SONRAL_WAV_VERSION, nullptr, d16.c_str(), outFmt, 0, 0, dstFlags | 6, inst);
  int rc = out ? 0 : -3;
  if (rc == 0 && speed != 100) {
    WAVEFORMATEX* sug = WavOutFormatSuggest(nullptr, -1, stored, 0);
    if (!sug || WavSetFormat(in, sug, 2) != 0 || WavSetSpeed(in, -1, speed, 1) != 0) rc = -4;
    WavFormatFree(sug);
  }
  if (rc == 0 && Sonvert(in, out, 0, -1, nullptr, nullptr, 0) != 0) rc = -5;
  if (out && WavClose(out) != 0 && rc == 0) rc = -6;
  WavClose(in);
  WavFormatFree(stored);
  WavTerm(inst);
  return rc;
}

// Reads a WAV file's audio decoded to 16-bit PCM through the library.
inline std::vector<int16_t> decodeWithLibrary(const std::string& path, const WAVEFORMATEX* fmt = nullptr,
                                              uint32_t flags = 0) {
  TempDir d;
  std::string out = d / "pcm.raw";
  std::vector<int16_t> none;
  auto s16 = wide(path);
  HWAV in = WavOpenEx(SONRAL_WAV_VERSION, nullptr, s16.c_str(), fmt, 0, 0, flags, nullptr);
  if (!in) return none;
  WAVEFORMATEX* stored = WavGetFormat(in, 0);
  WavClose(in);
  WAVEFORMATEX* pcm = WavFormatPcm(stored->nSamplesPerSec, 16, stored->nChannels, 0);
  int rc = convert(path, fmt, flags, out, pcm, WAV_OPEN_RAW);
  WavFormatFree(pcm);
  WavFormatFree(stored);
  if (rc != 0) return none;
  return samplesOf(ReadBytes(out));
}

}  // namespace sonraltest
