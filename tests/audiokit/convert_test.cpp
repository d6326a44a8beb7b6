// Whole conversions through the built program and the audio library.
#include "sonvert_run.h"

namespace {

constexpr double kPromptSeconds = 1.0;
// Must stay equal to kPromptSeconds times the 8000 samples a second of the prompt. As mu-law takes
// one byte a sample, it is also the size of the prompt's audio data in bytes.
constexpr size_t kPromptSamples = 8000;

class Convert : public SonvertDir {
 protected:
  void SetUp() override {
    // Runs before the two steps below, which work in the base fixture's folder and settings.
    SonvertDir::SetUp();
    WriteMulawPrompt(dir / "prompt.wav", kPromptSeconds);
    // Level 1 keeps the format dumps of level 3 out of the output that the tests compare.
    SetStoredLevel(1);
  }
};

// The utility's speed list, 100 (no change) included.
TEST_F(Convert, MulawPromptAtEverySpeedKeepsItsFormatAndScalesItsLength) {
  for (int speed = 60; speed <= 140; speed += 5) {
    SCOPED_TRACE(speed);
    // Without this, a run that wrote nothing could pass on the file of the speed before.
    fs::remove(dir / "out.wav");
    RunResult r = Sonvert({"prompt.wav", "out.wav", "-speed:" + std::to_string(speed), "-tsm:ritmo.dll"});
    ASSERT_EQ(r.status, 0) << r.out;
    WavFile out = ReadWav(dir / "out.wav");
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.tag(), 7);
    EXPECT_EQ(out.rate(), 8000u);
    EXPECT_EQ(out.channels(), 1);
    // Higher speed means shorter audio: 60 gives 8000 * 100 / 60, about 13333 samples, and 140
    // gives about 5714. The data size can be compared directly because a mu-law sample is one
    // byte, and the margin of 2 leaves room for rounding.
    double expected = static_cast<double>(kPromptSamples) * 100.0 / speed;
    EXPECT_NEAR(static_cast<double>(out.data.size()), expected, 2.0);
  }
}

