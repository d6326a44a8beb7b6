// Runs a fuzz target without libFuzzer, taking libFuzzer's spelling: every file of the
// corpus folders (or files) named on the command line once, then deterministic mutations
// of them until -runs=N inputs or -max_total_time=S seconds. A fault shows as a sanitizer
// report or a crash; otherwise the result is 0 and a line with the figures.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
  size_t below(size_t n) { return n ? next() % n : 0; }
};

Bytes slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Mutations that reach format parsers: byte flips, boundary values over 16- and 32-bit
// fields, cuts, duplicated and dropped slices, and splices of another seed.
void mutate(Bytes &b, Rng &r, const std::vector<Bytes> &seeds) {
  static const uint32_t magic[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 16, 18, 0x55, 0x161};
  int edits = 1 + int(r.below(4));
  for (int e = 0; e < edits; ++e) {
    if (b.empty()) b.push_back(0);
    size_t at = r.below(b.size());
    switch (r.below(8)) {
      case 0:
        b[at] ^= uint8_t(1u << r.below(8));
        break;
      case 1:
        b[at] = uint8_t(r.next());
        break;
      case 2:
      case 3: {
        uint32_t v = magic[r.below(sizeof magic / sizeof magic[0])];
        int width = r.below(2) ? 4 : 2;
        for (int i = 0; i < width && at + size_t(i) < b.size(); ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
        break;
      }
      case 4:
        b.resize(std::max<size_t>(6, r.below(b.size() + 1)));
        break;
      case 5: {
        size_t len = std::min(b.size() - at, 1 + r.below(64));
        Bytes slice(b.begin() + long(at), b.begin() + long(at + len));
        b.insert(b.begin() + long(r.below(b.size() + 1)), slice.begin(), slice.end());
        break;
      }
      case 6:
        b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + r.below(32))));
        break;
      default: {
        const Bytes &other = seeds[r.below(seeds.size())];
        if (other.empty()) break;
        size_t from = r.below(other.size()), len = std::min(other.size() - from, 1 + r.below(256));
        b.insert(b.begin() + long(at), other.begin() + long(from), other.begin() + long(from + len));
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  long runs = 1000;
  double seconds = 0;  // no limit
  std::string artifact;  // -artifact_prefix=: each input is kept there until it has run
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-runs=", 0) == 0) {
      runs = std::strtol(a.c_str() + 6, nullptr, 10);
    } else if (a.rfind("-max_total_time=", 0) == 0) {
      seconds = std::strtod(a.c_str() + 16, nullptr);
    } else if (a.rfind("-artifact_prefix=", 0) == 0) {
      artifact = a.substr(17) + "crash-last-input";
    } else if (a[0] == '-') {
      continue;  // other libFuzzer flags mean nothing here
    } else if (std::filesystem::is_directory(a)) {
      std::vector<std::filesystem::path> files;
      for (const auto &e : std::filesystem::directory_iterator(a))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());  // the same order, so the same inputs, every run
      for (const auto &f : files) seeds.push_back(slurp(f));
    } else {
      seeds.push_back(slurp(a));
    }
  }
  if (seeds.empty()) seeds.push_back(Bytes(6));
  for (const auto &s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  Rng r;
  auto start = std::chrono::steady_clock::now();
  long done = 0;
  for (; done < runs; ++done) {
    if (seconds > 0 && (done & 15) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
      break;
    Bytes b = seeds[r.below(seeds.size())];
    mutate(b, r, seeds);
    // A crash leaves the input that caused it behind.
    if (!artifact.empty())
      std::ofstream(artifact, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), long(b.size()));
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  if (!artifact.empty()) std::filesystem::remove(artifact);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%ld inputs after %zu seeds in %.0f s, no fault\n", done, seeds.size(), took);
  return 0;
}
