/*
 * Feeds byte buffers to LLVMFuzzerTestOneInput and relies on the process dying when one of them
 * triggers a fault, so reaching the final printf is the success signal. main sorts the arguments
 * into options, corpus folders and single files, and single files end the program before any seed
 * or mutation is used. Otherwise the target's seeds and the corpus files form one pool, which is
 * run as it stands and then drawn from. Each further input is a copy of one pool entry changed by
 * Mutate, with one Rng driving both the choice and the edits.
 */
#include "fuzz_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// A xorshift generator with a fixed start, so its numbers repeat from run to run. The state must
// not be zero, since shifts and xors would keep it there for good.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives 0 to n - 1. For n of 0 it returns 0 without advancing the state.
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
};

Bytes Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Run(const Bytes& b) { LLVMFuzzerTestOneInput(b.data(), b.size()); }

// Mutations that reach parsers of binary and text formats: bit flips, random bytes and
// the target's tokens, boundary values over 16- and 32-bit fields, cuts, inserted,
// duplicated, dropped and silenced slices, and splices of another seed.
void Mutate(Bytes& b, Rng& r, const std::vector<Bytes>& seeds, const testsupport::FuzzTarget& t) {
  static const uint32_t kBoundary[] = {0,          1,          2,  0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF,
                                       0xFFFFFFFF, 0xFFFFFFF0, 16, 17,   18,   0x55, 0x161};
  const size_t edits = 1 + r.Below(4);
  for (size_t e = 0; e < edits; ++e) {
    // An earlier cut or erase may have emptied the buffer. One byte put back keeps span at 1 or
    // more, so `at` is a valid index in every case below.
    if (b.empty()) b.push_back(0);
    // A quarter of the edits land in the header, where one byte changes the whole run.
    const size_t span = t.headerBytes && r.Below(4) == 0 ? std::min(t.headerBytes, b.size()) : b.size();
    const size_t at = r.Below(span);
    switch (r.Below(10)) {
      case 0:
        b[at] ^= static_cast<uint8_t>(1u << r.Below(8));
        break;
      case 1:
        // With tokens present, about half of these edits take a token and the rest a random byte.
        b[at] = t.tokens.empty() || r.Below(2) ? static_cast<uint8_t>(r.Next()) : t.tokens[r.Below(t.tokens.size())];
        break;
      case 2:
      case 3: {
        const uint32_t v = kBoundary[r.Below(std::size(kBoundary))];
        const size_t width = r.Below(2) ? 4 : 2;
        // Low byte first, stopping at the end of the buffer: 0x161 with width 2 writes 61 01, and
        // 0x7FFFFFFF is cut to FF FF.
        for (size_t i = 0; i < width && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        break;
      }
      case 4:
        b.resize(r.Below(b.size() + 1));
        break;
      case 5: {
        const size_t len = std::min(b.size() - at, 1 + r.Below(512));
        const auto from = b.begin() + static_cast<std::ptrdiff_t>(at);
        // Copied out first, because inserting a vector's own range into itself is not allowed and
        // growth would invalidate the iterators.
        const Bytes slice(from, from + static_cast<std::ptrdiff_t>(len));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(r.Below(b.size() + 1)), slice.begin(), slice.end());
        break;
      }
      case 6:
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + r.Below(512))));
        break;
      case 7:
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), 1 + r.Below(8), static_cast<uint8_t>(r.Next()));
        break;
      case 8:  // silence: a run of zeros, a pause in sound or a hole in a header
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + r.Below(2000))), 0);
        break;
      default: {
        const Bytes& other = seeds[r.Below(seeds.size())];
        // Leaves only the switch: this edit changes nothing and the loop goes on.
        if (other.empty()) break;
        const size_t from = r.Below(other.size()), len = std::min(other.size() - from, 1 + r.Below(256));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                 other.begin() + static_cast<std::ptrdiff_t>(from + len));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 1000;
  double seconds = 0;    // no cap
  std::string artifact;  // each mutated input is kept there until it has run
  std::vector<std::filesystem::path> folders, files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // rfind with position 0 matches only at the start, so this is a prefix test. The offsets 6, 16
    // and 17 are the lengths of the prefixes.
    if (a.rfind("-runs=", 0) == 0)
      runs = std::strtol(a.c_str() + 6, nullptr, 10);
    else if (a.rfind("-max_total_time=", 0) == 0)
      seconds = std::strtod(a.c_str() + 16, nullptr);
    else if (a.rfind("-artifact_prefix=", 0) == 0)
      artifact = a.substr(17) + "crash-last-input";
    else if (a[0] == '-')
      continue;  // libFuzzer's other flags mean nothing here
    else if (std::filesystem::is_directory(a))
      folders.push_back(a);
    else if (std::filesystem::is_regular_file(a))
      files.push_back(a);
    else {
      // A mistyped path stops here before any input has run, instead of passing with a smaller
      // corpus.
      std::fprintf(stderr, "%s: no such corpus folder or input file\n", a.c_str());
      return 2;
    }
  }
  if (!files.empty()) {
    for (const auto& f : files) Run(Slurp(f));
    std::printf("%zu inputs run, no fault\n", files.size());
    return 0;
  }

  const testsupport::FuzzTarget target = FuzzTargetSetup();
  std::vector<Bytes> seeds = target.seeds;
  for (const auto& folder : folders) {
    std::vector<std::filesystem::path> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.is_regular_file()) names.push_back(e.path());
    std::sort(names.begin(), names.end());  // the same order, so the same inputs, every run
    for (const auto& n : names) seeds.push_back(Slurp(n));
  }
  Run({});
  for (const auto& s : seeds) Run(s);
  // Mutate and the draw below need at least one entry. Six zero bytes serve as the base, added
  // after the seed loop, so they are not run unmutated but do count in the printed total.
  if (seeds.empty()) seeds.emplace_back(6);

  Rng r;
  const auto start = std::chrono::steady_clock::now();
  long done = 0;
  for (; done < runs; ++done) {
    // The clock is read once in 16 inputs, so a run can pass the cap by the inputs left in that
    // group.
    if (seconds > 0 && (done & 15) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
      break;
    Bytes b = seeds[r.Below(seeds.size())];
    Mutate(b, r, seeds, target);
    // The temporary stream is closed at the end of this statement, so the bytes are handed over
    // before Run starts and the file outlives a crash. Each write replaces the previous input.
    if (!artifact.empty())
      std::ofstream(artifact, std::ios::binary)
          .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    Run(b);
  }
  // Reached only when every input has returned, so a file left behind marks a run that died.
  if (!artifact.empty()) std::filesystem::remove(artifact);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld inputs after %zu seeds in %.1f s, no fault\n", done, seeds.size(), took);
  return 0;
}
