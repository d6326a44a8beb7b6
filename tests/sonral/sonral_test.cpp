// The audio library through its C interface: records, descriptions, handles, WAV
// and raw files, the atomic destination, codec round trips, rate/channel change,
// speed change and the codec manager.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include "testutil.h"

using namespace sonraltest;

namespace {

// Releases a record at the end of the scope, also when an ASSERT leaves the test early. A null
// pointer is fine, as WavFormatFree accepts it. The guard must not be copied, since both copies
// would release the same record.
struct RecordGuard {
  WAVEFORMATEX* p;
  explicit RecordGuard(WAVEFORMATEX* r) : p(r) {}
  ~RecordGuard() { WavFormatFree(p); }
};

// The record's length comes from the record itself: 18 bytes of fixed fields plus cbSize extra
// bytes, so a GSM record with 2 extra bytes gives 20. The pointer must not be null, and cbSize
// must match what was allocated.
std::vector<uint8_t> recordBytes(const WAVEFORMATEX* w) {
  auto* b = reinterpret_cast<const uint8_t*>(w);
  return std::vector<uint8_t>(b, b + 18 + w->cbSize);
}

// The capacity counts the terminator and must not exceed the 256 units of the buffer. The buffer
// starts with an x so that a call which reports success but writes nothing shows up as "x" and not
// as an empty text.
std::string describe(const WAVEFORMATEX* w, uint32_t capacity = 256) {
  char16_t buf[256] = {u'x'};
  if (AcmFormatGetText(nullptr, w, buf, capacity, 0) != 0) return "<fail>";
  return std::string(buf, buf + std::char_traits<char16_t>::length(buf));
}

// ---- records and descriptions -----------------------------------------------

TEST(SonralRecords, BuildersGiveTheTelephoneFormats) {
  struct Case {
    const char* name;
    WAVEFORMATEX* rec;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  auto gsm = FormatRecord(0x31, 1, 8000, 1625, 65, 0, {0x40, 0x01});  // 320 samples a block
  Case cases[] = {
      {"mulaw", WavFormatMulaw(nullptr, 8000), FormatRecord(7, 1, 8000, 8000, 1, 8),
       "CCITT u-Law, 8.000 kHz, 8 Bit, Mono"},
      {"alaw", WavFormatAlaw(nullptr, 8000), FormatRecord(6, 1, 8000, 8000, 1, 8),
       "CCITT A-Law, 8.000 kHz, 8 Bit, Mono"},
      {"vox", WavFormatVoxadpcm(nullptr, 8000), FormatRecord(0x17, 1, 8000, 4000, 1, 4),
       "Dialogic OKI ADPCM, 8.000 kHz, 4 Bit, Mono"},
      {"gsm", WavFormatGSM610(nullptr, 8000), gsm, "GSM 6.10, 8.000 kHz, Mono"},
      {"pcm", WavFormatPcm(22050, 8, 2, 0), FormatRecord(1, 2, 22050, 44100, 2, 8), "PCM, 22.050 kHz, 8 Bit, Stereo"},
      {"pcm16", WavFormatPcm(8000, 16, 1, 0), FormatRecord(1, 1, 8000, 16000, 2, 16), "PCM, 8.000 kHz, 16 Bit, Mono"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The guard takes the record before the first ASSERT, so a failure further down still releases
    // it.
    RecordGuard g(c.rec);
    ASSERT_NE(c.rec, nullptr);
    EXPECT_EQ(recordBytes(c.rec), c.bytes);
    EXPECT_EQ(describe(c.rec), c.text);
    EXPECT_NE(WavFormatIsValid(c.rec), 0);
    // The copy gets a guard of its own, so it has to be a separate record with the same bytes,
    // extra bytes included.
    RecordGuard dup(WavFormatDup(c.rec));
    ASSERT_NE(dup.p, nullptr);
    EXPECT_EQ(recordBytes(dup.p), c.bytes);
  }
}

// The bit rate in the text is derived from the average bytes per second: 16000 * 8 / 1000 gives
// 128 kBit/s, and 20004 * 8 = 160032 is shown as 160. A tag that is not known is still described,
// by its number, and channel counts above two are written out.
TEST(SonralRecords, EveryEncodingHasItsName) {
  struct Case {
    uint16_t tag, ch;
    uint32_t rate, avg;
    uint16_t align, bits;
    const char* text;
  } cases[] = {
      {0x64, 1, 8000, 4000, 1, 4, "CCITT G.726 ADPCM, 8.000 kHz, 4 Bit, Mono"},
      {0x133, 1, 8000, 1000, 10, 0, "G.729A, 8.000 kHz, Mono"},
      {0x42, 1, 8000, 800, 24, 0, "G.723.1, 8.000 kHz, Mono"},
      {0x55, 2, 44100, 16000, 1, 0, "MPEG Layer-3, 128 kBit/s, 44.100 kHz, Stereo"},
      {0x160, 1, 8000, 1000, 64, 16, "Windows Media Audio V1, 8 kBit/s, 8.000 kHz, Mono"},
      {0x161, 2, 44100, 20004, 3716, 16, "Windows Media Audio V2, 160 kBit/s, 44.100 kHz, Stereo"},
      {0x1234, 3, 16000, 0, 1, 0, "Unknown Format 0x1234, 16.000 kHz, 3 Channels"},
  };
  for (auto& c : cases) {
    // cbSize is 0 in every row, so the text has to come from the fixed fields alone, even for
    // encodings whose full record carries extra bytes.
    WAVEFORMATEX w{c.tag, c.ch, c.rate, c.avg, c.align, c.bits, 0};
    EXPECT_EQ(describe(&w), c.text);
  }
}

TEST(SonralRecords, DescriptionIsCutToTheCapacity) {
  RecordGuard r(WavFormatMulaw(nullptr, 8000));
  // Six units hold the five letters of "CCITT" and the terminator; the cut text is a success and
  // not an error.
  EXPECT_EQ(describe(r.p, 6), "CCITT");
  char16_t buf[4];
  // With no room even for the terminator the call must fail, as it must without a record.
  EXPECT_NE(AcmFormatGetText(nullptr, r.p, buf, 0, 0), 0);
  EXPECT_NE(AcmFormatGetText(nullptr, nullptr, buf, 4, 0), 0);
}

// Each row is meant to be refused for the reason in its name. For the PCM mismatch, two channels
// of 16 bits need a block of 4 bytes, but the record says 2. The MP3 row has sound fixed fields
// but a cbSize of 0, so the fields that belong behind them are missing.
TEST(SonralRecords, ValidityRejectsUnusableRecords) {
  struct Case {
    const char* name;
    WAVEFORMATEX w;
  } cases[] = {
      {"zero channels", {1, 0, 8000, 16000, 2, 16, 0}},
      {"block align 0", {7, 1, 8000, 8000, 0, 8, 0}},
      {"pcm align mismatch", {1, 2, 8000, 16000, 2, 16, 0}},
      {"pcm 12 bit", {1, 1, 8000, 16000, 2, 12, 0}},
      {"rate 0", {7, 1, 0, 8000, 1, 8, 0}},
      {"stereo gsm", {0x31, 2, 8000, 1625, 65, 0, 0}},
      {"g729 at 16000", {0x133, 1, 16000, 1000, 10, 0, 0}},
      {"mp3 without its fields", {0x55, 1, 16000, 4000, 1, 0, 0}},
      {"unknown tag", {0x2222, 1, 8000, 8000, 1, 8, 0}},
  };
  for (auto& c : cases) EXPECT_EQ(WavFormatIsValid(&c.w), 0) << c.name;
  EXPECT_EQ(WavFormatIsValid(nullptr), 0);
  EXPECT_EQ(WavFormatPcm(8000, 12, 1, 0), nullptr);
  EXPECT_EQ(WavFormatPcm(8000, 16, 0, 0), nullptr);
  // One byte less than the 18 bytes of fixed fields.
  EXPECT_EQ(WavFormatAlloc(17), nullptr);
}

// The library has to know which records it handed out: a pointer to a local must be reported with
// a nonzero result instead of being released, while null counts as nothing to do.
TEST(SonralRecords, FreeRefusesWhatTheLibraryDidNotHandOut) {
  WAVEFORMATEX local{};
  EXPECT_NE(WavFormatFree(&local), 0);
  EXPECT_EQ(WavFormatFree(nullptr), 0);
  WAVEFORMATEX* r = WavFormatAlloc(30);
  ASSERT_NE(r, nullptr);
  // Room for 12 extra bytes was asked for, yet cbSize starts at 0. Whoever fills the extra bytes
  // must also set cbSize, because readers such as recordBytes go by it.
  EXPECT_EQ(r->cbSize, 0);
  EXPECT_EQ(WavFormatFree(r), 0);
  EXPECT_NE(WavFormatFree(r), 0);  // already released
}

// ---- handles ----------------------------------------------------------------------

TEST(SonralHandles, ForeignAndClosedHandlesAreRefused) {
  TempDir d;
  WriteFile(d / "a.wav", PcmWav(tone(8000, 0.1), 8000, 1));
  auto name = wide(d / "a.wav");
  HWAV w = WavOpen(SONRAL_WAV_VERSION, nullptr, name.c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(WavClose(w), 0);
  char buf[4];
  // The closed handle is now passed on purpose. Each function must notice and answer with its own
  // kind of failure: nonzero from WavClose, -1 from reading and seeking, null from WavGetFormat.
  EXPECT_NE(WavClose(w), 0);
  EXPECT_EQ(WavRead(w, buf, 4), -1);
  EXPECT_EQ(WavSeek(w, 0, 0), -1);
  EXPECT_EQ(WavGetFormat(w, 0), nullptr);

  // Readable memory that no library call handed out, cast in turn to each handle type. The
  // functions have to refuse it and must not treat its contents as their own state.
  int junk[16] = {};
  auto foreignWav = reinterpret_cast<HWAV>(junk);
  EXPECT_EQ(WavRead(foreignWav, buf, 4), -1);
  EXPECT_NE(Sonvert(foreignWav, foreignWav, 0, -1, nullptr, nullptr, 0), 0);
  EXPECT_NE(AcmTerm(reinterpret_cast<HACM>(junk)), 0);
  EXPECT_NE(WavTerm(reinterpret_cast<HWAVINIT>(junk)), 0);
  EXPECT_EQ(AcmDriverLoad(reinterpret_cast<HACM>(junk), 1, 37, u"msg711.acm", "DriverProc", 0), nullptr);

  // The same file opened above with the right version, so the version number is the only thing
  // left that can cause the refusal.
  EXPECT_EQ(WavOpen(0x0100, nullptr, name.c_str(), nullptr, 0, 0, 0), nullptr);  // wrong version
  EXPECT_EQ(WavInitEx(0x0107, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(AcmInit(0x0100, nullptr, 0), nullptr);
}

TEST(SonralHandles, InstanceEndsOnlyAfterItsFilesAndKnowsItsEngines) {
  TempDir d;
  WriteFile(d / "a.wav", PcmWav(tone(8000, 0.1), 8000, 1));
  auto name = wide(d / "a.wav");
  EXPECT_EQ(WavInitEx(SONRAL_WAV_VERSION, nullptr, u"nosuchengine.dll", 0), nullptr);
  // The engine is recognised by the last part of the path, in upper or lower case and after either
  // kind of slash. The test creates no file under these names.
  for (const char16_t* engine : {u"RITMO.DLL", u"C:\\Program Files\\Vantrel\\ritmo.dll", u"/opt/ritmo.dll"}) {
    HWAVINIT byName = WavInitEx(SONRAL_WAV_VERSION, nullptr, engine, 0);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(WavTerm(byName), 0);
  }
  HWAVINIT inst = WavInitEx(SONRAL_WAV_VERSION, nullptr, u"", 0);  // "-tsm" without a value
  ASSERT_NE(inst, nullptr);
  HWAV w = WavOpenEx(SONRAL_WAV_VERSION, nullptr, name.c_str(), nullptr, 0, 0, 0, inst);
  ASSERT_NE(w, nullptr);
  // The open file still uses the instance, so ending it is refused. The refusal must leave the
  // instance intact, because the same call has to succeed once the file is closed.
  EXPECT_NE(WavTerm(inst), 0);
  EXPECT_EQ(WavClose(w), 0);
  EXPECT_EQ(WavTerm(inst), 0);
}

// ---- reading WAV files ----------------------------------------------------------

TEST(SonralWavRead, AcceptsTheLayoutsRecordersWrite) {
  auto s = tone(8000, 0.05);
  auto data = PcmBytes(s);
  std::vector<uint8_t> oddList = {'I', 'N', 'F', 'O', 'x'};  // odd size: a pad byte follows

  // Each of these collects the chunks of one layout; Riff puts the file header around them in the
  // loop below.
  std::vector<uint8_t> plain, listFirst, extensible, truncated, fmt18;
  PutChunk(plain, "fmt ", FormatChunk(1, 1, 8000, 2, 16));
  PutChunk(plain, "data", data);

  // The reader has to step over the five bytes and the pad byte to land on the fmt chunk; without
  // counting the pad it would read the next chunk's name one byte off.
  PutChunk(listFirst, "LIST", oddList);
  PutChunk(listFirst, "fmt ", FormatChunk(1, 1, 8000, 2, 16));
  PutChunk(listFirst, "cue ", std::vector<uint8_t>(28, 0));
  PutChunk(listFirst, "data", data);

  // An extensible format has 22 extra bytes: 2 for the valid bits, 4 for the speaker mask and 16
  // for the GUID. The first two bytes of the GUID hold the real tag, 1, which is why the reader is
  // expected to report plain PCM.
  auto ext = FormatChunk(0xFFFE, 1, 8000, 2, 16);
  Put16(ext, 22);
  Put16(ext, 16);
  Put32(ext, 4);
  std::vector<uint8_t> guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  ext.insert(ext.end(), guid.begin(), guid.end());
  PutChunk(extensible, "fmt ", ext);
  PutChunk(extensible, "data", data);

  // The recording stopped early: the data chunk claims twice what is there.
  PutChunk(truncated, "fmt ", FormatChunk(1, 1, 8000, 2, 16));
  // The last argument is the size written into the chunk's header. 0.05 s at 8000 Hz is 400
  // samples or 800 bytes, so the header claims 1600.
  PutChunk(truncated, "data", data, int64_t(data.size() * 2));

  // A PCM format chunk of 18 bytes: the usual 16 and a cbSize of 0.
  auto f18 = FormatChunk(1, 1, 8000, 2, 16);
  Put16(f18, 0);
  PutChunk(fmt18, "fmt ", f18);
  PutChunk(fmt18, "data", data);

  struct Case {
    const char* name;
    std::vector<uint8_t> chunks;
  } cases[] = {{"plain", plain},
               {"list and cue around fmt", listFirst},
               {"extensible", extensible},
               {"truncated data", truncated},
               {"fmt with cbSize", fmt18}};
  TempDir d;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = d / "in.wav";
    WriteFile(p, Riff(c.chunks));
    auto n16 = wide(p);
    HWAV w = WavOpen(SONRAL_WAV_VERSION, nullptr, n16.c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(w, nullptr);
    // WavGetFormat hands out a record that the caller has to release, hence the guard.
    RecordGuard f(WavGetFormat(w, 0));
    ASSERT_NE(f.p, nullptr);
    EXPECT_EQ(f.p->wFormatTag, 1);
    EXPECT_EQ(f.p->nChannels, 1);
    EXPECT_EQ(f.p->nSamplesPerSec, 8000u);
    // The buffer is 100 bytes larger than the audio, so the read has to stop by itself at the end
    // of the data and return the shorter count.
    std::vector<uint8_t> got(data.size() + 100);
    EXPECT_EQ(WavRead(w, got.data(), long(got.size())), long(data.size()));
    got.resize(data.size());
    EXPECT_EQ(got, data);
    EXPECT_EQ(WavClose(w), 0);
    // The same file once more through the conversion path, which must give the original samples
    // and not only the right bytes.
    EXPECT_EQ(decodeWithLibrary(p), s);
  }
}

TEST(SonralWavRead, SeekAndReadAddressTheStoredAudio) {
  TempDir d;
  std::vector<int16_t> s = {1, 2, 3, 4, 5, 6, 7, 8};
  WriteFile(d / "a.wav", PcmWav(s, 8000, 1));
  auto name = wide(d / "a.wav");
  HWAV w = WavOpen(SONRAL_WAV_VERSION, nullptr, name.c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(w, nullptr);
  uint8_t b[4];
  // Positions are bytes from the start of the audio, not of the file. With two bytes a sample,
  // byte 4 begins the third sample, whose low byte comes first and is 3.
  EXPECT_EQ(WavSeek(w, 4, 0), 4);
  EXPECT_EQ(WavRead(w, b, 4), 4);
  EXPECT_EQ(b[0], 3);
  // Origin 1 counts from the current position. The seek to 4 and the read of 4 bytes make it 8, so
  // moving by 0 reports 8, and -2 then leads to 6, the start of the fourth sample.
  EXPECT_EQ(WavSeek(w, 0, 1), 8);
  EXPECT_EQ(WavSeek(w, -2, 1), 6);
  // Back over what was just read, then on from there.
  for (int want : {4, 5}) {
    EXPECT_EQ(WavRead(w, b, 2), 2);
    EXPECT_EQ(b[0], want);
  }
  // The audio is 16 bytes long. A target past the end or before the start is refused, and so is
  // origin 2.
  EXPECT_EQ(WavSeek(w, 17, 0), -1);
  EXPECT_EQ(WavSeek(w, -1, 0), -1);
  EXPECT_EQ(WavSeek(w, 0, 2), -1);
  // The end itself is a valid position; a read from there returns 0 for no more data, not the -1
  // of a failure.
  EXPECT_EQ(WavSeek(w, 16, 0), 16);
  EXPECT_EQ(WavRead(w, b, 4), 0);
  EXPECT_EQ(WavClose(w), 0);
}

TEST(SonralWavRead, BadHeadersFailCleanly) {
  auto data = PcmBytes(tone(8000, 0.01));
  auto good = FormatChunk(1, 1, 8000, 2, 16);
  // Builds a whole file around a given fmt chunk. The data chunk can be left out, and fmtClaim
  // lets the chunk's header state a size other than the real one.
  auto chunks = [&](std::vector<uint8_t> fmt, bool withData = true, int64_t fmtClaim = -1) {
    std::vector<uint8_t> c;
    PutChunk(c, "fmt ", fmt, fmtClaim);
    if (withData) PutChunk(c, "data", data);
    return Riff(c);
  };
  // Announces 40 extra bytes and then ends, so trusting cbSize would mean reading past the chunk.
  auto cbBeyond = good;
  Put16(cbBeyond, 40);
  // Here cbSize agrees with the chunk, but 4 extra bytes cannot hold the 22 that an extensible
  // format needs to name its real tag.
  auto ext = FormatChunk(0xFFFE, 1, 8000, 2, 16);
  Put16(ext, 4);
  ext.insert(ext.end(), 4, 0);
  auto notRiff = chunks(good);
  notRiff[0] = 'X';
  auto notWave = chunks(good);
  // Bytes 0 to 3 are "RIFF", 4 to 7 the size and 8 to 11 "WAVE", so this spoils only the second
  // name.
  notWave[8] = 'A';

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"only RIFF", {'R', 'I', 'F', 'F'}},
      {"not RIFF", notRiff},
      {"not WAVE", notWave},
      {"fmt under 16 bytes", chunks(std::vector<uint8_t>(good.begin(), good.begin() + 14))},
      {"cbSize beyond its chunk", chunks(cbBeyond)},
      {"fmt larger than the file", chunks(good, true, 0x7FFFFFF0)},
      {"fmt of absurd size", chunks(good, false, 0xFFFFFFFF)},
      {"zero channels", chunks(FormatChunk(1, 0, 8000, 2, 16))},
      {"block align 0", chunks(FormatChunk(1, 1, 8000, 0, 16))},
      {"rate 0", chunks(FormatChunk(1, 1, 0, 2, 16))},
      {"no data chunk", chunks(good, false)},
      {"extensible too short", chunks(ext)},
  };
  TempDir d;
  for (auto& c : cases) {
    std::string p = d / "bad.wav";
    WriteFile(p, c.file);
    auto n16 = wide(p);
    HWAV w = WavOpen(SONRAL_WAV_VERSION, nullptr, n16.c_str(), nullptr, 0, 0, 0);
    // Not an ASSERT, so that one header that is wrongly accepted does not hide the results of the
    // rest.
    EXPECT_EQ(w, nullptr) << c.name;
    if (w) WavClose(w);
  }
  EXPECT_EQ(WavOpen(SONRAL_WAV_VERSION, nullptr, u"/nonexistent/x.wav", nullptr, 0, 0, 0), nullptr);
  // A folder exists but is not a file that can be read as audio, so it has to fail like the
  // missing path above.
  EXPECT_EQ(WavOpen(SONRAL_WAV_VERSION, nullptr, wide(d.path()).c_str(), nullptr, 0, 0, 0), nullptr);
}

TEST(SonralWavRead, BackslashesCountAsSlashes) {
  TempDir d;
  WriteFile(d / "a.wav", PcmWav(tone(8000, 0.01), 8000, 1));
  std::string p = d / "a.wav";
  // No forward slash is left in the path. On Linux a backslash is an ordinary character in a file
  // name, so the file can be found only if the library converts the separators.
  std::replace(p.begin(), p.end(), '/', '\\');
  HWAV w = WavOpen(SONRAL_WAV_VERSION, nullptr, wide(p).c_str(), nullptr, 0, 0, 0);
  EXPECT_NE(w, nullptr);
  WavClose(w);
}

// ---- raw files ------------------------------------------------------------------

TEST(SonralRawFiles, HeaderlessAudioInTheGivenFormat) {
  TempDir d;
  RecordGuard vox(WavFormatVoxadpcm(nullptr, 8000));
  RecordGuard gsm(WavFormatGSM610(nullptr, 8000));
  std::string v = d / "a.vox";
  WriteFile(v, std::vector<uint8_t>(801, 0x08));
  auto v16 = wide(v);
  HWAV w = WavOpenEx(SONRAL_WAV_VERSION, nullptr, v16.c_str(), vox.p, 0, 0, WAV_OPEN_RAW, nullptr);
  ASSERT_NE(w, nullptr);
  RecordGuard f(WavGetFormat(w, 0));
  // There is no header to read a format from, so the file must report exactly the record it was
  // opened with.
  EXPECT_EQ(recordBytes(f.p), recordBytes(vox.p));
  EXPECT_EQ(WavSeek(w, 0, 0), 0);
  uint8_t b[4];
  EXPECT_EQ(WavRead(w, b, 4), 4);  // a raw file's audio starts at byte 0
  EXPECT_EQ(b[0], 0x08);
  WavClose(w);
  // Vox stores 4 bits a sample, two samples to the byte, so 801 bytes give 1602 samples.
  EXPECT_EQ(decodeWithLibrary(v, vox.p, WAV_OPEN_RAW).size(), 1602u);

  // 65-byte GSM blocks: a partial last block is left out, as in a WAV file.
  std::string g = d / "a.gsm";
  // 202 bytes: three whole blocks, which end at byte 195, and 7 bytes over. Position 195 is
  // therefore the end and 196 is refused, and decoding gives 3 * 320 = 960 samples.
  WriteFile(g, std::vector<uint8_t>(65 * 3 + 7, 0));
  w = WavOpenEx(SONRAL_WAV_VERSION, nullptr, wide(g).c_str(), gsm.p, 0, 0, WAV_OPEN_RAW, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(WavSeek(w, 65 * 3, 0), 65 * 3);
  EXPECT_EQ(WavSeek(w, 65 * 3 + 1, 0), -1);
  WavClose(w);
  EXPECT_EQ(decodeWithLibrary(g, gsm.p, WAV_OPEN_RAW).size(), 3u * 320u);
  // A raw file needs its format.
  EXPECT_EQ(WavOpenEx(SONRAL_WAV_VERSION, nullptr, v16.c_str(), nullptr, 0, 0, WAV_OPEN_RAW, nullptr), nullptr);
}

// ---- writing ----------------------------------------------------------------------

TEST(SonralWavWrite, FmtHoldsTheRecordFactCountsSamplesSizesAreSet) {
  TempDir d;
  auto s = tone(8000, 0.5);
  std::string src = d / "src.wav";
  WriteFile(src, PcmWav(s, 8000, 1));
  struct Case {
    const char* name;
    WAVEFORMATEX* rec;
    bool fact;
    uint32_t samples;  // expected fact count
  } cases[] = {
      {"mulaw", WavFormatMulaw(nullptr, 8000), true, 4000},
      {"gsm", WavFormatGSM610(nullptr, 8000), true, 4000},
      {"pcm8 odd", WavFormatPcm(8000, 8, 1, 0), false, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordGuard g(c.rec);
    std::string src2 = src;
    // 3999 samples at 8 bits mono make 3999 bytes of audio, an odd size that forces a pad byte.
    if (std::string(c.name) == "pcm8 odd") {
      src2 = d / "odd.wav";
      WriteFile(src2, PcmWav(std::vector<int16_t>(s.begin(), s.begin() + 3999), 8000, 1));
    }
    std::string dst = d / "out.wav";
    ASSERT_EQ(convert(src2, nullptr, 0, dst, c.rec, 0), 0);
    auto f = ReadBytes(dst);
    ASSERT_GE(f.size(), 12u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    const uint32_t riffSize = Get32(f, 4);
    // The RIFF size leaves out its own name and size field, 8 bytes, but counts everything after
    // them, including a pad byte.
    EXPECT_EQ(riffSize, f.size() - 8);
    auto chunks = Chunks(f);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].id, "fmt ");
    // The fmt chunk is the complete record with its cbSize field, also for PCM, where 16 bytes
    // would be enough.
    EXPECT_EQ(chunks[0].body, recordBytes(c.rec));
    auto fact = std::find_if(chunks.begin(), chunks.end(), [](auto& k) { return k.id == "fact"; });
    EXPECT_EQ(fact != chunks.end(), c.fact);
    if (c.fact && fact != chunks.end()) {
      ASSERT_EQ(fact->body.size(), 4u);
      // Comparing the two low bytes is enough here, because 4000 is 0x0FA0: 0xA0 | 0x0F << 8. A
      // larger expected count would need all four bytes.
      EXPECT_EQ(fact->body[0] | fact->body[1] << 8, int(c.samples));
    }
    auto data = std::find_if(chunks.begin(), chunks.end(), [](auto& k) { return k.id == "data"; });
    ASSERT_NE(data, chunks.end());
    // The size in the header must match the bytes that are really there. It is known only after
    // the audio has been written.
    EXPECT_EQ(data->claimed, data->body.size());
    if (c.rec->wFormatTag == WAVE_FORMAT_GSM610) {
      // The 13 blocks would decode to 13 * 320 = 4160 samples, so the fact count of 4000 is what
      // tells how many of them are real.
      EXPECT_EQ(data->body.size(), 65u * 13);  // 4000 samples fill 12.5 blocks
    }
    if (c.rec->wFormatTag == WAVE_FORMAT_PCM) {
      EXPECT_EQ(data->body.size(), 3999u);
      // The data chunk's own size stays at 3999; the pad byte shows only in the length of the
      // file.
      EXPECT_EQ(f.size() % 2, 0u);  // the odd data chunk is padded
    }
  }
}

// Sorted because a directory iterator promises no order. Comparing the whole list also catches
// temporary files that were left behind beside the destination.
std::vector<std::string> leftovers(const TempDir& d) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(d.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SonralDestination, ReplacedOnlyByACompletedCopy) {
  TempDir d;
  std::string src = d / "src.wav", dst = d / "dst.wav";
  WriteFile(src, PcmWav(tone(8000, 0.2), 8000, 1));
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  RecordGuard ulaw(WavFormatMulaw(nullptr, 8000));
  auto s16 = wide(src), d16 = wide(dst);

  // Each case does something with the two open handles that falls short of a complete copy. What
  // it returns is ignored, since the test looks only at what the destination holds afterwards.
  struct Case {
    const char* name;
    int (*run)(HWAV in, HWAV out);
  } cases[] = {
      {"closed without a copy", [](HWAV, HWAV) { return 0; }},
      {"copy stopped by its caller",
       [](HWAV in, HWAV out) {
         // A nonzero return from the progress callback stops the copy; here that happens at the
         // first report of 50 percent or more, when part of the audio has already been handled.
         return Sonvert(
             in, out, 0, -1, [](void*, int p) { return p >= 50 ? 1 : 0; }, nullptr, 0);
       }},
      {"copy from a bad start", [](HWAV in, HWAV out) { return Sonvert(in, out, 3, -1, nullptr, nullptr, 0); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dst, old);
    HWAV in = WavOpen(SONRAL_WAV_VERSION, nullptr, s16.c_str(), nullptr, 0, 0, 0);
    HWAV out = WavOpenEx(SONRAL_WAV_VERSION, nullptr, d16.c_str(), ulaw.p, 0, 0, 6, nullptr);
    ASSERT_TRUE(in && out);
    c.run(in, out);
    // Closing the destination is the moment of decision: without a finished copy the new contents
    // must be discarded and the three old bytes stay in place.
    WavClose(out);
    WavClose(in);
    EXPECT_EQ(ReadBytes(dst), old);
    EXPECT_EQ(leftovers(d), (std::vector<std::string>{"dst.wav", "src.wav"}));
  }
  // Without an earlier file, a failed conversion leaves no destination at all.
  fs::remove(dst);
  HWAV in = WavOpen(SONRAL_WAV_VERSION, nullptr, s16.c_str(), nullptr, 0, 0, 0);
  HWAV out = WavOpenEx(SONRAL_WAV_VERSION, nullptr, d16.c_str(), ulaw.p, 0, 0, 6, nullptr);
  WavClose(out);
  WavClose(in);
  EXPECT_FALSE(fs::exists(dst));

  WriteFile(dst, old);
  ASSERT_EQ(convert(src, nullptr, 0, dst, ulaw.p, 0), 0);
  // 0.2 s at 8000 Hz is 1600 mu-law bytes, and the header comes on top, so a complete file must be
  // larger than that.
  EXPECT_GT(ReadBytes(dst).size(), 1600u);
  EXPECT_EQ(leftovers(d), (std::vector<std::string>{"dst.wav", "src.wav"}));
  // A folder that does not exist cannot take a destination.
  EXPECT_EQ(WavOpenEx(SONRAL_WAV_VERSION, nullptr, u"/nonexistent/dir/x.wav", ulaw.p, 0, 0, 6, nullptr), nullptr);
}

TEST(SonralCopy, ProgressRisesToOneHundredAndCopiesOnce) {
  TempDir d;
  std::string src = d / "src.wav", dst = d / "dst.ul";
  // Three seconds are 24000 samples, and mu-law takes one byte for each, which gives the file size
  // expected at the end.
  WriteFile(src, PcmWav(tone(8000, 3), 8000, 1));
  RecordGuard ulaw(WavFormatMulaw(nullptr, 8000));
  HWAV in = WavOpen(SONRAL_WAV_VERSION, nullptr, wide(src).c_str(), nullptr, 0, 0, 0);
  HWAV out = WavOpenEx(SONRAL_WAV_VERSION, nullptr, wide(dst).c_str(), ulaw.p, 0, 0, 6 | WAV_OPEN_RAW, nullptr);
  ASSERT_TRUE(in && out);
  std::vector<int> seen;
  ASSERT_EQ(Sonvert(
                in, out, 0, -1,
                [](void* ctx, int p) {
                  // The pointer passed to Sonvert arrives as the first argument, here the vector
                  // of reports. Returning 0 lets the copy go on.
                  static_cast<std::vector<int>*>(ctx)->push_back(p);
                  return 0;
                },
                &seen, 0),
            0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  // Equal neighbours pass this check, so the same percentage may be reported more than once, but
  // it must never fall.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The handles are still open and valid, so these refusals come from their state: the destination
  // has already had its copy, and a destination cannot serve as a source.
  EXPECT_NE(Sonvert(in, out, 0, -1, nullptr, nullptr, 0), 0);  // a destination takes one copy
  EXPECT_NE(Sonvert(out, in, 0, -1, nullptr, nullptr, 0), 0);  // wrong way round
  EXPECT_EQ(WavClose(out), 0);
  EXPECT_EQ(WavClose(in), 0);
  // Read only after the destination was closed, since that is what puts the finished file in
  // place.
  EXPECT_EQ(ReadBytes(dst).size(), 24000u);  // raw: no header
}

// ---- codecs -----------------------------------------------------------------------

struct CodecCase {
  const char* name;
  // A function and not a ready record, so each use gets a fresh one that the caller owns and
  // releases. The lambdas in the table convert to this type because they capture nothing.
  WAVEFORMATEX* (*make)();
  double minSnr;  // dB after a trip through the codec
};

WAVEFORMATEX* makeG726() {
  WAVEFORMATEX* w = WavFormatAlloc(18);
  *w = {0x64, 1, 8000, 4000, 1, 4, 0};
  return w;
}
WAVEFORMATEX* makeG729() {
  // 18 bytes of fixed fields and 4 extra bytes, the number that cbSize states in the next line.
  WAVEFORMATEX* w = WavFormatAlloc(22);
  *w = {0x133, 1, 8000, 1000, 10, 0, 4};
  return w;
}
WAVEFORMATEX* makeG7231() {
  WAVEFORMATEX* w = WavFormatAlloc(32);
  *w = {0x42, 1, 8000, 800, 24, 0, 14};
  // The third of the 14 extra bytes, as they begin at offset 18. It has to be set apart from the
  // assignment, which covers only the fixed fields.
  reinterpret_cast<uint8_t*>(w)[20] = 2;
  return w;
}
// cbSize is taken from the length of the extra bytes, so the two cannot disagree. The bits per
// sample are fixed at 16.
WAVEFORMATEX* makeWma(uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg, uint16_t align,
                      std::vector<uint8_t> extra) {
  WAVEFORMATEX* w = WavFormatAlloc(18 + extra.size());
  *w = {tag, ch, rate, avg, align, 16, uint16_t(extra.size())};
  // The extra bytes follow directly after the 18 bytes of fixed fields.
  std::copy(extra.begin(), extra.end(), reinterpret_cast<uint8_t*>(w) + 18);
  return w;
}
// The record wants bytes per second, and 1 kbit/s is 125 of them, so 128 becomes 16000. The block
// size is the whole-byte length of a frame: 144 * 128000 / 44100 gives 417 for the stereo case,
// and 72 * 32000 / 16000 gives 144 at 16 kHz, where a frame has half as many samples.
WAVEFORMATEX* makeMp3(uint32_t kbps, uint32_t rate, uint16_t ch, uint16_t blockSize, uint16_t frames) {
  auto* m = reinterpret_cast<MPEGLAYER3WAVEFORMAT*>(WavFormatAlloc(30));
  m->wfx = {0x55, ch, rate, kbps * 125, 1, 0, 12};
  m->wID = 1;
  m->fdwFlags = 2;
  m->nBlockSize = blockSize;
  m->nFramesPerBlock = frames;
  m->nCodecDelay = 1393;
  // The embedded record sits at the start of the allocation, so this is the same address that
  // WavFormatAlloc returned and WavFormatFree will take it back.
  return &m->wfx;
}

// The limits differ widely because the codecs do. G.729A and G.723.1 model speech and do not
// follow the waveform closely, so their figures are low even when they work as intended.
const CodecCase kCodecs[] = {
    {"pcm8", [] { return WavFormatPcm(8000, 8, 1, 0); }, 25},
    {"mulaw", [] { return WavFormatMulaw(nullptr, 8000); }, 32},
    {"alaw", [] { return WavFormatAlaw(nullptr, 8000); }, 32},
    {"vox", [] { return WavFormatVoxadpcm(nullptr, 8000); }, 20},
    {"gsm", [] { return WavFormatGSM610(nullptr, 8000); }, 24},
    {"g726", makeG726, 30},
    {"g729a", makeG729, 6},
    {"mp3", [] { return makeMp3(32, 16000, 1, 144, 1); }, 40},
    {"mp3 stereo", [] { return makeMp3(128, 44100, 2, 417, 1); }, 50},
    {"g723.1", makeG7231, 14},
    {"wma v1",
     [] {
       return makeWma(0x160, 1, 44100, 4005, 186, {0x00, 0x08, 0x01, 0x00});
     },
     35},
    {"wma v2",
     [] {
       return makeWma(0x161, 2, 44100, 6000, 278, {0, 8, 0, 0, 1, 0, 0, 0, 0, 0});
     },
     35},
};

TEST(SonralCodecs, EachEncodingSurvivesARoundTrip) {
  TempDir d;
  for (const auto& c : kCodecs) {
    SCOPED_TRACE(c.name);
    RecordGuard fmt(c.make());
    uint32_t rate = fmt.p->nSamplesPerSec;
    uint16_t ch = fmt.p->nChannels;
    auto s = tone(rate, 1.0);
    std::string src = d / "src.wav", enc = d / "enc.wav";
    WriteFile(src, PcmWav(tone(rate, 1.0, ch), rate, ch));
    ASSERT_EQ(convert(src, nullptr, 0, enc, fmt.p, 0), 0);
    auto back = decodeWithLibrary(enc);
    // More samples than went in are allowed, because codecs that work in blocks fill up the last
    // one. Fewer would mean that audio was lost.
    ASSERT_GE(back.size(), s.size() * ch);
    std::vector<int16_t> first;
    // The reference is mono, so for stereo only the left of each pair is kept.
    for (size_t i = 0; i < back.size(); i += ch) first.push_back(back[i]);
    double snr = snrDb(s, first);
    EXPECT_GE(snr, c.minSnr);
    RecordProperty(c.name, std::to_string(snr));
  }
}

// Every 16-bit value, through the encoder and back: the levels rise with the value, the
// top level is the law's, and each value comes back as the level of the step it lies in
// (within half the wider step beside that level, plus the bits the law drops before coding:
// 2 for mu-law, 3 for A-law), clipped at the top of the range.
TEST(SonralCodecs, G711GivesEveryValueTheLevelOfItsStep) {
  struct Law {
    const char* name;
    WAVEFORMATEX* (*make)(WAVEFORMATEX*, long);
    int dropped;  // input resolution of the law
    int top;      // largest level
  };
  const Law laws[] = {{"mulaw", WavFormatMulaw, 4, 32124}, {"alaw", WavFormatAlaw, 8, 32256}};
  TempDir d;
  std::vector<int16_t> all;
  // The counter is an int because an int16_t could never reach 32768 and the loop would not end.
  // The values go up by one each, so position i holds the value i - 32768.
  for (int v = -32768; v < 32768; ++v) all.push_back(int16_t(v));
  std::string src = d / "all.wav";
  WriteFile(src, PcmWav(all, 8000, 1));
  for (const Law& law : laws) {
    SCOPED_TRACE(law.name);
    RecordGuard fmt(law.make(nullptr, 8000));
    std::string enc = d / (std::string(law.name) + ".wav");
    ASSERT_EQ(convert(src, nullptr, 0, enc, fmt.p, 0), 0);
    auto back = decodeWithLibrary(enc);
    ASSERT_EQ(back.size(), all.size());
    // The levels are collected from the decoded values themselves, not from a table. Sorting has
    // to come first, as unique removes only neighbours that are equal.
    std::vector<int> levels(back.begin(), back.end());
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    EXPECT_EQ(levels.size(), std::string(law.name) == "mulaw" ? 255u : 256u);  // mu-law has two zeros
    EXPECT_EQ(levels.back(), law.top);
    int failures = 0;
    // Stops after about five reports, since one wrong step would otherwise print thousands of
    // lines.
    for (size_t i = 0; i < all.size() && failures < 5; ++i) {
      // The input rises all the way through, so a decoded value below its predecessor means the
      // levels are out of order.
      if (i > 0 && back[i] < back[i - 1]) ++failures, ADD_FAILURE() << all[i] << " falls to " << back[i];
      // Values beyond the top level can only come back as that level: 32767 in mu-law is judged as
      // 32124.
      int x = std::clamp<int>(all[i], -law.top, law.top);
      // Every decoded value is in the list built from them, so the search always finds an exact
      // match and never the end.
      auto at = std::lower_bound(levels.begin(), levels.end(), int(back[i]));
      // The distances to the neighbouring levels, with 0 where there is none. At the top of mu-law
      // the level below 32124 is 31100, so the distance is 1024 and the check allows 1024 / 2 + 4
      // = 516. The input 31700 comes back as 32124, which is 424 away and passes.
      int below = at == levels.begin() ? 0 : *at - *(at - 1), above = at + 1 == levels.end() ? 0 : *(at + 1) - *at;
      if (std::abs(back[i] - x) > std::max(below, above) / 2 + law.dropped)
        ++failures, ADD_FAILURE() << all[i] << " comes back as " << back[i];
    }
  }
}

// libavcodec's WMA encoder takes no rate below 24 kbit/s: the 8 kbit/s record is still
// written, in its own 64-byte packets; a record no encoder meets (0 kbit/s, 1-byte packets)
// is refused when the destination is opened, so nothing is left behind.
TEST(SonralCodecs, WmaBelowWhatTheEncoderTakes) {
  TempDir d;
  std::string src = d / "src.wav", dst = d / "low.wav";
  WriteFile(src, PcmWav(tone(8000, 0.5), 8000, 1));
  RecordGuard low(makeWma(0x161, 1, 8000, 1000, 64, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}));
  EXPECT_EQ(WavFormatCanWrite(low.p, 0), 1);
  ASSERT_EQ(convert(src, nullptr, 0, dst, low.p, 0), 0);
  // Half a second is 4000 samples; the lower bound asks for most of them and leaves room for what
  // is missing at the edges.
  EXPECT_GT(decodeWithLibrary(dst, nullptr, 0).size(), 3000u);

  // Clears away the first conversion's file, so that the last check speaks only about the refused
  // one.
  fs::remove(dst);
  RecordGuard none(makeWma(0x161, 1, 8000, 16, 1, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
  // Being valid and being writable are separate questions: this record describes a possible file,
  // but no encoder can produce it.
  ASSERT_NE(WavFormatIsValid(none.p), 0);
  EXPECT_EQ(WavFormatCanWrite(none.p, 0), 0);
  EXPECT_EQ(WavOpenEx(SONRAL_WAV_VERSION, nullptr, wide(dst).c_str(), none.p, 0, 0, 6, nullptr), nullptr);
  EXPECT_NE(convert(src, nullptr, 0, dst, none.p, 0), 0);
  EXPECT_FALSE(fs::exists(dst));
}

TEST(SonralCodecs, WmaFilesKeepTheirStatedBitRate) {
  // Records whose block holds several encoder frames, and ones the encoder meets exactly.
  struct Case {
    const char* name;
    WAVEFORMATEX* rec;
  } cases[] = {
      {"160 kbit/s stereo, 3716-byte blocks",
       makeWma(0x161, 2, 44100, 20004, 3716, {0x00, 0x00, 0x01, 0x00, 0x0F, 0x00, 0x20, 0x74, 0x00, 0x00})},
      {"32 kbit/s mono, 186-byte blocks", makeWma(0x160, 1, 44100, 4005, 186, {0x00, 0x08, 0x01, 0x00})},
  };
  TempDir d;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordGuard g(c.rec);
    std::string src = d / "src.wav", dst = d / "wma.wav";
    uint16_t ch = c.rec->nChannels;
    WriteFile(src, PcmWav(tone(44100, 2.0, ch), 44100, ch));
    ASSERT_EQ(convert(src, nullptr, 0, dst, c.rec, 0), 0);
    auto chunks = Chunks(ReadBytes(dst));
    auto data = std::find_if(chunks.begin(), chunks.end(), [](auto& k) { return k.id == "data"; });
    ASSERT_NE(data, chunks.end());
    WAVEFORMATEX written;
    // The block size is taken from the record in the file, since that is the one a reader will
    // divide the data by.
    memcpy(&written, chunks[0].body.data(), sizeof written);
    EXPECT_EQ(data->body.size() % written.nBlockAlign, 0u);
    // Allows a quarter more than the stated rate: 2 s at 20004 bytes per second may take up to
    // 50010 bytes, and at 4005 up to 10012.
    EXPECT_LE(double(data->body.size()), 2.0 * c.rec->nAvgBytesPerSec * 1.25);
    auto all = decodeWithLibrary(dst);
    std::vector<int16_t> first;
    for (size_t i = 0; i < all.size(); i += ch) first.push_back(all[i]);
    EXPECT_GE(snrDb(tone(44100, 2.0), first), 30);
  }
}

TEST(SonralCodecs, SameEncodingIsCopiedUnchanged) {
  TempDir d;
  std::string src = d / "src.wav", gsm = d / "a.wav", copy = d / "b.wav";
  WriteFile(src, PcmWav(tone(8000, 0.5), 8000, 1));
  RecordGuard g(WavFormatGSM610(nullptr, 8000));
  ASSERT_EQ(convert(src, nullptr, 0, gsm, g.p, 0), 0);
  // Without a destination record the source's own encoding is used. GSM loses detail with every
  // encoding, so equal files show that the blocks were copied and not decoded and encoded again.
  ASSERT_EQ(convert(gsm, nullptr, 0, copy, nullptr, 0), 0);
  EXPECT_EQ(ReadBytes(copy), ReadBytes(gsm));
}

// ---- rate, channels and speed -------------------------------------------------------

TEST(SonralConversion, RateAndChannelsFollowTheDestination) {
  TempDir d;
  struct Case {
    const char* name;
    uint32_t inRate;
    uint16_t inCh;
    uint32_t outRate;
    uint16_t outCh;
  } cases[] = {
      {"16000 stereo to 8000 mono", 16000, 2, 8000, 1},
      {"8000 mono to 22050 stereo", 8000, 1, 22050, 2},
      {"44100 mono to 8000 mono", 44100, 1, 8000, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = d / "src.wav", dst = d / "dst.raw";
    WriteFile(src, PcmWav(tone(c.inRate, 1.0, c.inCh), c.inRate, c.inCh));
    RecordGuard out(WavFormatPcm(c.outRate, 16, c.outCh, 0));
    ASSERT_EQ(convert(src, nullptr, 0, dst, out.p, WAV_OPEN_RAW), 0);
    auto got = samplesOf(ReadBytes(dst));
    // Checked before the division, because a partial frame would shift the channels against each
    // other.
    ASSERT_EQ(got.size() % c.outCh, 0u);
    size_t frames = got.size() / c.outCh;
    // One percent of a second is allowed for the resampler's edges, so 80 frames at 8000 Hz.
    EXPECT_NEAR(double(frames), double(c.outRate), c.outRate * 0.01);
    std::vector<int16_t> first;
    for (size_t i = 0; i < frames; ++i) first.push_back(got[i * c.outCh]);
    if (c.outCh == 2) {
      // Both channels must be identical when the source is mono. ASSERT stops at the first
      // difference, where EXPECT could report thousands.
      for (size_t i = 0; i < frames; ++i) ASSERT_EQ(got[2 * i], got[2 * i + 1]);
    }
    EXPECT_GE(snrDb(tone(c.outRate, 1.0), first, 50), 30);
  }
}

TEST(SonralConversion, SpeedChangesDurationAndHundredIsExact) {
  TempDir d;
  std::string src = d / "src.wav";
  auto s = tone(8000, 1.0);
  WriteFile(src, PcmWav(s, 8000, 1));
  RecordGuard pcm(WavFormatPcm(8000, 16, 1, 0));
  RecordGuard ulaw(WavFormatMulaw(nullptr, 8000));
  struct Case {
    int speed;
    // 8000 frames times 100 / speed: 50 doubles them to 16000, 80 gives 10000, and 140 gives 5714
    // after rounding down.
    size_t frames;
  } cases[] = {{100, 8000}, {50, 16000}, {80, 10000}, {140, 5714}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.speed);
    std::string dst = d / "dst.raw";
    ASSERT_EQ(convert(src, nullptr, 0, dst, pcm.p, WAV_OPEN_RAW, c.speed), 0);
    auto got = samplesOf(ReadBytes(dst));
    EXPECT_NEAR(double(got.size()), double(c.frames), 2.0);
    if (c.speed == 100) {
      // At 100 the audio must pass through untouched, sample by sample, and not merely keep its
      // length.
      EXPECT_EQ(got, s);
    }
  }
  // A speed change with a different destination encoding runs through the same path.
  std::string ul = d / "dst.wav";
  ASSERT_EQ(convert(src, nullptr, 0, ul, ulaw.p, 0, 50), 0);
  EXPECT_NEAR(double(decodeWithLibrary(ul).size()), 16000, 2);
  // Levels the engine cannot serve are refused.
  HWAV in = WavOpen(SONRAL_WAV_VERSION, nullptr, wide(src).c_str(), nullptr, 0, 0, 0);
  EXPECT_NE(WavSetSpeed(in, -1, 0, 1), 0);
  EXPECT_NE(WavSetSpeed(in, -1, 5000, 1), 0);
  RecordGuard wrong(WavFormatPcm(16000, 16, 1, 0));
  // The source has 8000 samples a second, so asking it to deliver 16000 is refused here.
  EXPECT_NE(WavSetFormat(in, wrong.p, 2), 0);
  // One source copied twice, its speed changed before and between the copies: each copy
  // starts on a fresh pipeline at the speed set last.
  auto copyOf = [&](const std::string& name) {
    HWAV out = WavOpen(SONRAL_WAV_VERSION, nullptr, wide(d / name).c_str(), pcm.p, 0, 0, WAV_OPEN_RAW | 6);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // the samples.
    EXPECT_EQ(Sonvert(in, out, 0, -1, nullptr, nullptr, 0), 0);
    EXPECT_EQ(WavClose(out), 0);
    return samplesOf(ReadBytes(d / name));
  };
  ASSERT_EQ(WavSetSpeed(in, -1, 80, 1), 0);
  ASSERT_EQ(WavSetSpeed(in, -1, 50, 1), 0);
  // The reference is made through a separate source handle at speed 50, the value set last above.
  // If the earlier 80 still had an effect, the copies would differ from it.
  ASSERT_EQ(convert(src, nullptr, 0, d / "once.raw", pcm.p, WAV_OPEN_RAW, 50), 0);
  const auto once = samplesOf(ReadBytes(d / "once.raw"));
  EXPECT_EQ(copyOf("first.raw"), once);
  // The second copy must start from the beginning again, with nothing left over from the first one
  // in the shared source handle.
  EXPECT_EQ(copyOf("again.raw"), once);
  ASSERT_EQ(WavSetSpeed(in, -1, 140, 1), 0);
  EXPECT_NEAR(double(copyOf("faster.raw").size()), 5714, 2.0);
  WavClose(in);
}

TEST(SonralConversion, SuggestionIsPcmAtTheSourceRateAndChannels) {
  RecordGuard gsm(WavFormatGSM610(nullptr, 8000));
  RecordGuard s(WavOutFormatSuggest(nullptr, -1, gsm.p, 0));
  ASSERT_NE(s.p, nullptr);
  RecordGuard want(WavFormatPcm(8000, 16, 1, 0));
  // The GSM record states 0 bits per sample, yet the suggestion must be 16-bit PCM; only the rate
  // and the channels carry over.
  EXPECT_EQ(recordBytes(s.p), recordBytes(want.p));
  WAVEFORMATEX bad{0x2222, 1, 8000, 8000, 1, 8, 0};
  EXPECT_EQ(WavOutFormatSuggest(nullptr, -1, &bad, 0), nullptr);
}

// ---- start-up ---------------------------------------------------------------------

bool mapped(const char* library) {
  // Linux lists each file mapped into the process here. The name is searched as part of the line,
  // so "libsoxr" also matches a file name with a version behind it.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

// Run alone in a fresh process by the test below: the heavy libraries stay unloaded
// until a file needs them.
TEST(SonralStartup, DISABLED_HeavyLibrariesWaitForTheirFirstFile) {
  TempDir d;
  std::string src = d / "src.wav", ul = d / "ul.wav";
  WriteFile(src, PcmWav(tone(8000, 0.2), 8000, 1));
  RecordGuard ulaw(WavFormatMulaw(nullptr, 8000));
  ASSERT_EQ(convert(src, nullptr, 0, ul, ulaw.p, 0), 0);
  ASSERT_EQ(convert(ul, nullptr, 0, d / "copy.wav", nullptr, 0, 80), 0);
  // These checks must come before the two conversions below, which bring in libsoxr and
  // libavcodec. Everything up to here, a mu-law encode and a speed change, has to manage without
  // them.
  for (const char* lib : {"libavcodec", "libsoxr", "libmpg123", "libgomp", "libtiff"}) EXPECT_FALSE(mapped(lib)) << lib;
  RecordGuard pcm16k(WavFormatPcm(16000, 16, 1, 0));
  // Going from 8000 to 16000 samples a second is the first step that needs the resampler.
  ASSERT_EQ(convert(ul, nullptr, 0, d / "16k.wav", pcm16k.p, 0), 0);
  EXPECT_TRUE(mapped("libsoxr"));
  RecordGuard g7231(makeG7231());
  ASSERT_EQ(convert(src, nullptr, 0, d / "g.wav", g7231.p, 0), 0);
  EXPECT_TRUE(mapped("libavcodec"));
}

TEST(SonralStartup, HeavyLibrariesAreOpenedOnFirstUse) {
  // The test binary starts itself again, because tests that ran earlier in this process may
  // already have loaded the libraries.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // Must match the name of the test above exactly: by default a run that selects no test also
  // exits with 0, so after a rename this one would pass without checking anything.
  std::string filter = "--gtest_filter=SonralStartup.DISABLED_HeavyLibrariesWaitForTheirFirstFile";
  std::string also = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), also.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The child's failed checks arrive here only as its exit status. WIFEXITED is tested first
  // because WEXITSTATUS means nothing after a crash.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- codec manager ----------------------------------------------------------------

TEST(SonralCodecManager, BuiltInDriverNamesRegisterWithoutFiles) {
  HACM a = AcmInit(SONRAL_ACM_VERSION, nullptr, 0);
  HACM b = AcmInit(SONRAL_ACM_VERSION, nullptr, 0);  // several at once
  ASSERT_TRUE(a && b);
  // Names the library knows by itself, in mixed case; no files are provided for them.
  const char16_t* names[] = {u"msg711.acm",   u"msgsm32.acm",  u"qadpcm.acm",  u"g726.acm",    u"L3CODECA.ACM",
                             u"l3codecp.acm", u"sl_g729a.acm", u"sl_g723.acm", u"msaud32.acm", u"emg726.dll"};
  std::vector<HACMDRV> loaded;
  for (auto n : names) {
    HACMDRV h = AcmDriverLoad(a, 1, 37, n, "DriverProc", 0);
    EXPECT_NE(h, nullptr);
    loaded.push_back(h);
  }
  EXPECT_EQ(AcmDriverLoad(a, 0, 0, u"nosuch.acm", "DriverProc", 0), nullptr);
  // A driver belongs to the manager that loaded it. The refusal must leave it loaded, since its
  // owner unloads it successfully in the next step.
  EXPECT_NE(AcmDriverUnload(b, loaded[0]), 0);  // not b's driver
  EXPECT_EQ(AcmDriverUnload(a, loaded[0]), 0);
  EXPECT_NE(AcmDriverUnload(a, loaded[0]), 0);
  EXPECT_EQ(AcmTerm(a), 0);  // unloads the rest
  // Ending the manager has already released this driver, and the manager's own handle is no longer
  // valid either.
  EXPECT_NE(AcmDriverUnload(a, loaded[1]), 0);
  EXPECT_EQ(AcmTerm(b), 0);
  EXPECT_NE(AcmTerm(b), 0);
}

TEST(SonralCodecManager, ExternalDriverIsLoadedThroughItsEntryPoint) {
  // The test driver runs inside this process and records its calls in this variable, which starts
  // out empty.
  const ScopedEnv log("SONRAL_TEST_DRIVER_LOG", "");
  HACM acm = AcmInit(SONRAL_ACM_VERSION, nullptr, 0);
  std::u16string path = wide(SONRAL_TEST_DRIVER);
  HACMDRV drv = AcmDriverLoad(acm, 1, 40, path.c_str(), "DriverProc", 0);
  ASSERT_NE(drv, nullptr);
  // The number is 1 * 65536 + 40, the two values given to AcmDriverLoad packed into one.
  EXPECT_STREQ(getenv("SONRAL_TEST_DRIVER_LOG"), "load:65576 open:65576 ");
  EXPECT_EQ(AcmDriverLoad(acm, 1, 40, path.c_str(), "NoSuchEntry", 0), nullptr);
  {
    // Holds only within this block, so the driver's refusal to open is limited to the one load
    // that must fail.
    const ScopedEnv refuse("SONRAL_TEST_DRIVER_REFUSE", "1");
    EXPECT_EQ(AcmDriverLoad(acm, 1, 40, path.c_str(), "DriverProc", 0), nullptr);
  }
  // The failed attempts above may have left entries of their own, so the log is emptied to show
  // the unloading alone.
  log.Set("");
  EXPECT_EQ(AcmDriverUnload(acm, drv), 0);
  // The reverse of loading: the driver is closed before it is freed.
  EXPECT_STREQ(getenv("SONRAL_TEST_DRIVER_LOG"), "close:65576 free:65576 ");
  EXPECT_EQ(AcmTerm(acm), 0);
}

}  // namespace
