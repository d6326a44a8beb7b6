// Runs the WAV fuzz target without libFuzzer: well-formed seeds of each encoding,
// then a fixed series of deterministic mutations of them. A fault shows up as a
// sanitizer report or a crash; the program's own result is always 0.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Implemented by the fuzz target. C linkage must match its definition, as libFuzzer looks for the
// same symbol.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian, as RIFF requires: 0x1234 becomes 34 12. Bits above the low 16 are dropped.
void add16(Bytes &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void add32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// The size field counts the body without padding. An odd body is followed by a zero byte, so the
// next chunk starts at an even offset: 5 bytes are stored as size 5 and take up 6.
void chunk(Bytes &b, const char *id, const Bytes &body) {
  b.insert(b.end(), id, id + 4);
  add32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}
Bytes wav(uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg, uint16_t align, uint16_t bits, Bytes extra,
          size_t dataBytes, bool withList = false) {
  Bytes fmt;
  add16(fmt, tag);
  add16(fmt, ch);
  add32(fmt, rate);
  add32(fmt, avg);
  add16(fmt, align);
  add16(fmt, bits);
  // The cbSize field is written even for plain PCM, so the fmt body is at least 18 bytes long.
  add16(fmt, uint16_t(extra.size()));
  fmt.insert(fmt.end(), extra.begin(), extra.end());
  Bytes c;
  // The 5-byte body tests the padding rule and moves the fmt chunk from offset 12 to 26.
  if (withList) chunk(c, "LIST", Bytes{'I', 'N', 'F', 'O', 'a'});
  chunk(c, "fmt ", fmt);
  if (tag != 1) {
    Bytes fact;
    add32(fact, uint32_t(dataBytes));
    chunk(c, "fact", fact);
  }
  Bytes data(dataBytes);
  // A fixed start value gives the same bytes on each run. Bits 16 to 23 are used because the low
  // bits of such a generator repeat after short periods.
  uint32_t x = 12345;
  for (auto &v : data) {
    x = x * 1103515245 + 12345;
    v = uint8_t(x >> 16);
  }
  if (tag == 0x55 && dataBytes >= 4) {  // start on an MPEG frame header
    data[0] = 0xFF;
    data[1] = 0xF3;
    data[2] = 0x48;
    data[3] = 0xC4;
  }
  chunk(c, "data", data);
  Bytes out = {'R', 'I', 'F', 'F'};
  // The RIFF size covers the four bytes of "WAVE" and all chunks, but not its own 8-byte header.
  add32(out, uint32_t(c.size() + 4));
  out.insert(out.end(), {'W', 'A', 'V', 'E'});
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

std::vector<Bytes> seeds() {
  // The extension of the last seed: 2 bytes of valid bits, a 4-byte channel mask and the 16-byte
  // GUID, 22 in all.
  Bytes ext;
  add16(ext, 16);
  add32(ext, 4);
  Bytes guid = {0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  ext.insert(ext.end(), guid.begin(), guid.end());
  return {
      wav(1, 1, 8000, 16000, 2, 16, {}, 800),
      wav(1, 2, 22050, 44100, 2, 8, {}, 401, true),
      wav(7, 1, 8000, 8000, 1, 8, {}, 512),
      wav(6, 1, 8000, 8000, 1, 8, {}, 300, true),
      wav(0x17, 1, 8000, 4000, 1, 4, {}, 256),
      wav(0x31, 1, 8000, 1625, 65, 0, {0x40, 0x01}, 65 * 4),
      wav(0x64, 1, 8000, 4000, 1, 4, {}, 200),
      wav(0x133, 1, 8000, 1000, 10, 0, {0, 0, 0, 0}, 100),
      wav(0x42, 1, 8000, 800, 24, 0, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 96),
      wav(0x55, 1, 16000, 4000, 1, 0, {1, 0, 2, 0, 0, 0, 144, 0, 1, 0, 0x71, 5}, 600),
      wav(0x161, 1, 8000, 1000, 64, 16, {0, 2, 0, 0, 0, 0, 0x40, 0, 0, 0}, 256),
      wav(0xFFFE, 1, 8000, 16000, 2, 16, ext, 200),
  };
}

// An xorshift generator: the state must not be zero, or it would stay zero. With a fixed seed,
// input number n is the same on each run, so a crash can be repeated.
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

// Applies one to four edits in place and stops early once the input is empty, because the edits
// need a byte to index.
void mutate(Bytes &b, Rng &r) {
  static const uint32_t magic[] = {0, 1, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFF0, 16, 17, 18};
  int edits = 1 + int(r.below(4));
  for (int e = 0; e < edits && !b.empty(); ++e) {
    switch (r.below(6)) {
      case 0:  // flip a byte
        // XOR with 1 to 255, never 0, so the byte is sure to change.
        b[r.below(uint32_t(b.size()))] ^= uint8_t(1 + r.below(255));
        break;
      case 1:  // truncate
        b.resize(r.below(uint32_t(b.size()) + 1));
        break;
      case 2: {  // a boundary value over a 32-bit field, often a size
        size_t at = r.below(uint32_t(b.size()));
        // The 10 is the number of entries in magic and has to follow it.
        uint32_t v = magic[r.below(10)];
        for (int i = 0; i < 4 && at + size_t(i) < b.size(); ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
        break;
      }
      case 3: {  // a boundary value over a 16-bit header field
        // Offsets 20 to 36 are the 16-bit slots of a fmt body that follows the RIFF header
        // directly (12 + 8 = 20), up to cbSize at 36. In seeds with a LIST chunk they fall
        // elsewhere.
        size_t at = 20 + 2 * r.below(9);
        if (at + 1 < b.size()) {
          uint32_t v = magic[r.below(10)];
          b[at] = uint8_t(v);
          b[at + 1] = uint8_t(v >> 8);
        }
        break;
      }
      case 4: {  // duplicate a slice
        size_t from = r.below(uint32_t(b.size())), len = r.below(64);
        if (from + len <= b.size()) b.insert(b.begin() + long(r.below(uint32_t(b.size()))), b.begin() + long(from), b.begin() + long(from + len));
        break;
      }
      default:  // drop a slice
      {
        // A slice that would run past the end is left alone, so an edit may change nothing.
        size_t from = r.below(uint32_t(b.size())), len = r.below(32);
        if (from + len <= b.size()) b.erase(b.begin() + long(from), b.begin() + long(from + len));
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  // A count of rounds, or libFuzzer's -runs= and -max_total_time= (bench/fuzz/run.sh).
  long rounds = 2500;
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (!strncmp(argv[i], "-runs=", 6))
      rounds = strtol(argv[i] + 6, nullptr, 10);
    else if (!strncmp(argv[i], "-max_total_time=", 16))
      seconds = strtod(argv[i] + 16, nullptr);
    else if (argv[i][0] != '-')
      rounds = atol(argv[i]);
  }
  auto base = seeds();
  // The seeds run unchanged first, then an empty input with a null pointer.
  for (auto &s : base) LLVMFuzzerTestOneInput(s.data(), s.size());
  LLVMFuzzerTestOneInput(nullptr, 0);
  Rng r;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < rounds; ++i) {
    // The clock is read only every 64 rounds. The time limit can end the run early but never
    // extends it past rounds.
    if (seconds > 0 && (i & 63) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) {
      // Records the rounds actually done, for the total printed at the end.
      rounds = i;
      break;
    }
    // Works on a copy, so mutations do not pile up in the seeds.
    Bytes b = base[r.below(uint32_t(base.size()))];
    mutate(b, r);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  // Rounds, seeds and the one empty input: 2500 + 12 + 1 = 2513 by default.
  printf("%ld inputs run\n", rounds + long(base.size()) + 1);
  return 0;
}