TEST_F(Convert, WhatTheUserSees) {
  RunResult r = Sonvert({"prompt.wav", "out.wav", "-speed:120", "-tsm:ritmo.dll"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Matches only at position 0, so nothing, not even a trace line, may come before the blank line
  // and the source's name.
  EXPECT_EQ(r.out.rfind("\nSource: prompt.wav\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n\nDestination: out.wav\n"), std::string::npos) << r.out;
  // Progress starts with a carriage return, which lets each update overwrite the last one on a
  // terminal. Only the final 100 percent line ends in a newline.
  EXPECT_NE(r.out.find("\n\n\rsonvert: "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\rsonvert: 100 percent complete\n")) << r.out;
  EXPECT_EQ(r.out.find("struct tWAVEFORMATEX"), std::string::npos) << "dumps only from level 3";
}

TEST_F(Convert, SpeedOptionSpellings) {
  struct Case {
    std::vector<std::string> args;
    // Expected length in samples: speed 50 doubles the 8000 to 16000, 80 gives 10000 and 200 gives
    // 4000. The option -speedy:5 must not be read as a speed, so its row keeps 8000.
    size_t samples;
  } cases[] = {
      {{"prompt.wav", "out.wav", "/SPEED:50"}, 2 * kPromptSamples},
      {{"prompt.wav", "out.wav", "-speedy:5"}, kPromptSamples},
      // Taken as the destination's format option, naming none, and still the speed.
      {{"prompt.wav", "out.wav", "-speed:80", "-tsm:ritmo.dll"}, kPromptSamples * 100 / 80},
      {{"-speed:200", "prompt.wav", "out.wav"}, kPromptSamples / 2},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "out.wav");
    RunResult r = Sonvert(c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    WavFile out = ReadWav(dir / "out.wav");
    EXPECT_EQ(out.tag(), 7);
    EXPECT_NEAR(static_cast<double>(out.data.size()), static_cast<double>(c.samples), 2.0) << c.args[2];
  }
}

TEST_F(Convert, SpeedHundredCopiesTheAudioUnchanged) {
  // Two ways to ask for no change: a speed of 100, and a time-scale library named without a speed.
  // The data must match byte for byte, which is stricter than the length checks of the other speed
  // tests.
  for (const char* speed : {"-speed:100", "-tsm:ritmo.dll"}) {
    fs::remove(dir / "out.wav");
    ASSERT_EQ(Sonvert({"prompt.wav", "out.wav", speed}).status, 0);
    EXPECT_EQ(ReadWav(dir / "out.wav").data, ReadWav(dir / "prompt.wav").data) << speed;
  }
}

TEST_F(Convert, RawVoxSourceGivesAVoxWav) {
  // Makes the raw source for the second run; the extension alone selects the headerless format.
  ASSERT_EQ(Sonvert({"prompt.wav", "a.vox"}).status, 0);
  EXPECT_EQ(fs::file_size(dir / "a.vox"), kPromptSamples / 2) << "headerless, 4 bits a sample";
  // No format is given on either side: the source's comes from its extension, and the destination
  // takes over the source's.
  RunResult r = Sonvert({"a.vox", "b.WAV"});
  ASSERT_EQ(r.status, 0) << r.out;
  WavFile b = ReadWav(dir / "b.WAV");
  ASSERT_TRUE(b.ok) << "the .WAV extension is a WAV file whatever its case";
  EXPECT_EQ(b.tag(), 0x17);
  EXPECT_EQ(b.rate(), 8000u);
  // The same 4000 bytes as the raw file, now behind a WAV header.
  EXPECT_EQ(b.data.size(), kPromptSamples / 2);
}

// To each keyword's format as a WAV file and back to 16-bit PCM.
struct KeywordCase {
  // Written without the leading dash, because the text also serves to build the test's name.
  const char* keyword;
  uint16_t tag;
  uint32_t rate;
  uint16_t channels;
};

class ConvertKeyword : public Convert, public ::testing::WithParamInterface<KeywordCase> {};

TEST_P(ConvertKeyword, ThereAndBack) {
  const auto& c = GetParam();
  RunResult there = Sonvert({"prompt.wav", "x.wav", std::string("-") + c.keyword});
  ASSERT_EQ(there.status, 0) << there.out;
  WavFile x = ReadWav(dir / "x.wav");
  ASSERT_TRUE(x.ok);
  EXPECT_EQ(x.tag(), c.tag);
  EXPECT_EQ(x.rate(), c.rate);
  EXPECT_EQ(x.channels(), c.channels);
  EXPECT_FALSE(x.data.empty());
  // The way back asks for plain -pcm, which must give 8000 samples a second whatever the rate in
  // between, so the length can be held against the prompt.
  RunResult back = Sonvert({"x.wav", "back.wav", "-pcm"});
  ASSERT_EQ(back.status, 0) << back.out;
  WavFile b = ReadWav(dir / "back.wav");
  EXPECT_EQ(b.tag(), 1);
  EXPECT_EQ(b.rate(), 8000u);
  // Codecs with frames add their delay and pad the last frame (layer 3 at 8000 samples/s:
  // about 0.15 s); a lost or doubled second would show.
  EXPECT_NEAR(static_cast<double>(b.data.size()) / 2, static_cast<double>(kPromptSamples), 1600.0);
}

// The lambda replaces whatever is not a letter or digit, since GoogleTest accepts only those and
// the underscore in a name: pcm:22050,8,2 becomes pcm_22050_8_2. Keywords that differ only in
// punctuation would end up with the same name, which GoogleTest rejects.
INSTANTIATE_TEST_SUITE_P(Keywords, ConvertKeyword,
                         ::testing::Values(KeywordCase{"ulaw", 7, 8000, 1}, KeywordCase{"alaw", 6, 8000, 1},
                                           KeywordCase{"vox", 0x17, 8000, 1}, KeywordCase{"gsm", 0x31, 8000, 1},
                                           KeywordCase{"g729a", 0x133, 8000, 1}, KeywordCase{"g726", 0x64, 8000, 1},
                                           KeywordCase{"g7231", 0x42, 8000, 1}, KeywordCase{"raw", 1, 8000, 1},
                                           KeywordCase{"pcm:22050,8,2", 1, 22050, 2}, KeywordCase{"mp3", 85, 16000, 1},
                                           KeywordCase{"mp3:8,8000,1", 85, 8000, 1},
                                           KeywordCase{"mp3:64,48000,1,2", 85, 48000, 1},
                                           KeywordCase{"wma:32,44100,1", 0x161, 44100, 1},
                                           KeywordCase{"wma:160,44100,2,2", 0x161, 44100, 2},
                                           KeywordCase{"wma:32,44100,1,65537", 0x160, 44100, 1}),
                         [](const auto& row) {
                           std::string n = row.param.keyword;
                           // The cast below matters because isalnum is undefined for negative
                           // values, which a plain char can hold.
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The first frame of a layer-3 source must be the table header of its record.
TEST_F(Convert, Mp3SourceFrameHeaderIsChecked) {
  std::vector<uint8_t> fmt = {0x55, 0,  1, 0, 0x80, 0x3E, 0, 0, 0xA0, 0x0F, 0, 0, 1, 0,    0,
                              0,    12, 0, 1, 0,    2,    0, 0, 0,    0x90, 0, 1, 0, 0x71, 0x05};  // -mp3
  ASSERT_EQ(Sonvert({"prompt.wav", "good.wav", "-mp3"}).status, 0);
  WavFile good = ReadWav(dir / "good.wav");
  // Ties the table above to what the converter really writes for -mp3, so the sources built from
  // it below differ from a good file only in the patched header bytes.
  ASSERT_EQ(good.fmt, fmt);
  ASSERT_GE(good.data.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(good.data.begin(), good.data.begin() + 4),
            (std::vector<uint8_t>{0xFF, 0xF3, 0x48, 0xC4}));
  struct Case {
    const char* why;
    // Replace the bytes at index 2 and 3 of the first frame header. The first row puts back the
    // values just checked, which shows that rebuilding the file does no harm by itself.
    uint8_t byte2, byte3;
    int status;
  } cases[] = {
      {"as written", 0x48, 0xC4, 0},
      {"padding bit: changes from frame to frame", 0x4A, 0xC4, 0},
      {"mode extension: changes from frame to frame", 0x48, 0xE4, 0},
      {"another bit rate (24 kbit/s)", 0x38, 0xC4, 1},
      {"another sample rate (24000)", 0x44, 0xC4, 1},
      {"stereo", 0x48, 0x44, 1},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data = good.data;
    // Only the first header is patched; the rest of the data stays as the converter wrote it.
    data[2] = c.byte2, data[3] = c.byte3;
    WriteFile(dir / "src.wav", Wav(fmt, data));
    fs::remove(dir / "out.wav");
    RunResult r = Sonvert({"src.wav", "out.wav", "-ulaw"});
    EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.out;
    // Works both ways: an accepted header must yield a file and a refused one must leave none,
    // which is why the old output is removed before each run.
    EXPECT_EQ(fs::exists(dir / "out.wav"), c.status == 0) << c.why;
  }
  // Shorter than one header: the check uses the header built from the record.
  WriteFile(dir / "short.wav", Wav(fmt, {0xFF, 0xF3}));
  // The option lifts this run to level 3 for the dumps. It also changes the stored level, which is
  // harmless as no run follows in this test.
  RunResult r = Sonvert({"short.wav", "out.wav", "-ulaw", "-trace:3"});
  EXPECT_NE(r.out.find("MPEGLAYER3WAVEFORMAT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("MP3VERSION"), std::string::npos) << "no frame header to print";
}

// Codec drivers are loaded for the run; a driver that cannot be loaded is reported and
// the conversion goes on without it.
TEST_F(Convert, CodecDriverOptions) {
  struct Case {
    std::vector<std::string> options;
    std::string message;  // the one load failure expected, or none
  } cases[] = {
      {{"-acm"}, ""},
      {{"-acm:"}, ""},
      {{"-acm:,5,6"}, ""},
      {{"-acm", "-acm:missing.acm"}, "dravik: unable to load codec: missing.acm\n"},
      {{"/ACM:missing.acm,1,40", "-acm"}, "dravik: unable to load codec: missing.acm\n"},
  };
  for (const auto& c : cases) {
    // The driver options are added after -gsm, so the place behind the destination is already
    // taken by its format.
    std::vector<std::string> args = {"prompt.wav", "out.wav", "-gsm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    fs::remove(dir / "out.wav");
    RunResult r = Sonvert(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadWav(dir / "out.wav").tag(), 0x31);
    size_t at = r.out.find("unable to load codec");
    if (c.message.empty()) {
      EXPECT_EQ(at, std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      // Searches again from just past the first report, so a second failure, such as one from the
      // plain -acm beside the missing driver, would be found.
      EXPECT_EQ(r.out.find("unable to load codec", at + 1), std::string::npos) << "only the named one: " << r.out;
    }
  }
}

TEST_F(Convert, RawDestinationByExtension) {
  ASSERT_EQ(Sonvert({"prompt.wav", "out.alaw"}).status, 0);
  // A-law takes one byte a sample, so a size of exactly 8000 also shows that no header was
  // written.
  EXPECT_EQ(fs::file_size(dir / "out.alaw"), kPromptSamples);
  // The raw file is now the source and again gives no format option, so its extension must work in
  // this direction too.
  ASSERT_EQ(Sonvert({"out.alaw", "again.wav", "-ulaw"}).status, 0);
  EXPECT_EQ(ReadWav(dir / "again.wav").tag(), 7);
}

TEST_F(Convert, FailedRunLeavesTheDestinationAlone) {
  // A layer-3 source whose first frame names another sample rate than its record fails
  // its check after the destination was opened.
  std::vector<uint8_t> fmt = {0x55, 0,  1, 0, 0x80, 0x3E, 0, 0, 0xA0, 0x0F, 0, 0, 1, 0,    0,
                              0,    12, 0, 1, 0,    2,    0, 0, 0,    0x90, 0, 1, 0, 0x71, 0x05};
  std::vector<uint8_t> frames;
  for (int i = 0; i < 10; ++i) {
    // Each frame is a header followed by zeros. Its third byte, 0x44, is the one the header test
    // above lists as another sample rate and expects to be refused.
    std::vector<uint8_t> frame(289, 0);
    frame[0] = 0xFF, frame[1] = 0xF3, frame[2] = 0x44, frame[3] = 0xC4;
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  WriteFile(dir / "wrongrate.wav", Wav(fmt, frames));
  std::ofstream(dir / "a.vox") << "vox";
  struct Case {
    std::vector<std::string> args;
    // An empty message matches at position 0 of whatever is printed, so those rows check only the
    // status and the files.
    std::string message;
  } cases[] = {
      {{"wrongrate.wav", "out.wav"}, ""},
      // The speed change is refused after both files were opened.
      {{"prompt.wav", "out.wav", "-speed:5"}, ""},
      {{"missing.vox", "out.wav"}, "sonvert: unable to open file: missing.vox\n"},
      {{"missing.wav", "-ulaw", "out.wav"}, "sonvert: unable to open file: missing.wav\n"},
      // A WAV source's format comes from the file: none there, none at all.
      {{"missing.wav", "out.wav"}, "sonvert: invalid source format\n"},
      {{"a.vox", "-speed:80", "out.wav"}, "sonvert: invalid source format\n"},
  };
  for (const auto& c : cases) {
    // Each failure runs twice: without a destination, where none may appear, and with one, whose
    // content must survive.
    for (bool existing : {false, true}) {
      fs::remove(dir / "out.wav");
      if (existing) std::ofstream(dir / "out.wav") << "keep me";
      // Taken after the old destination is written, so the two counts differ only by what the run
      // itself adds or removes.
      auto before = std::vector<fs::path>(fs::directory_iterator(dir), fs::directory_iterator());
      RunResult r = Sonvert(c.args);
      EXPECT_EQ(r.status, 1) << c.args[0];
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      if (existing) {
        EXPECT_EQ(ReadFile(dir / "out.wav"), "keep me") << c.args[0];
      } else {
        EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.args[0];
      }
      auto after = std::vector<fs::path>(fs::directory_iterator(dir), fs::directory_iterator());
      EXPECT_EQ(after.size(), before.size()) << "no temporary file left behind";
    }
  }
}

// Nobody reads the output (the pipe's reader is gone): the conversion still finishes.
TEST_F(Convert, ClosedOutputDoesNotStopTheCopy) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closed before the fork, so no reader exists from the child's first write on, and each write to
  // the pipe meets a broken pipe.
  close(fds[0]);
  // Built before the fork and kept in a variable because putenv stores the pointer it is given,
  // not a copy; the text must still be there at execl.
  std::string ini = "BASEKIT_TRACE_INI=" + TraceIni().string();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[1]);
    // The file names passed below are relative to the test's folder. Leaving through _exit keeps
    // the child from running the test program's own exit handlers.
    if (chdir(dir.c_str()) != 0) _exit(127);
    putenv(ini.data());
    execl(SONVERT_PATH, SONVERT_PATH, "prompt.wav", "out.wav", "-speed:120", static_cast<char*>(nullptr));
    // Reached only when execl fails; 127 then fails the status check in the parent.
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A write to a pipe without a reader raises SIGPIPE, which ends a process by default. Such a
  // death shows up here as a signal and not as an exit status.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(ReadWav(dir / "out.wav").ok);
  auto files = std::vector<fs::path>(fs::directory_iterator(dir), fs::directory_iterator());
  EXPECT_EQ(files.size(), 3u) << "prompt.wav, out.wav and trace.ini only";
}

}  // namespace
