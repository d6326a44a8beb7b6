// Unusual and hostile sources and file names, through the built program.
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "sonvert_run.h"

namespace {

// Drives the built converter with file names that are not valid UTF-8 and checks that name and
// audio both survive. Each test starts with trace level 1 stored in its own directory. The
// expected audio is the data chunk of a generated mu-law prompt.
class Hostile : public SonvertDir {
 protected:
  void SetUp() override {
    SonvertDir::SetUp();
    SetStoredLevel(1);
  }
  void Write(const fs::path &p, const std::vector<uint8_t> &b) const {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<long>(b.size()));
  }
  std::vector<uint8_t> Bytes(const fs::path &p) const {
    std::string s = Slurp(p);
    return {s.begin(), s.end()};
  }
};

// The converter's 16-bit names carry any Linux name, there and back.
TEST_F(Hostile, NamesThatAreNotUtf8) {
  // A lone 0xE9 and a 0xFF cannot occur in valid UTF-8. The character after each hex escape must
  // not be a hex digit, or it would join the escape.
  const std::string src = "caf\xE9.ulaw", dst = "r\xE9sum\xE9\xFF.wav";
  WriteMulawPrompt(dir / "prompt.wav", 0.25);
  std::vector<uint8_t> data = ReadWav(dir / "prompt.wav").data;
  std::string audio(data.begin(), data.end());
  std::ofstream(dir / src, std::ios::binary) << audio;
  RunResult r = Sonvert({src, dst});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Source: " + src + "\n"), std::string::npos) << "the name as the file system spells it";
  WavFile out = ReadWav(dir / dst);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(std::string(out.data.begin(), out.data.end()), audio);
  RunResult missing = Sonvert({"gone\xE9.ulaw", "x.wav"});
  EXPECT_NE(missing.out.find("sonvert: unable to open file: gone\xE9.ulaw\n"), std::string::npos) << missing.out;
}

}  // namespace
