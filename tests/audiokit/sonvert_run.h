// Runs the built converter in a private directory, with prompts made for it.
#pragma once
#include <fcntl.h>
#include <grp.h>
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
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "users.h"
#include "wav_builder.h"

namespace fs = std::filesystem;
using namespace testsupport;

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs a program with arguments (no shell) in dir, with extra NAME=value entries in its
// environment, as user `as` when given (exit 126 when it cannot become that user); collects
// standard output, and standard error too when asked.
inline RunResult RunProgram(const std::vector<std::string>& args, const fs::path& dir,
                            const std::vector<std::string>& env = {}, bool withStderr = false,
                            std::optional<UserIds> as = std::nullopt) {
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
    if (as && (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0)) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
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
  testsupport::TempDir temp_;
  const fs::path dir = temp_.path();
  fs::path TraceIni() const { return dir / "trace.ini"; }
  void SetStoredLevel(int level) const { std::ofstream(TraceIni()) << "[TRACE]\nLevel=" << level << "\n"; }
  RunResult Sonvert(std::vector<std::string> args) const {
    args.insert(args.begin(), SONVERT_PATH);
    return RunProgram(args, dir, {"BASEKIT_TRACE_INI=" + TraceIni().string(), "XDG_CONFIG_HOME=" + dir.string()});
  }
};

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
inline void WriteMulawPrompt(const fs::path& p, double seconds) {
  std::vector<uint8_t> data;
  for (int16_t v : PromptSamples(8000, seconds)) data.push_back(MulawEncode(v));
  WriteFile(p, Wav(FormatChunk(7, 1, 8000, 1, 8), data));
}

inline void WritePcmWav(const fs::path& p, int rate, int channels, double seconds) {
  std::vector<int16_t> samples;
  for (int16_t v : PromptSamples(rate, seconds)) samples.insert(samples.end(), static_cast<size_t>(channels), v);
  WriteFile(p, PcmWav(samples, static_cast<uint32_t>(rate), static_cast<uint16_t>(channels)));
}
