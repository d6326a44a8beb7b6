// Fuzz target over the speed change engine alone. The first bytes choose the rate, channel
// count, speed and the size of the pieces the input is fed in; the rest is the audio.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "timescale/timescale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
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
