// Runs the built converter in a private directory and reads the WAV files it writes.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs a program with arguments (no shell) in dir, with extra NAME=value entries in its
// environment; collects standard output, and standard error too when asked.
inline RunResult RunProgram(const std::vector<std::string> &args, const fs::path &dir,
                            const std::vector<std::string> &env = {}, bool withStderr = false) {
  RunResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    if (withStderr) {
      dup2(fds[1], 2);
    } else {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
    }
    close(fds[0]);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A temporary directory that also holds the converter's trace settings.
class SonvertDir : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/sonvert-test-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path TraceIni() const { return dir / "trace.ini"; }
  void SetStoredLevel(int level) const {
    std::ofstream(TraceIni()) << "[TRACE]\nLevel=" << level << "\n";
  }
  std::string Slurp(const fs::path &p) const {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  RunResult Sonvert(std::vector<std::string> args) const {
    args.insert(args.begin(), SONVERT_PATH);
    return RunProgram(args, dir, {"BASEKIT_TRACE_INI=" + TraceIni().string(), "XDG_CONFIG_HOME=" + dir.string()});
  }
};

// ---- WAV files ----------------------------------------------------------------

struct WavFile {
  std::vector<uint8_t> fmt;  // the format chunk's body
  std::vector<uint8_t> data;
  bool ok = false;
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(fmt[at] | fmt[at + 1] << 8); }
  uint32_t U32(size_t at) const { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }
  uint16_t tag() const { return U16(0); }
  uint16_t channels() const { return U16(2); }
  uint32_t rate() const { return U32(4); }
};

inline WavFile ReadWav(const fs::path &p) {
  WavFile w;
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return w;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size = b[at + 4] | uint32_t{b[at + 5]} << 8 | uint32_t{b[at + 6]} << 16 | uint32_t{b[at + 7]} << 24;
    size_t body = at + 8, end = std::min(b.size(), body + size);
    if (std::memcmp(&b[at], "fmt ", 4) == 0) w.fmt.assign(b.begin() + static_cast<long>(body), b.begin() + static_cast<long>(end));
    if (std::memcmp(&b[at], "data", 4) == 0) w.data.assign(b.begin() + static_cast<long>(body), b.begin() + static_cast<long>(end));
    at = body + size + (size & 1);
  }
  w.ok = w.fmt.size() >= 16;
  return w;
}

inline void Put16(std::vector<uint8_t> &b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t> &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A WAV file with the given format chunk body and audio.
inline void WriteWav(const fs::path &p, const std::vector<uint8_t> &fmt, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  Put32(b, static_cast<uint32_t>(4 + 8 + fmt.size() + (fmt.size() & 1) + 8 + data.size() + (data.size() & 1)));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(b, static_cast<uint32_t>(fmt.size()));
  b.insert(b.end(), fmt.begin(), fmt.end());
  if (fmt.size() & 1) b.push_back(0);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<long>(b.size()));
}

inline std::vector<uint8_t> SimpleFmt(unsigned tag, unsigned channels, uint32_t rate, unsigned bits) {
  std::vector<uint8_t> f;
  unsigned align = channels * bits / 8;
  Put16(f, tag);
  Put16(f, channels);
  Put32(f, rate);
  Put32(f, rate * align);
  Put16(f, align);
  Put16(f, bits);
  return f;
}

// G.711 mu-law of a 16-bit sample.
inline uint8_t MulawEncode(int sample) {
  int sign = sample < 0 ? 0x80 : 0;
  int magnitude = std::min(sign ? -sample : sample, 32635) + 0x84;
  int exponent = 7;
  for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

// A speech-like prompt: a voiced tone with syllable envelopes, 16-bit samples.
inline std::vector<int16_t> PromptSamples(int rate, double seconds) {
  std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    double envelope = std::pow(std::sin(M_PI * std::fmod(t * 3.0, 1.0)), 2);
    double f0 = 140 + 30 * std::sin(2 * M_PI * 0.7 * t), v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    s[i] = static_cast<int16_t>(9000 * envelope * v);
  }
  return s;
}

// The kind of file the server plays: G.711 mu-law, 8000 samples/s, mono.
inline void WriteMulawPrompt(const fs::path &p, double seconds) {
  std::vector<uint8_t> data;
  for (int16_t v : PromptSamples(8000, seconds)) data.push_back(MulawEncode(v));
  WriteWav(p, SimpleFmt(7, 1, 8000, 8), data);
}

inline void WritePcmWav(const fs::path &p, int rate, int channels, double seconds) {
  std::vector<uint8_t> data;
  for (int16_t v : PromptSamples(rate, seconds))
    for (int c = 0; c < channels; ++c) Put16(data, static_cast<uint16_t>(v));
  WriteWav(p, SimpleFmt(1, static_cast<unsigned>(channels), static_cast<uint32_t>(rate), 16), data);
}
