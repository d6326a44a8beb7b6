// Files we write must decode in ffmpeg and sox, and files they write must decode
// in our library, each within the loss of its codec.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testutil.h"

using namespace sonraltest;

namespace {

// The shell's "command -v" exits with 0 only when the name resolves to something it can run, so a
// result of 0 means the tool is there without having started it.
bool onPath(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Gives back the status from std::system as it is, which is not a plain exit code, so callers
// compare it with 0 and nothing else. The tool's own messages are dropped.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Single quotes keep spaces and shell characters in a path literal. The path itself must hold no
// single quote, since that would end the quoting early.
std::string q(const std::string& s) { return "'" + s + "'"; }

// Turns the raw bytes of a record into one allocated by the library, which the caller must release
// with WavFormatFree. The bytes must cover at least the 18 bytes of fixed fields, as
// WavFormatAlloc gives null for less.
WAVEFORMATEX* record(std::vector<uint8_t> bytes) {
  WAVEFORMATEX* w = WavFormatAlloc(bytes.size());
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(w));
  return w;
}

struct Row {
  const char* name;
  std::vector<uint8_t> rec;  // the encoding's record
  double minSnr;             // dB after a trip through the codec and a peer
  bool soxReadsWav;          // sox decodes our WAV file of this encoding
  const char* ourRawExt;     // sox reads our raw file of this extension instead (or null)
  // Peers writing this encoding from "SRC" (16-bit PCM WAV) to "OUT" + ext.
  std::vector<std::pair<std::string, std::string>> writers;  // command, extension
  bool writersRaw;                                           // their output is headerless and opened with the record
  // Only the G.729A row sets this; the default lets the other rows leave it out.
  const char* ffmpegRaw = nullptr;                           // ffmpeg reads our raw file with these options instead
};

// googletest finds this overload by argument lookup and prints the row's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// One row drives both tests. A row with soxReadsWav false and no ourRawExt skips the sox half of
// the first test, and a row without writers skips the second test.
std::vector<Row> rows() {
  // Little-endian 0x0140, so 320 samples in each 65-byte block.
  auto gsmExtra = std::vector<uint8_t>{0x40, 0x01};
  return {
      {"pcm 8 bit",
       FormatRecord(1, 1, 8000, 8000, 1, 8),
       22,
       true,
       nullptr,
       {{"ffmpeg -i SRC -acodec pcm_u8 OUT", ".wav"}, {"sox SRC -e unsigned-integer -b 8 OUT", ".wav"}},
       false},
      {"pcm 16 bit stereo",
       FormatRecord(1, 2, 22050, 88200, 4, 16),
       90,
       true,
       nullptr,
       {{"ffmpeg -i SRC -acodec pcm_s16le OUT", ".wav"}, {"sox SRC OUT", ".wav"}},
       false},
      {"mu-law",
       FormatRecord(7, 1, 8000, 8000, 1, 8),
       32,
       true,
       nullptr,
       {{"ffmpeg -i SRC -acodec pcm_mulaw OUT", ".wav"}, {"sox SRC -e u-law OUT", ".wav"}},
       false},
      {"a-law",
       FormatRecord(6, 1, 8000, 8000, 1, 8),
       32,
       true,
       nullptr,
       {{"ffmpeg -i SRC -acodec pcm_alaw OUT", ".wav"}, {"sox SRC -e a-law OUT", ".wav"}},
       false},
      {"vox", FormatRecord(0x17, 1, 8000, 4000, 1, 4), 22, false, ".vox", {{"sox SRC -t vox OUT", ".vox"}}, true},
      {"gsm 6.10",
       FormatRecord(0x31, 1, 8000, 1625, 65, 0, gsmExtra),
       26,
       true,
       nullptr,
       {{"ffmpeg -i SRC -acodec libgsm_ms OUT", ".wav"}, {"sox SRC -e gsm-full-rate OUT", ".wav"}},
       false},
      {"g.726",
       FormatRecord(0x64, 1, 8000, 4000, 1, 4),
       27,
       false,
       nullptr,
       {{"ffmpeg -i SRC -acodec g726 -b:a 32k -f g726 OUT", ".g726"}},
       true},
      {"g.729a", FormatRecord(0x133, 1, 8000, 1000, 10, 0, {0, 0, 0, 0}), 5, false, nullptr, {}, false, "-f g729"},
      {"g.723.1",
       FormatRecord(0x42, 1, 8000, 800, 24, 0, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       15,
       false,
       nullptr,
       {{"ffmpeg -i SRC -acodec g723_1 -b:a 6300 OUT", ".wav"}},
       false},
      {"mp3 mono",
       FormatRecord(0x55, 1, 16000, 4000, 1, 0, {1, 0, 2, 0, 0, 0, 144, 0, 1, 0, 0x71, 5}),
       40,
       false,
       ".mp3",
       {{"ffmpeg -i SRC -acodec libmp3lame -b:a 32k OUT", ".mp3"}, {"sox SRC -C 32 OUT", ".mp3"}},
       true},
      {"mp3 stereo",
       FormatRecord(0x55, 2, 44100, 16000, 1, 0, {1, 0, 2, 0, 0, 0, 0xA1, 1, 1, 0, 0x71, 5}),
       50,
       false,
       ".mp3",
       {{"ffmpeg -i SRC -acodec libmp3lame -b:a 128k OUT", ".mp3"}, {"sox SRC -C 128 OUT", ".mp3"}},
       true},
      {"wma v1",
       FormatRecord(0x160, 1, 44100, 4005, 186, 16, {0, 8, 1, 0}),
       30,
       false,
       nullptr,
       {{"ffmpeg -i SRC -acodec wmav1 -b:a 32k OUT", ".wav"}},
       false},
      {"wma v2",
       FormatRecord(0x161, 2, 44100, 6000, 278, 16, {0, 8, 0, 0, 1, 0, 0, 0, 0, 0}),
       30,
       false,
       nullptr,
       {{"ffmpeg -i SRC -acodec wmav2 -b:a 48k OUT", ".wav"}},
       false},
  };
}

// Fills in the first SRC and the first OUT of a command. Both words must be present, because
// replace throws when find returns npos, and the source path must not contain OUT, since it is
// already in the string when OUT is looked up.
std::string replaced(std::string cmd, const std::string& src, const std::string& out) {
  cmd.replace(cmd.find("SRC"), 3, q(src));
  cmd.replace(cmd.find("OUT"), 3, q(out));
  // A match of rfind at position 0 means "starts with". The options go in right after the six
  // letters, so "ffmpeg -i 'a'" becomes "ffmpeg -v error -y -i 'a'"; -y keeps ffmpeg from asking
  // before it overwrites a file.
  if (cmd.rfind("ffmpeg", 0) == 0) cmd.insert(6, " -v error -y");
  return cmd;
}

// Takes one sample from each interleaved frame and drops an incomplete last frame: five stereo
// samples give those at 0 and 2. The channel count must not be 0, or the loop would not advance.
std::vector<int16_t> firstChannel(const std::vector<int16_t>& s, uint16_t ch) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + ch <= s.size(); i += ch) out.push_back(s[i]);
  return out;
}

