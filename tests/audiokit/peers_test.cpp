// Format records checked by peer tools: ffmpeg reads every WMA table row, and lame
// writes the same layer-3 frame headers as the table.
#include <map>
#include <set>
#include <tuple>

#include "sonvert_run.h"
#include "wavfmtex.h"

namespace {

class Peers : public SonvertDir {};

// One ffmpeg run opens all 88 files (ffprobe's reader, one process instead of 88) and
// prints a stream line for each.
TEST_F(Peers, FfmpegReadsEveryWmaRowAtItsKey) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin"};
  struct Expected {
    std::string start, rest;  // the stream line and what follows the codec tag
  };
  std::vector<Expected> expected;
  for (int i = 0; i < kWmaRows; ++i) {
    const WmaRow& row = g_wmaTable[i];
    WAVEFORMATEX rec;
    std::memcpy(&rec, row.record, sizeof rec);
    std::vector<uint8_t> fmt(row.record, row.record + sizeof(WAVEFORMATEX) + rec.cbSize);
    std::string name = "wma" + std::to_string(i) + ".wav";
    WriteFile(dir / name, Wav(fmt, std::vector<uint8_t>(2u * rec.nBlockAlign, 0)));
    args.insert(args.end(), {"-i", name});
    bool v1 = rec.wFormatTag == 352;
    expected.push_back({"Stream #" + std::to_string(i) + ":0: Audio: " + (v1 ? "wmav1 (" : "wmav2 ("),
                        std::string(v1 ? "/ 0x0160), " : "/ 0x0161), ") + std::to_string(row.samplesPerSec) + " Hz, " +
                            (row.channels == 1 ? "mono" : "stereo") + ","});
  }
  RunResult r = RunProgram(args, dir, {}, true);
  for (int i = 0; i < kWmaRows; ++i) {
    const WmaRow& row = g_wmaTable[i];
    const Expected& e = expected[static_cast<size_t>(i)];
    size_t at = r.out.find(e.start);
    std::string line = at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(e.rest), std::string::npos)
        << row.bitRate << "," << row.samplesPerSec << "," << row.channels << "," << row.flags << ": " << line;
  }
  EXPECT_EQ(r.out.find("Invalid"), std::string::npos) << r.out;
}

// For each WMA table row of the highest bit rate at its version, rate and channels: when
// our library's encoder takes it, ffmpeg decodes the file without a complaint.
TEST_F(Peers, FfmpegDecodesWmaFilesWeWrite) {
  WriteMulawPrompt(dir / "prompt.wav", 0.5);
  std::set<std::tuple<uint32_t, uint32_t, uint16_t>> tried;
  std::set<std::string> written;
  for (const auto& row : g_wmaTable) {
    if (!tried.insert({row.flags & 1, row.samplesPerSec, row.channels}).second) continue;
    std::string key = std::to_string(row.bitRate) + "," + std::to_string(row.samplesPerSec) + "," +
                      std::to_string(row.channels) + "," + std::to_string(row.flags);
    RunResult r = RunProgram({SONVERT_PATH, "prompt.wav", "x.wav", "-wma:" + key}, dir,
                             {"BASEKIT_TRACE_INI=" + (dir / "trace.ini").string(), "XDG_CONFIG_HOME=" + dir.string()});
    if (r.status != 0) {
      EXPECT_FALSE(fs::exists(dir / "x.wav")) << key;
      continue;
    }
    written.insert(key);
    RunResult decode =
        RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", "x.wav", "-f", "null", "-"}, dir, {}, true);
    EXPECT_EQ(decode.status, 0) << key;
    EXPECT_EQ(decode.out, "") << key;
    fs::remove(dir / "x.wav");
  }
  EXPECT_TRUE(written.count("32,44100,1,65537") && written.count("160,44100,2,2")) << "telling rows are written";
}

// Frame header of a short CBR file that lame writes without its tag frame.
std::vector<uint8_t> LameHeader(const fs::path& dir, long bitRate, uint32_t rate, int channels) {
  WritePcmWav(dir / "in.wav", static_cast<int>(rate), channels, 0.1);
  // lame picks its own output rate for a bit rate unless told to keep the input's.
  char kHz[16];
  snprintf(kHz, sizeof kHz, "%g", rate / 1000.0);
  RunResult r = RunProgram({"lame", "--silent", "-t", "--cbr", "-b", std::to_string(bitRate), "--resample", kHz, "-m",
                            channels == 1 ? "m" : "j", "in.wav", "out.mp3"},
                           dir);
  std::ifstream in(dir / "out.mp3", std::ios::binary);
  std::vector<uint8_t> h(4, 0);
  in.read(reinterpret_cast<char*>(h.data()), 4);
  return r.status == 0 ? h : std::vector<uint8_t>{};
}

// Padding (byte 2, bit 1) is lame's per frame; the mode extension (byte 3, bits 5-4)
// is its joint-stereo choice per frame. Everything else must be equal.
TEST_F(Peers, LameWritesTheTableHeaders) {
  std::set<std::tuple<long, uint32_t, int>> seen;
  for (int i = 0; i < kMp3Combos; ++i) {
    const Mp3Combo& c = g_mp3Table[i];
    if (!seen.insert({c.bitRate, c.samplesPerSec, c.channels}).second) continue;
    SCOPED_TRACE(testing::Message() << c.bitRate << "," << c.samplesPerSec << "," << int{c.channels});
    uint8_t ours[4];
    ASSERT_EQ(0, Mp3HeaderBuild(ours, c.bitRate, static_cast<long>(c.samplesPerSec), c.channels));
    // 18 and 20 kbit/s are not MPEG rates: their header is the 24 kbit/s one.
    long lameRate = (c.bitRate == 18 || c.bitRate == 20) ? 24 : c.bitRate;
    std::vector<uint8_t> theirs = LameHeader(dir, lameRate, c.samplesPerSec, c.channels);
    ASSERT_EQ(theirs.size(), 4u);
    EXPECT_EQ(ours[0], theirs[0]);
    EXPECT_EQ(ours[1], theirs[1]);
    EXPECT_EQ(ours[2] & ~0x02, theirs[2] & ~0x02);
    EXPECT_EQ(ours[3] & ~0x30, theirs[3] & ~0x30);
    if (c.channels == 1) {
      EXPECT_EQ(ours[3], theirs[3]) << "no mode extension in mono";
    }
  }
}

}  // namespace
