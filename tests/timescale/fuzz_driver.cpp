// Runs the engine's fuzz target without libFuzzer: seeds of speech-like sound, bursts and
// silence at several rates and speeds, then a fixed series of deterministic mutations of them.
// A fault shows up as a sanitizer report or a crash.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// Header (rate, channels, speed, piece size, level shift), then samples of the given shape:
// 0 silence, 1 noise, 2 a buzz at 120 Hz, 3 noise in bursts of `burst` samples.
Bytes seed(uint8_t rateChannels, int level, uint8_t chunk, int shape, size_t samples, size_t burst, Rng &r) {
  Bytes b = {rateChannels, uint8_t(level - 25), uint8_t((level - 25) >> 8), chunk, 0};
  for (size_t i = 0; i < samples; ++i) {
    int v = 0;
    if (shape == 1 || (shape == 3 && (i / burst) % 2 == 0)) v = int(r.below(20000)) - 10000;
    if (shape == 2) v = int(8000 * std::sin(2 * M_PI * 120 * double(i) / 8000) * std::sin(M_PI * double(i % 400) / 400));
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

void mutate(Bytes &b, Rng &r) {
  int edits = 1 + int(r.below(4));
  for (int e = 0; e < edits && !b.empty(); ++e) {
    switch (r.below(6)) {
      case 0:  // a header field: rate, channels, speed, piece size or level
        b[r.below(5) % b.size()] = uint8_t(r.next());
        break;
      case 1:  // truncate: a shorter input
        b.resize(r.below(uint32_t(b.size()) + 1));
        break;
      case 2: {  // silence a stretch: a burst starts or ends
        size_t from = r.below(uint32_t(b.size())), len = r.below(2000);
        for (size_t i = from; i < b.size() && i < from + len; ++i) b[i] = 0;
        break;
      }
      case 3: {  // loud samples
        size_t at = r.below(uint32_t(b.size()));
        b[at] = uint8_t(r.next());
        break;
      }
      case 4: {  // duplicate a slice
        size_t from = r.below(uint32_t(b.size())), len = r.below(512);
        if (from + len <= b.size()) b.insert(b.begin() + long(r.below(uint32_t(b.size()))), b.begin() + long(from), b.begin() + long(from + len));
        break;
      }
      default: {  // drop a slice
        size_t from = r.below(uint32_t(b.size())), len = r.below(512);
        if (from + len <= b.size()) b.erase(b.begin() + long(from), b.begin() + long(from + len));
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 1500;
  Rng r;
  std::vector<Bytes> base = {
      seed(0, 140, 8, 3, 1000, 200, r),     seed(2, 140, 4, 3, 1000, 200, r),  seed(0, 400, 200, 2, 8000, 0, r),
      seed(4, 140, 30, 3, 3000, 300, r),    seed(0, 25, 1, 2, 2400, 0, r),     seed(8, 60, 2, 1, 1600, 0, r),
      seed(5, 75, 100, 3, 4000, 160, r),    seed(2, 170, 0, 0, 500, 0, r),     seed(6, 300, 9, 3, 800, 50, r),
  };
  for (auto &s : base) LLVMFuzzerTestOneInput(s.data(), s.size());
  LLVMFuzzerTestOneInput(nullptr, 0);
  for (int i = 0; i < rounds; ++i) {
    Bytes b = base[r.below(uint32_t(base.size()))];
    mutate(b, r);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  printf("%d inputs run\n", rounds + int(base.size()) + 1);
  return 0;
}
