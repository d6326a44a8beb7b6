// Unusual and hostile sources and file names, through the built program.
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "sonvert_run.h"

namespace {

class Hostile : public SonvertDir {
 protected:
  void SetUp() override {
    SonvertDir::SetUp();
    SetStoredLevel(1);
  }
  void Write(const fs::path& p, const std::vector<uint8_t>& b) const {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
  }
  std::vector<uint8_t> Bytes(const fs::path& p) const {
    std::string s = ReadFile(p);
    return {s.begin(), s.end()};
  }
};

// The converter's 16-bit names carry any Linux name, there and back.
TEST_F(Hostile, NamesThatAreNotUtf8) {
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

// A FIFO (or any source that is not a regular file) is refused at once, as a raw source
// and as a WAV source whose format is read from the file first.
TEST_F(Hostile, FifoSourceIsRefusedAtOnce) {
  for (const char* name : {"pipe.ulaw", "pipe.wav"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
    auto begin = std::chrono::steady_clock::now();
    RunResult r = RunProgram({"timeout", "20", SONVERT_PATH, name, "out.wav"}, dir,
                             {"BASEKIT_TRACE_INI=" + TraceIni().string(), "XDG_CONFIG_HOME=" + dir.string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
  RunResult r = Sonvert({"pipe.ulaw", "out.wav"});
  EXPECT_NE(r.out.find("sonvert: unable to open file: pipe.ulaw\n"), std::string::npos) << r.out;
  RunResult folder = Sonvert({".", "-ulaw", "out.wav"});
  EXPECT_EQ(folder.status, 1) << folder.out;
}

// A partial last block is dropped, whether the audio is raw or inside a WAV file; audio of
// less than one block is refused.
TEST_F(Hostile, PartialLastBlockRawAndWavAlike) {
  const std::vector<uint8_t> g729Fmt = FormatRecord(0x133, 1, 8000, 1000, 10, 0, {0, 0, 0, 0});
  struct Case {
    const char *raw, *keyword;
    std::vector<uint8_t> fmt;
    size_t bytes, block, samples;
  } cases[] = {
      {"odd.pcm", "-pcm", FormatChunk(1, 1, 8000, 2, 16), 2001, 2, 1000},
      {"cut.g729a", "-g729a", g729Fmt, 4325, 10, 432 * 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    std::vector<uint8_t> audio(c.bytes);
    uint32_t x = 7;
    for (auto& b : audio) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    Write(dir / c.raw, audio);
    WriteFile(dir / "in.wav", Wav(c.fmt, audio));
    RunResult fromRaw = Sonvert({c.raw, "a.wav", "-pcm"});
    ASSERT_EQ(fromRaw.status, 0) << fromRaw.out;
    RunResult fromWav = Sonvert({"in.wav", "b.wav", "-pcm"});
    ASSERT_EQ(fromWav.status, 0) << fromWav.out;
    WavFile a = ReadWav(dir / "a.wav"), b = ReadWav(dir / "b.wav");
    EXPECT_EQ(a.data.size(), c.samples * 2);
    EXPECT_EQ(a.data, b.data);
    // Copied in its own format, the partial block is left out too.
    RunResult same = Sonvert({c.raw, "same.raw", c.keyword});
    ASSERT_EQ(same.status, 0) << same.out;
    EXPECT_EQ(fs::file_size(dir / "same.raw"), c.bytes / c.block * c.block);
    // Only a partial block, no whole one: refused rather than written as an empty file.
    audio.resize(c.block - 1);
    Write(dir / c.raw, audio);
    WriteFile(dir / "in.wav", Wav(c.fmt, audio));
    fs::remove(dir / "a.wav");
    fs::remove(dir / "b.wav");
    RunResult tinyRaw = Sonvert({c.raw, "a.wav", "-pcm"});
    EXPECT_EQ(tinyRaw.status, 1) << tinyRaw.out;
    EXPECT_NE(tinyRaw.out.find(std::string("sonvert: unable to open file: ") + c.raw + "\n"), std::string::npos)
        << tinyRaw.out;
    RunResult tinyWav = Sonvert({"in.wav", "b.wav", "-pcm"});
    EXPECT_EQ(tinyWav.status, 1) << tinyWav.out;
    EXPECT_NE(tinyWav.out.find("sonvert: invalid source format\n"), std::string::npos) << tinyWav.out;
    EXPECT_FALSE(fs::exists(dir / "a.wav"));
    EXPECT_FALSE(fs::exists(dir / "b.wav"));
  }
}

// Crafted records a source is refused for, each with the documented message at level 1 and
// the library's reason at level 3, and no destination: above all a block size larger than
// the audio, which would make a header-only file look like a converted empty recording.
TEST_F(Hostile, CraftedRecordsAreRefusedWithTheFormatMessage) {
  WriteMulawPrompt(dir / "prompt.wav", 0.5);
  struct Made {
    std::vector<uint8_t> fmt, data;
  };
  auto written = [&](const char* keyword) {
    EXPECT_EQ(Sonvert({"prompt.wav", "made.wav", keyword}).status, 0) << keyword;
    WavFile w = ReadWav(dir / "made.wav");
    EXPECT_TRUE(w.ok) << keyword;
    return Made{w.fmt, w.data};
  };
  auto noise = [](Made m) {
    uint32_t x = 99;
    for (size_t i = 4; i < m.data.size(); ++i) m.data[i] = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return m;
  };
  auto block = [](Made m, uint16_t size) {
    m.fmt[12] = static_cast<uint8_t>(size), m.fmt[13] = static_cast<uint8_t>(size >> 8);
    return m;
  };
  auto mp3Extra = [](Made m, uint16_t extra) {
    m.fmt.resize(18 + extra);
    m.fmt[16] = static_cast<uint8_t>(extra), m.fmt[17] = 0;
    return m;
  };
  const std::vector<uint8_t> pcmData = ReadWav(dir / "prompt.wav").data;
  auto extensible = [&](std::vector<uint8_t> guid) {
    std::vector<uint8_t> fmt = FormatRecord(0xFFFE, 1, 8000, 8000, 1, 8);
    fmt[16] = 22;
    fmt.insert(fmt.end(), {8, 0, 4, 0, 0, 0});
    fmt.insert(fmt.end(), guid.begin(), guid.end());
    return Made{fmt, pcmData};
  };
  const char kShortBlocks[] = "less than one block of 65520 bytes";
  struct Case {
    const char* what;
    Made file;
    const char* reason;  // a part of the reason line at level 3
  } cases[] = {
      {"WMA, block 0xFFF0", block(written("-wma"), 0xFFF0), kShortBlocks},
      {"WMA noise, block 0xFFF0", block(noise(written("-wma:32,22050,2")), 0xFFF0), kShortBlocks},
      {"G.729a, block 0xFFF0", block(written("-g729a"), 0xFFF0), kShortBlocks},
      {"G.723.1, block 0xFFF0", block(written("-g7231"), 0xFFF0), kShortBlocks},
      {"G.729a, block 7", block(written("-g729a"), 7), "blocks of 10-byte frames"},
      {"MPEG layer 3, no extra bytes", mp3Extra(written("-mp3"), 0), "an MPEG layer-3 record has 12 extra bytes"},
      {"MPEG layer 3, 11 extra bytes", mp3Extra(written("-mp3"), 11), "an MPEG layer-3 record has 12 extra bytes"},
      // mu-law data under a sub-format that starts as PCM's and goes on as no known GUID.
      {"extensible, foreign sub-format",
       extensible({0x01, 0x00, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}),
       "sub-format is no plain format tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "in.wav", Wav(c.file.fmt, c.file.data));
    for (const char* dest : {"out.wav", "out.ulaw"}) {
      RunResult r = Sonvert({"in.wav", dest, "-trace:1"});
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("sonvert: invalid source format\n"), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(dir / dest));
    }
    RunResult why = Sonvert({"in.wav", "out.wav", "-trace:3"});
    EXPECT_EQ(why.status, 1);
    const size_t at = why.out.find("sonvert: reason: ");
    ASSERT_NE(at, std::string::npos) << why.out;
    EXPECT_NE(why.out.find(c.reason, at), std::string::npos) << why.out;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
  // The sub-format PCM's GUID names is read as PCM.
  const Made pcm =
      extensible({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  WriteFile(dir / "in.wav", Wav(pcm.fmt, pcm.data));
  EXPECT_EQ(Sonvert({"in.wav", "out.wav", "-trace:1"}).status, 0);
}

// MPEG layer 3 is a byte stream that finds its own frames: whatever block size its record
// gives, the audio is decoded whole, and audio that holds no frame still fails.
TEST_F(Hostile, Mp3IgnoresTheBlockSizeOfItsRecord) {
  WriteMulawPrompt(dir / "prompt.wav", 0.5);
  ASSERT_EQ(Sonvert({"prompt.wav", "good.wav", "-mp3"}).status, 0);
  const WavFile good = ReadWav(dir / "good.wav");
  ASSERT_TRUE(good.ok);
  ASSERT_EQ(Sonvert({"good.wav", "plain.wav", "-pcm"}).status, 0);
  const std::vector<uint8_t> plain = ReadWav(dir / "plain.wav").data;
  ASSERT_GT(plain.size(), 4000u);
  std::vector<uint8_t> noise = good.data;
  uint32_t x = 5;
  for (size_t i = 4; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  for (uint16_t size : {uint16_t{0xFFF0}, uint16_t{7}, uint16_t(good.data.size() + 1)}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> fmt = good.fmt;
    fmt[12] = static_cast<uint8_t>(size), fmt[13] = static_cast<uint8_t>(size >> 8);
    WriteFile(dir / "in.wav", Wav(fmt, good.data));
    RunResult r = Sonvert({"in.wav", "out.wav", "-pcm"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadWav(dir / "out.wav").data, plain);
    fs::remove(dir / "out.wav");
    WriteFile(dir / "in.wav", Wav(fmt, noise));
    EXPECT_EQ(Sonvert({"in.wav", "out.wav", "-pcm"}).status, 1);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
}

// A stream the decoder cannot make sense of fails the conversion, with no destination,
// instead of an empty WAV file and success.
TEST_F(Hostile, UndecodableSourceFails) {
  WriteMulawPrompt(dir / "prompt.wav", 0.5);
  // (Noise is not always an error: WMA packets of noise often decode to noise, which
  // no decoder can tell from audio. Those here are refused by the decoder.)
  for (const char* format : {"-mp3", "-mp3:128,44100,2", "-wma:32,22050,2"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Sonvert({"prompt.wav", "good.wav", format}).status, 0);
    WavFile good = ReadWav(dir / "good.wav");
    ASSERT_TRUE(good.ok);
    std::vector<uint8_t> data = good.data;
    uint32_t x = 99;
    // The first frame header stays; everything after it is noise.
    for (size_t i = 4; i < data.size(); ++i) data[i] = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    WriteFile(dir / "bad.wav", Wav(good.fmt, data));
    for (const char* dest : {"out.wav", "out.pcm"}) {
      RunResult r = Sonvert({"bad.wav", dest, "-ulaw"});
      EXPECT_EQ(r.status, 1) << dest << "\n" << r.out;
      EXPECT_FALSE(fs::exists(dir / dest));
    }
    RunResult slow = Sonvert({"bad.wav", "out.wav", "-ulaw", "-speed:80"});
    EXPECT_EQ(slow.status, 1) << slow.out;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    // The sound file itself still converts.
    EXPECT_EQ(Sonvert({"good.wav", "out.wav", "-ulaw"}).status, 0);
    fs::remove(dir / "out.wav");
  }
}

// 18 and 20 kbit/s have no bit-rate index: each block is the 24 kbit/s frame that the
// record's header names, then three or one 16 kbit/s frames, so that the frames, the
// block size and the average rate all agree with the record.
TEST_F(Hostile, Mp3EighteenAndTwentyKbitFramesAreTheRecords) {
  WriteMulawPrompt(dir / "prompt.wav", 1.0);
  struct Case {
    const char* keyword;
    uint8_t first[4];  // the record's header (mode extension aside)
    uint8_t other;     // byte 2 of the 16 kbit/s frames
    size_t framesPerBlock, blockSize, avgBytes;
  } cases[] = {
      {"-mp3:18,8000,2", {0xFF, 0xE3, 0x38, 0x54}, 0x28, 4, 648, 2250},
      {"-mp3:20,16000,1", {0xFF, 0xF3, 0x38, 0xC4}, 0x28, 2, 180, 2500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    ASSERT_EQ(Sonvert({"prompt.wav", "out.wav", c.keyword}).status, 0);
    WavFile w = ReadWav(dir / "out.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(Get32(w.fmt, 8), c.avgBytes);
    EXPECT_EQ(Get16(w.fmt, 24), c.blockSize);
    EXPECT_EQ(Get16(w.fmt, 26), c.framesPerBlock);
    // Walk the frames: every block starts with the record's header and holds its size.
    size_t at = 0, frame = 0, blockStart = 0;
    while (at + 4 <= w.data.size()) {
      const uint8_t* h = w.data.data() + at;
      bool first = frame % c.framesPerBlock == 0;
      ASSERT_EQ(h[0], 0xFF);
      ASSERT_EQ(h[1], c.first[1]);
      ASSERT_EQ(h[2] & 0xFC, first ? c.first[2] : c.other) << "frame " << frame;
      ASSERT_EQ(h[3] & 0xC0, c.first[3] & 0xC0);
      if (first && frame > 0) {
        EXPECT_EQ(at - blockStart, c.blockSize) << "frame " << frame;
      }
      if (first) blockStart = at;
      unsigned kbit = first ? 24 : 16;
      at += 72000 * kbit / w.rate() + ((h[2] >> 1) & 1);
      ++frame;
    }
    EXPECT_EQ(at, w.data.size());
    EXPECT_GT(frame, 2 * c.framesPerBlock);
    RunResult back = Sonvert({"out.wav", "back.wav", "-pcm"});
    EXPECT_EQ(back.status, 0) << back.out;
  }
}

// A raw file carries no record. A WMA row whose record the encoder must change (its
// option word) would give a raw file nothing can read, so it is refused as raw; rows the
// encoder writes as they are convert to raw and back.
TEST_F(Hostile, RawWmaOnlyWhereItReadsBack) {
  WriteMulawPrompt(dir / "prompt.wav", 0.3);
  RunResult refused = Sonvert({"prompt.wav", "out.wma"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("sonvert: unable to write format: Windows Media Audio V2, 8 kBit/s, 8.000 kHz, Mono\n"),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(fs::exists(dir / "out.wma"));
  EXPECT_EQ(Sonvert({"prompt.wav", "out.wav", "-wma"}).status, 0) << "the same row in a WAV file";
  ASSERT_EQ(Sonvert({"prompt.wav", "out.raw", "-wma:32,22050,2"}).status, 0);
  RunResult back = Sonvert({"out.raw", "-wma:32,22050,2", "back.wav", "-pcm"});
  EXPECT_EQ(back.status, 0) << back.out;
}

}  // namespace
