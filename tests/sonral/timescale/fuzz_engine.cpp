// Fuzz target over the speed change engine alone. The first bytes choose the rate, channel
// count, speed and the size of the pieces the input is fed in; the rest is the audio.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_driver.h"
#include "timescale/timescale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static const int rates[] = {8000, 11025, 16000, 22050, 44100, 48000, 1000, 96000};
  int rate = rates[data[0] % 8];
  int channels = 1 + (data[0] >> 3) % 2;
  int level = sonral::TimeScaler::kMinSpeed +
              (data[1] | data[2] << 8) % (sonral::TimeScaler::kMaxSpeed - sonral::TimeScaler::kMinSpeed + 1);
  size_t chunk = 1 + size_t(data[3]) * 37;
  int shift = data[4] % 4;  // quiet inputs too: silence and sound near its threshold
  data += 5, size -= 5;
  std::vector<int16_t> in(size / 2 / size_t(channels) * size_t(channels));
  for (size_t i = 0; i < in.size(); ++i) {
    int16_t v;
    std::memcpy(&v, data + 2 * i, 2);
    in[i] = int16_t(v >> (4 * shift));
  }
  auto ts = sonral::TimeScaler::create(nullptr, rate, channels, level);
  if (!ts) return 0;
  std::vector<int16_t> out(4096 * size_t(channels));
  size_t frames = in.size() / size_t(channels), got = 0;
  for (size_t f = 0; f < frames; f += chunk) {
    ts->put(in.data() + f * size_t(channels), std::min(chunk, frames - f));
    while (size_t n = ts->get(out.data(), 4096)) got += n;
  }
  ts->finish();
  while (size_t n = ts->get(out.data(), 4096)) got += n;
  if (got != (frames * 100 + size_t(level) / 2) / size_t(level)) __builtin_trap();
  return 0;
}

namespace {

// A small generator of its own for the seeds' noise, so they stay the same.
struct SeedRng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t below(uint32_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return n ? uint32_t(s >> 11) % n : 0;
  }
};

// Header (rate, channels, speed, piece size, level shift), then samples of the given shape:
// 0 silence, 1 noise, 2 a buzz at 120 Hz, 3 noise in bursts of `burst` samples.
std::vector<uint8_t> seed(uint8_t rateChannels, int level, uint8_t chunk, int shape, size_t samples, size_t burst,
                          SeedRng& r) {
  std::vector<uint8_t> b = {rateChannels, uint8_t(level - 25), uint8_t((level - 25) >> 8), chunk, 0};
  for (size_t i = 0; i < samples; ++i) {
    int v = 0;
    if (shape == 1 || (shape == 3 && (i / burst) % 2 == 0)) v = int(r.below(20000)) - 10000;
    if (shape == 2)
      v = int(8000 * std::sin(2 * M_PI * 120 * double(i) / 8000) * std::sin(M_PI * double(i % 400) / 400));
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

}  // namespace

// Speech-like sound, bursts and silence at several rates and speeds; the five header bytes
// choose rate, channels, speed, piece size and level.
testsupport::FuzzTarget FuzzTargetSetup() {
  SeedRng r;
  return {{
              seed(0, 140, 8, 3, 1000, 200, r),
              seed(2, 140, 4, 3, 1000, 200, r),
              seed(0, 400, 200, 2, 8000, 0, r),
              seed(4, 140, 30, 3, 3000, 300, r),
              seed(0, 25, 1, 2, 2400, 0, r),
              seed(8, 60, 2, 1, 1600, 0, r),
              seed(5, 75, 100, 3, 4000, 160, r),
              seed(2, 170, 0, 0, 500, 0, r),
              seed(6, 300, 9, 3, 800, 50, r),
          },
          5,
          {}};
}
