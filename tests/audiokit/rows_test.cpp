// Every format the converter writes, in every table row, reads back through the converter.
#include <cmath>

#include "sonvert_run.h"
#include "table_keywords.h"
#include "wavfmtex.h"

namespace {

class Rows : public SonvertDir {
 protected:
  void SetUp() override {
    SonvertDir::SetUp();
    SetStoredLevel(1);
  }
};

std::vector<std::string> EveryFormat() {
  std::vector<std::string> list = {"-ulaw",  "-alaw", "-vox", "-gsm",           "-g729a",
                                   "-g7231", "-g726", "-pcm", "-pcm:22050,8,2", "-pcm:48000,16,2"};
  const std::vector<std::string> rows = TableKeywords();
  list.insert(list.end(), rows.begin(), rows.end());
  return list;
}

// The description line the codec manager printed after "Source: " or "Destination: " and
// the file's name.
std::string DescriptionAfter(const std::string& out, const std::string& label) {
  size_t at = out.find(label);
  if (at == std::string::npos) return "<none>";
  at = out.find('\n', at) + 1;
  return out.substr(at, out.find('\n', at) - at);
}

// From a mono telephone prompt, as the utility's prompts are, and from an empty one. A WMA
// row that no encoder can write is refused with a message that names the format, and, at
// level 3, the library's reason; it leaves no file. A written file reads back in the format
// that was written: the same description on both sides.
TEST_F(Rows, EveryWrittenFileReadsBack) {
  WriteMulawPrompt(dir / "prompt.wav", 0.3);
  WriteFile(dir / "empty.wav", Wav(FormatChunk(7, 1, 8000, 1, 8), {}));
  for (const std::string source : {"prompt.wav", "empty.wav"}) {
    SCOPED_TRACE(source);
    const bool empty = source == "empty.wav";
    int written = 0;
    for (const std::string& format : EveryFormat()) {
      SCOPED_TRACE(format);
      fs::remove(dir / "out.wav");
      fs::remove(dir / "back.wav");
      RunResult w = Sonvert({source, "out.wav", format});
      if (w.status != 0) {
        EXPECT_EQ(format.rfind("-wma:", 0), 0u) << w.out;
        EXPECT_NE(w.out.find("sonvert: unable to write format: Windows Media Audio V"), std::string::npos) << w.out;
        EXPECT_EQ(w.out.find("unable to open file"), std::string::npos) << w.out;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        RunResult why = Sonvert({source, "out.wav", format, "-trace:3"});
        EXPECT_NE(why.out.find(" : *** TracePosition\nsonvert: reason: "), std::string::npos) << why.out;
        SetStoredLevel(1);
        continue;
      }
      ++written;
      RunResult r = Sonvert({"out.wav", "back.wav", "-pcm"});
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(DescriptionAfter(r.out, "Source: out.wav"), DescriptionAfter(w.out, "Destination: out.wav"));
      const size_t back = ReadWav(dir / "back.wav").data.size();
      if (empty) {
        EXPECT_EQ(back, 0u) << "nothing in, nothing out";
      } else {
        EXPECT_GT(back, 1000u);
      }
    }
    EXPECT_GE(written, 10 + kMp3Combos + 70);
  }
}

// The telephone-rate WMA rows are written at the record's packet size and the record's
// rate, and ffmpeg's decoder hears the prompt's tone in them.
TEST_F(Rows, TelephoneRateWmaIsWrittenAndDecodedByFfmpeg) {
  if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<uint8_t> pcm;
  for (int i = 0; i < 8000; ++i) {
    auto v = static_cast<int16_t>(std::lrint(12000 * std::sin(2 * M_PI * 1000.0 * i / 8000)));
    Put16(pcm, static_cast<uint16_t>(v));
  }
  WriteFile(dir / "tone.wav", Wav(FormatChunk(1, 1, 8000, 2, 16), pcm));
  for (const char* format : {"-wma", "-wma:8,8000,1,1", "-wma:10,11025,1,2", "-wma:8,11025,1,1", "-wma:12,16000,1,2",
                             "-wma:10,16000,1,1", "-wma:16,22050,1,1", "-wma:20,16000,2,2"}) {
    SCOPED_TRACE(format);
    fs::remove(dir / "out.wav");
    RunResult w = Sonvert({"tone.wav", "out.wav", format});
    ASSERT_EQ(w.status, 0) << w.out;
    WavFile f = ReadWav(dir / "out.wav");
    WAVEFORMATEX rec;
    std::memcpy(&rec, f.fmt.data(), sizeof rec);
    ASSERT_GT(rec.nBlockAlign, 0);
    EXPECT_EQ(f.data.size() % rec.nBlockAlign, 0u) << "whole packets of the record's size";
    // The data rate is the record's: packets of nBlockAlign bytes, one per frame.
    double seconds = static_cast<double>(f.data.size() / rec.nBlockAlign) *
                     (rec.nSamplesPerSec >= 22050 ? 1024.0 : 512.0) / rec.nSamplesPerSec;
    EXPECT_NEAR(static_cast<double>(f.data.size()) / seconds, rec.nAvgBytesPerSec, rec.nAvgBytesPerSec * 0.02);

    fs::remove(dir / "heard.raw");
    RunResult d = RunProgram(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", "out.wav", "-ar", "8000", "-ac", "1", "-f", "s16le", "heard.raw"},
        dir, {}, true);
    ASSERT_EQ(d.status, 0) << d.out;
    EXPECT_EQ(d.out, "") << "ffmpeg decodes without complaint";
    std::string heard = ReadFile(dir / "heard.raw");
    ASSERT_GT(heard.size(), 8000u);
    // Over the middle half: the tone's level is kept and it sits at 1 kHz (4 zero
    // crossings per 8 samples at 8 kHz).
    const auto* s = reinterpret_cast<const int16_t*>(heard.data());
    size_t n = heard.size() / 2, from = n / 4, to = 3 * n / 4, crossings = 0;
    double energy = 0;
    for (size_t i = from; i < to; ++i) {
      energy += double(s[i]) * s[i];
      if ((s[i] < 0) != (s[i + 1] < 0)) ++crossings;
    }
    EXPECT_NEAR(std::sqrt(energy / double(to - from)), 12000 / std::sqrt(2.0), 2500.0);
    EXPECT_NEAR(double(crossings) / double(to - from), 0.25, 0.02);
  }
}

}  // namespace