class SonralInterop : public ::testing::TestWithParam<Row> {};

TEST_P(SonralInterop, OurFileDecodesInPeers) {
  const Row& r = GetParam();
  if (!onPath("ffmpeg") || !onPath("sox"))
    GTEST_SKIP() << "ffmpeg or sox is not installed; interoperability not checked";
  TempDir d;
  WAVEFORMATEX* fmt = record(r.rec);
  const uint32_t rate = fmt->nSamplesPerSec;
  const uint16_t ch = fmt->nChannels;
  // The reference is mono even for stereo rows, because only the first decoded channel is compared
  // with it.
  auto ref = tone(rate, 1.0);
  std::string src = d / "src.wav", ours = d / "ours.wav";
  WriteFile(src, PcmWav(tone(rate, 1.0, ch), rate, ch));
  ASSERT_EQ(convert(src, nullptr, 0, ours, fmt, 0), 0);

  std::string raw = d / "peer.raw", ffmpegIn = q(ours);
  // The WAV file above is still written for such a row, so its conversion is checked even though
  // ffmpeg gets the headerless file.
  if (r.ffmpegRaw) {
    std::string ourRaw = d / "ours.bin";
    ASSERT_EQ(convert(src, nullptr, 0, ourRaw, fmt, WAV_OPEN_RAW), 0);
    ffmpegIn = std::string(r.ffmpegRaw) + " -i " + q(ourRaw);
  } else {
    ffmpegIn = "-i " + ffmpegIn;
  }
  // The output has no header, so the file's bytes can be taken directly as 16-bit samples.
  ASSERT_EQ(run("ffmpeg -v error -y " + ffmpegIn + " -f s16le -acodec pcm_s16le " + q(raw)), 0) << "ffmpeg";
  double snr = snrDb(ref, firstChannel(samplesOf(ReadBytes(raw)), ch));
  EXPECT_GE(snr, r.minSnr) << "ffmpeg";
  RecordProperty("ffmpeg", std::to_string(snr));

  std::string soxIn;
  if (r.soxReadsWav) soxIn = q(ours);
  // A raw extension takes precedence over the WAV file when a row has both.
  if (r.ourRawExt) {
    std::string ourRaw = d / (std::string("ours") + r.ourRawExt);
    ASSERT_EQ(convert(src, nullptr, 0, ourRaw, fmt, WAV_OPEN_RAW), 0);
    // A .vox file has no header to state its rate, so sox is told; MP3 frames carry theirs.
    soxIn = (std::string(r.ourRawExt) == ".vox" ? "-r 8000 " : "") + q(ourRaw);
  }
  if (!soxIn.empty()) {
    // Without this, a sox run that wrote nothing would be judged on ffmpeg's output.
    fs::remove(raw);
    ASSERT_EQ(run("sox " + soxIn + " -t raw -e signed-integer -b 16 " + q(raw)), 0) << "sox";
    snr = snrDb(ref, firstChannel(samplesOf(ReadBytes(raw)), ch));
    EXPECT_GE(snr, r.minSnr) << "sox";
    RecordProperty("sox", std::to_string(snr));
  }
  WavFormatFree(fmt);
}

