// Runs a libFuzzer target without libFuzzer: the seeds, then a fixed number of
// deterministic mutations of them (or the files named on the command line).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Feeds inputs to the linked fuzz target within one process, so a fault shows as a crash; the
// target's return value is ignored. Files on the command line are run alone, which replays chosen
// inputs. Otherwise the seeds from FuzzSeeds run unchanged, followed by Mutate's variants of
// randomly picked ones. Rng starts from a constant, so equal seeds give an equal sequence, and
// only the time budget may cut it short.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::string> FuzzSeeds();

namespace {

struct Rng {
  // Must not be zero: shifts and xors would keep it at zero for ever.
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // An empty range gives 0 instead of a division by zero, so callers check for emptiness before
  // indexing.
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
};

void RunOne(const std::string& in) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

std::string Mutate(Rng& r, std::string v, const std::vector<std::string>& seeds) {
  static const uint8_t kInteresting[] = {0, 1, 0x7F, 0x80, 0xFF, '\\', '"', '[', ']', '=', '\n', '\r'};
  int steps = 1 + static_cast<int>(r.Below(4));
  for (int k = 0; k < steps; ++k) {
    // May equal v.size(), which insert and replace take as the end; erase and substr are guarded.
    size_t pos = r.Below(v.size() + 1);
    switch (r.Below(7)) {
      case 0:
        if (!v.empty()) v[r.Below(v.size())] ^= static_cast<char>(1u << r.Below(8));
        break;
      case 1:
        if (!v.empty()) v[r.Below(v.size())] = static_cast<char>(kInteresting[r.Below(sizeof kInteresting)]);
        break;
      case 2:
        v.insert(pos, 1 + r.Below(8), static_cast<char>(r.Next()));
        break;
      case 3:
        if (pos < v.size()) v.erase(pos, 1 + r.Below(std::min<size_t>(64, v.size() - pos)));
        break;
      case 4:
        v.resize(r.Below(v.size() + 1));
        break;
      case 5: {
        if (pos < v.size()) {
          std::string chunk = v.substr(pos, 1 + r.Below(32));
          v.insert(r.Below(v.size() + 1), chunk);
        }
        break;
      }
      default: {
        const std::string& other = seeds[r.Below(seeds.size())];
        if (!other.empty()) {
          size_t from = r.Below(other.size());
          v.replace(pos, r.Below(16), other.substr(from, 1 + r.Below(64)));
        }
        break;
      }
    }
    // Four-byte fields matter most in binary formats: overwrite one now and then.
    if (v.size() >= 4 && r.Below(4) == 0) {
      // The last start is size - 4: for four bytes Below(1) gives 0. The value goes in low byte
      // first.
      size_t at = r.Below(v.size() - 3);
      uint32_t x = static_cast<uint32_t>(r.Next());
      for (int i = 0; i < 4; ++i) v[at + i] = static_cast<char>(x >> (8 * i));
    }
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = 4000;
  double budgetSeconds = 2.0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-runs=", 0) == 0)
      iterations = std::strtol(a.c_str() + 6, nullptr, 10);
    else if (a.rfind("-max_total_time=", 0) == 0)
      budgetSeconds = std::strtod(a.c_str() + 16, nullptr);
    else
      files.push_back(a);
  }
  if (!files.empty()) {
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      RunOne(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return 0;
  }
  // At least one seed is needed, since the loop below indexes into the list.
  std::vector<std::string> seeds = FuzzSeeds();
  for (const auto& s : seeds) RunOne(s);
  Rng rng;
  auto start = std::chrono::steady_clock::now();
  long done = 0;
  for (; done < iterations; ++done) {
    RunOne(Mutate(rng, seeds[rng.Below(seeds.size())], seeds));
    // The clock is read once in 64 inputs, so the budget can be overrun by that many.
    if ((done & 63) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > budgetSeconds)
      break;
  }
  std::printf("%ld inputs after %zu seeds, no fault\n", done, seeds.size());
  return 0;
}
