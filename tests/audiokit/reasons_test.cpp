// Why a conversion failed: at trace level 3 the reason follows the position line of the
// step that failed, on a line of its own; level 1 shows none of it.
#include "sonvert_run.h"

namespace {

const char kPosition[] = " : *** TracePosition\n";
const char kReason[] = "sonvert: reason: ";

// A layer-3 file as another tool writes it: its record says nBlockSize 1152 (the samples of
// an MPEG-1 frame) where the 16 kbit/s frames at 8000 samples/s make blocks of 144 bytes.
void WriteForeignMp3(const fs::path& p) {
  std::vector<uint8_t> fmt;
  for (uint16_t v : std::initializer_list<uint16_t>{0x55, 1}) Put16(fmt, v);
  Put32(fmt, 8000);
  Put32(fmt, 2000);
  for (uint16_t v : std::initializer_list<uint16_t>{576, 0, 12, 1}) Put16(fmt, v);
  Put32(fmt, 2);
  for (uint16_t v : std::initializer_list<uint16_t>{1152, 1, 1393}) Put16(fmt, v);
  std::vector<uint8_t> data;
  for (int frame = 0; frame < 4; ++frame) {
    data.insert(data.end(), {0xFF, 0xE3, 0x28, 0xC4});
    data.resize(data.size() + 140, 0);
  }
  WriteFile(p.string(), Wav(fmt, data));
}

struct ReasonCase {
  const char* name;
  std::vector<std::string> args;
  const char* reason;  // the whole reason line after "sonvert: reason: "
};

class Reasons : public SonvertDir, public ::testing::WithParamInterface<ReasonCase> {
 protected:
  void SetUp() override {
    SonvertDir::SetUp();
    WriteMulawPrompt(dir / "a.wav", 0.25);
    WriteForeignMp3(dir / "foreign.wav");
    const char noFmt[] = "RIFF\x0c\x00\x00\x00WAVEdata\x00\x00\x00\x00";
    std::ofstream(dir / "nofmt.wav", std::ios::binary).write(noFmt, sizeof noFmt - 1);
  }
};

TEST_P(Reasons, FollowTheFailingStepAtLevelThreeOnly) {
  const auto& c = GetParam();
  std::vector<std::string> args = c.args;
  args.push_back("-trace:3");
  RunResult r = Sonvert(args);
  EXPECT_EQ(r.status, 1);
  const std::string line = std::string(kReason) + c.reason + "\n";
  const size_t at = r.out.find(line);
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_GE(at, sizeof kPosition - 1);
  EXPECT_EQ(r.out.compare(at - (sizeof kPosition - 1), sizeof kPosition - 1, kPosition), 0)
      << "the reason follows a position line:\n"
      << r.out;

  args.back() = "-trace:1";
  RunResult quiet = Sonvert(args);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out.find(kReason), std::string::npos) << quiet.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reasons,
    ::testing::Values(
        ReasonCase{"ForeignLayer3BlockSize",
                   {"foreign.wav", "b.wav", "-ulaw"},
                   "MPEG layer-3 record with nBlockSize 1152, not 144"},
        ReasonCase{"MissingSource", {"missing.wav", "b.wav"}, "cannot open missing.wav: No such file or directory"},
        ReasonCase{"SourceWithoutFormatChunk", {"nofmt.wav", "b.wav"}, "no fmt chunk"},
        ReasonCase{"UnknownTimeScaleEngine", {"a.wav", "b.wav", "-tsm:nosuch.dll"}, "no time-scale engine nosuch.dll"},
        ReasonCase{"SpeedOutOfRange", {"a.wav", "b.wav", "-speed:500"}, "speed 500 percent out of range 25..400"},
        ReasonCase{"DestinationFolderMissing",
                   {"a.wav", "none/b.wav"},
                   "cannot create a temporary file beside none/b.wav: No such file or directory"}),
    [](const ::testing::TestParamInfo<ReasonCase>& p) { return std::string(p.param.name); });

}  // namespace