TEST_P(SonralInterop, PeerFileDecodesInOurs) {
  const Row& r = GetParam();
  if (!onPath("ffmpeg") || !onPath("sox"))
    GTEST_SKIP() << "ffmpeg or sox is not installed; interoperability not checked";
  if (r.writers.empty()) GTEST_SKIP() << r.name << ": neither ffmpeg nor sox writes this encoding";
  TempDir d;
  WAVEFORMATEX* fmt = record(r.rec);
  const uint32_t rate = fmt->nSamplesPerSec;
  const uint16_t ch = fmt->nChannels;
  auto ref = tone(rate, 1.0);
  std::string src = d / "src.wav";
  WriteFile(src, PcmWav(tone(rate, 1.0, ch), rate, ch));
  for (const auto& [cmd, ext] : r.writers) {
    SCOPED_TRACE(cmd);
    std::string out = d / ("peer" + ext);
    // Writers with the same extension share one file name, so the earlier peer's output must go
    // before the next one runs.
    fs::remove(out);
    ASSERT_EQ(run(replaced(cmd, src, out)), 0);
    // Headerless output needs the row's record to be understood, while a WAV file must be readable
    // from its own header alone.
    auto got = r.writersRaw ? decodeWithLibrary(out, fmt, WAV_OPEN_RAW) : decodeWithLibrary(out);
    ASSERT_FALSE(got.empty());
    double snr = snrDb(ref, firstChannel(got, ch));
    EXPECT_GE(snr, r.minSnr);
    // The property is named after the command's first word, ffmpeg or sox.
    RecordProperty(cmd.substr(0, cmd.find(' ')), std::to_string(snr));
  }
  WavFormatFree(fmt);
}

// googletest allows only letters, digits and underscores in these names, so "gsm 6.10" becomes
// "gsm_6_10"; two rows must not end up with the same result. The cast matters because isalnum is
// undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Encodings, SonralInterop, ::testing::ValuesIn(rows()), [](const auto& row) {
  std::string n;
  for (char c : std::string(row.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
});

}  // namespace
