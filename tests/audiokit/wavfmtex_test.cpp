// Format keywords, the records built from them, the WMA table and MPEG layer-3 headers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "trace_capture.h"
#include "wavfmtex.h"

namespace {

// Checks how keywords, numeric parameters and MPEG frame headers turn into wave format records,
// and how those records are checked and printed. Records are held in Format, so each one goes back
// through WavFormatFree even when an assertion leaves the test early. The layer-3 tests take a
// record's numbers back into Mp3HeaderBuild and give the result to WavFormatCheck, which ties the
// parser, the tables and the checker together. The printing tests compare text gathered by
// TraceCapture, whose scope decides which output is seen.
struct FormatDeleter {
  void operator()(WAVEFORMATEX* f) const { WavFormatFree(f); }
};
using Format = std::unique_ptr<WAVEFORMATEX, FormatDeleter>;

// The length comes from the record itself: the 18-byte base plus cbSize, so a G.729a record with
// cbSize 4 gives 22 bytes. A wrong cbSize therefore shows up as a length mismatch. The pointer
// must not be null.
std::vector<uint8_t> Bytes(const WAVEFORMATEX* f) {
  auto* p = reinterpret_cast<const uint8_t*>(f);
  return {p, p + sizeof(WAVEFORMATEX) + f->cbSize};
}

// ---- keywords ---------------------------------------------------------------

struct KeywordCase {
  const char16_t* text;
  uint16_t tag, channels;
  uint32_t rate;
  uint16_t bits;  // 0xFFFF: not checked (the library's own records)
};

class KeywordTest : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(KeywordTest, GivesTheRecord) {
  const auto& c = GetParam();
  // The assertion on the next line has to precede the field checks, because text that is not a
  // keyword gives a null record.
  Format f(WavFormatParse(c.text));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->wFormatTag, c.tag);
  EXPECT_EQ(f->nChannels, c.channels);
  EXPECT_EQ(f->nSamplesPerSec, c.rate);
  if (c.bits != 0xFFFF) {
    EXPECT_EQ(f->wBitsPerSample, c.bits);
  }
}

// The cases cover upper and lower case and the prefixes '-', '/', '.' and none. Numbers after -pcm
// are rate, bits and channels; those after -mp3 and -wma are kbit/s, rate, channels and flags.
// Empty fields are skipped, so -PCM:,22050,,8,2 gives the same values as -pcm:22050,8,2.
INSTANTIATE_TEST_SUITE_P(
    Keywords, KeywordTest,
    ::testing::Values(KeywordCase{u"-ULAW", 7, 1, 8000, 8}, KeywordCase{u"/ulaw", 7, 1, 8000, 8},
                      KeywordCase{u".ulaw", 7, 1, 8000, 8}, KeywordCase{u"mulaw", 7, 1, 8000, 8},
                      KeywordCase{u"-alaw", 6, 1, 8000, 8}, KeywordCase{u".VOX", 0x17, 1, 8000, 0xFFFF},
                      KeywordCase{u"-gsm", 0x31, 1, 8000, 0xFFFF}, KeywordCase{u"-g729a", 0x133, 1, 8000, 0},
                      KeywordCase{u"-G7231", 0x42, 1, 8000, 0}, KeywordCase{u"-g721", 0x64, 1, 8000, 4},
                      KeywordCase{u".g726", 0x64, 1, 8000, 4}, KeywordCase{u"-raw", 1, 1, 8000, 16},
                      KeywordCase{u"-pcm", 1, 1, 8000, 16}, KeywordCase{u"-pcm:22050,8,2", 1, 2, 22050, 8},
                      KeywordCase{u"-PCM:,22050,,8,2", 1, 2, 22050, 8}, KeywordCase{u"-mp3", 85, 1, 16000, 0},
                      KeywordCase{u"-mp3:128,44100,2", 85, 2, 44100, 0}, KeywordCase{u"-wma", 353, 1, 8000, 16},
                      KeywordCase{u"-wma:8,8000,1,1", 352, 1, 8000, 16},
                      KeywordCase{u"-wma:32,44100,1", 353, 1, 44100, 16},
                      KeywordCase{u"-wma:12,16000,1,1", 352, 1, 16000, 16}));

// These are mostly near misses: a trailing letter, a rate off by one, a flags value that matches
// no row. -wma:32,44100,1,1 fails although a row with flags 65537 exists for the same numbers, so
// flags are compared whole and not bit by bit.
TEST(KeywordTest, OtherTextGivesNoRecord) {
  for (const char16_t* text :
       {u"-wav", u".wav", u"", u"-", u"-speed:80", u"-ulawx", u"-mp3:128,44100,2,1", u"-mp3:48,32000,1,3",
        u"-mp3:33,16000,1", u"-mp3:32,16001,1", u"-wma:32,44100,1,1", u"-wma:7,8000,1"}) {
    Format f(WavFormatParse(text));
    EXPECT_EQ(f, nullptr) << StrExToUtf8(text);
  }
}

// Every byte is compared, with multi-byte fields stored low byte first: 0x40, 0x1F is 0x1F40, or
// 8000 samples/s.
TEST(BuiltRecords, AreExact) {
  struct Case {
    WAVEFORMATEX* (*build)(WAVEFORMATEX*);
    std::vector<uint8_t> bytes;
  } cases[] = {
      {WavFormatG729a, {0x33, 0x01, 1, 0, 0x40, 0x1F, 0, 0, 0xE8, 0x03, 0, 0, 10, 0, 0, 0, 4, 0, 0, 0, 0, 0}},
      {WavFormatG7231, {0x42, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x20, 0x03, 0, 0, 24, 0, 0, 0,
                        14,   0, 0, 0, 2,    0,    0, 0, 0,    0,    0, 0, 0,  0, 0, 0}},
      {WavFormatG726, {0x64, 0, 1, 0, 0x40, 0x1F, 0, 0, 0xA0, 0x0F, 0, 0, 1, 0, 4, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Given a null argument, the builder supplies the record itself, and Format then frees it.
    Format f(c.build(nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Bytes(f.get()), c.bytes);
  }
}

// ---- WMA table ----------------------------------------------------------------

TEST(WmaTable, TellingRowsAreExact) {
  struct Case {
    long bitRate, rate, channels;
    // The lowest bit selects the tag: 1 and 65537 give 352 with 4 extra bytes, 2 gives 353 with
    // 10.
    uint32_t flags;
    // The average byte rate is stored per row and need not be the nominal rate times 125. The 32
    // kbit/s row holds 0x0FA5, which is 4005 and not 4000, and the row with bit rate 0 holds 16.
    std::vector<uint8_t> bytes;
  } cases[] = {
      {8, 8000, 1, 1, {0x60, 1, 1, 0, 0x40, 0x1F, 0, 0, 0xE8, 3, 0, 0, 64, 0, 16, 0, 4, 0, 0, 2, 0, 0}},
      {8, 8000, 1, 2, {0x61, 1, 1,  0, 0x40, 0x1F, 0, 0, 0xE8, 3, 0,    0, 64, 0,
                       16,   0, 10, 0, 0,    2,    0, 0, 0,    0, 0x40, 0, 0,  0}},
      {32, 44100, 1, 65537, {0x60, 1, 1, 0, 0x44, 0xAC, 0, 0, 0xA5, 0x0F, 0, 0, 186, 0, 16, 0, 4, 0, 0, 8, 1, 0}},
      {160, 44100, 2, 2, {0x61, 1, 2,  0, 0x44, 0xAC, 0, 0, 0x24, 0x4E, 0,    0,    0x84, 0x0E,
                          16,   0, 10, 0, 0,    0,    1, 0, 0x0F, 0,    0x20, 0x74, 0,    0}},
      {0, 8000, 1, 2, {0x61, 1, 1, 0, 0x40, 0x1F, 0, 0, 16, 0, 0, 0, 1, 0, 16, 0, 10, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Format f(WavFormatWma(nullptr, c.bitRate, c.rate, c.channels, c.flags));
    ASSERT_NE(f, nullptr) << c.bitRate << "," << c.rate;
    EXPECT_EQ(Bytes(f.get()), c.bytes) << c.bitRate << "," << c.rate << "," << c.flags;
  }
  // The default is the 8 kbit/s mono row of flags 2, and flags 0 means 2.
  Format byDefault(WavFormatWma(nullptr, -1, -1, -1, 0)), byFlags(WavFormatWma(nullptr, 8, 8000, 1, 2));
  EXPECT_EQ(Bytes(byDefault.get()), Bytes(byFlags.get()));
}

TEST(WmaTable, EveryRowIsConsistentAndFoundByItsKey) {
  std::set<std::vector<uint32_t>> keys;
  for (const auto& row : g_wmaTable) {
    SCOPED_TRACE(testing::Message() << row.bitRate << "," << row.samplesPerSec << "," << row.channels << ","
                                    << row.flags);
    // These four numbers are all that the lookup is given, so two rows sharing them could not be
    // told apart.
    EXPECT_TRUE(keys.insert({row.bitRate, row.samplesPerSec, row.channels, row.flags}).second) << "duplicate key";
    WAVEFORMATEX rec;
    std::memcpy(&rec, row.record, sizeof rec);
    EXPECT_EQ(rec.nSamplesPerSec, row.samplesPerSec);
    EXPECT_EQ(rec.nChannels, row.channels);
    EXPECT_EQ(rec.wFormatTag, (row.flags & 1) ? 352 : 353);
    EXPECT_EQ(rec.cbSize, rec.wFormatTag == 352 ? 4 : 10);
    EXPECT_GT(rec.nAvgBytesPerSec, 0u);
    EXPECT_GT(rec.nBlockAlign, 0u);
    Format f(WavFormatWma(nullptr, row.bitRate, static_cast<long>(row.samplesPerSec), row.channels, row.flags));
    ASSERT_NE(f, nullptr);
    // 28 bytes are the 18-byte base plus the 10 extra bytes of tag 353. A tag 352 record uses only
    // 22 of them, but the result must still be readable and equal to the row for all 28.
    EXPECT_EQ(0, std::memcmp(f.get(), row.record, 28)) << "all 28 bytes are copied";
  }
}

// ---- MPEG layer 3 ---------------------------------------------------------------

struct Mp3Case {
  const char16_t* text;
  std::vector<uint8_t> header;
  uint32_t avgBytes;
  // The block size covers all frames of a block, so it is the whole bytes of one frame times
  // framesPerBlock.
  uint16_t blockSize, framesPerBlock;
};

class Mp3KeywordTest : public ::testing::TestWithParam<Mp3Case> {};

TEST_P(Mp3KeywordTest, HeaderAndRecord) {
  const auto& c = GetParam();
  Format f(WavFormatParse(c.text));
  ASSERT_NE(f, nullptr);
  MPEGLAYER3WAVEFORMAT rec;
  std::memcpy(&rec, f.get(), sizeof rec);
  EXPECT_EQ(rec.wfx.wFormatTag, 85);
  EXPECT_EQ(rec.wfx.nAvgBytesPerSec, c.avgBytes);
  EXPECT_EQ(rec.wfx.nBlockAlign, 1);
  EXPECT_EQ(rec.wfx.cbSize, 12);
  EXPECT_EQ(rec.wID, 1);
  EXPECT_EQ(rec.fdwFlags, 2u);
  EXPECT_EQ(rec.nBlockSize, c.blockSize);
  EXPECT_EQ(rec.nFramesPerBlock, c.framesPerBlock);
  EXPECT_EQ(rec.nCodecDelay, 1393);
  uint8_t header[4];
  // One kbit/s is 125 bytes/s, so dividing recovers the keyword's bit rate: 2250 / 125 = 18.
  ASSERT_EQ(0, Mp3HeaderBuild(header, static_cast<long>(rec.wfx.nAvgBytesPerSec / 125),
                              static_cast<long>(rec.wfx.nSamplesPerSec), rec.wfx.nChannels));
  EXPECT_EQ(std::vector<uint8_t>(header, header + 4), c.header);
  // With a null header only the record is checked; the next call also compares it with the frame
  // header.
  EXPECT_EQ(1, WavFormatCheck(f.get(), nullptr));
  EXPECT_EQ(1, WavFormatCheck(f.get(), header));
}

// Block sizes follow from the frame length, rounded down. An MPEG-1 frame has 144 * bit rate /
// sample rate bytes: 144 * 128000 / 44100 = 417.96, so 417. Below 32000 samples/s the factor is
// 72: 72 * 18000 / 8000 = 162, and four frames make 648.
INSTANTIATE_TEST_SUITE_P(Mp3, Mp3KeywordTest,
                         ::testing::Values(Mp3Case{u"-mp3", {0xFF, 0xF3, 0x48, 0xC4}, 4000, 144, 1},
                                           Mp3Case{u"-mp3:128,44100,2", {0xFF, 0xFB, 0x90, 0x44}, 16000, 417, 1},
                                           Mp3Case{u"-mp3:18,8000,2", {0xFF, 0xE3, 0x38, 0x54}, 2250, 648, 4},
                                           Mp3Case{u"-mp3:20,11025,1,2", {0xFF, 0xE3, 0x30, 0xC4}, 2500, 260, 2},
                                           Mp3Case{u"-mp3:56,24000,2", {0xFF, 0xF3, 0x74, 0x54}, 7000, 168, 1},
                                           Mp3Case{u"-mp3:128,48000,2", {0xFF, 0xFB, 0x94, 0x44}, 16000, 384, 1},
                                           Mp3Case{u"-mp3:96,44100,2,2", {0xFF, 0xFB, 0x70, 0x54}, 12000, 313, 1},
                                           Mp3Case{u"-mp3:8,12000,1,1", {0xFF, 0xE3, 0x14, 0xC4}, 1000, 48, 1}));

TEST(Mp3Table, EveryCombinationBuildsAndChecksInItsGroup) {
  for (int i = 0; i < kMp3Combos; ++i) {
    const Mp3Combo& c = g_mp3Table[i];
    SCOPED_TRACE(testing::Message() << int{c.group} << ": " << c.bitRate << "," << c.samplesPerSec << ","
                                    << int{c.channels});
    uint8_t header[4];
    ASSERT_EQ(0, Mp3HeaderBuild(header, c.bitRate, static_cast<long>(c.samplesPerSec), c.channels));
    EXPECT_EQ(1, Mp3HeaderCheck(header));
    // Flags 0 searches without regard to group, so each combination must be found both that way
    // and under its own group number.
    for (uint32_t flags : {0u, uint32_t{c.group}}) {
      Format f(WavFormatMpegLayer3(nullptr, nullptr, c.bitRate, static_cast<long>(c.samplesPerSec), c.channels, flags));
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->nSamplesPerSec, c.samplesPerSec);
      EXPECT_EQ(f->nChannels, c.channels);
      EXPECT_EQ(f->nAvgBytesPerSec, c.bitRate * 125u);
      EXPECT_EQ(1, WavFormatCheck(f.get(), nullptr));
      EXPECT_EQ(1, WavFormatCheck(f.get(), header));
    }
    Format none(WavFormatMpegLayer3(nullptr, nullptr, c.bitRate, static_cast<long>(c.samplesPerSec), c.channels, 3));
    EXPECT_EQ(none, nullptr) << "flags 3 names no group";
  }
}

// 128 kbit/s stereo at 44100 is absent from group 1, and 40 kbit/s stereo at 24000 is absent from
// group 2. The last lookup shows that the second refusal is due to the group alone.
TEST(Mp3Table, GroupsAreKeptApart) {
  Format wrongGroup(WavFormatMpegLayer3(nullptr, nullptr, 128, 44100, 2, 1));
  EXPECT_EQ(wrongGroup, nullptr);
  Format group1Only(WavFormatMpegLayer3(nullptr, nullptr, 40, 24000, 2, 2));
  EXPECT_EQ(group1Only, nullptr);
  Format either(WavFormatMpegLayer3(nullptr, nullptr, 40, 24000, 2, 0));
  EXPECT_NE(either, nullptr);
}

TEST(Mp3Check, RejectsForeignFrameHeaders) {
  Format f(WavFormatParse(u"-mp3:128,44100,2"));
  ASSERT_NE(f, nullptr);
  struct Case {
    const char* why;
    // The second byte ends the sync and holds version, layer and checksum bits; the third holds
    // the bit rate index, sample rate index, padding and private bit. The fourth begins with the
    // channel mode: 0x44 is joint stereo (01), 0x04 plain stereo (00) and 0xC4 mono (11).
    uint8_t header[4];
  } cases[] = {
      {"layer II", {0xFF, 0xFD, 0x90, 0x44}},
      {"not a table header (stereo mode 00)", {0xFF, 0xFB, 0x90, 0x04}},
      {"no sync", {0xFF, 0x1B, 0x90, 0x44}},
      {"reserved version", {0xFF, 0xEB, 0x90, 0x44}},
      {"free bit rate", {0xFF, 0xFB, 0x00, 0x44}},
      {"bad bit rate", {0xFF, 0xFB, 0xF0, 0x44}},
      {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0x44}},
      {"other table header: 48000", {0xFF, 0xFB, 0x94, 0x44}},
      {"other table header: mono", {0xFF, 0xFB, 0x50, 0xC4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(0, WavFormatCheck(f.get(), c.header)) << c.why;
    // The -1 arguments leave bit rate, sample rate and channels to be taken from the header.
    Format fromHeader(WavFormatMpegLayer3(nullptr, c.header, -1, -1, -1, 0));
    // The text of why steers the test: rfind with position 0 matches only at the start. Entries
    // beginning with "other" are valid headers of another combination, so they must disagree with
    // this record, but nothing is asserted about building a record from them.
    if (std::string(c.why).rfind("other", 0) != 0) {
      EXPECT_EQ(fromHeader, nullptr) << c.why;
    }
  }
  EXPECT_EQ(0, Mp3HeaderCheck(nullptr));
}

// What changes from frame to frame in a real stream (padding, mode extension) and the
// bits that do not describe the format are not compared.
TEST(Mp3Check, AcceptsFrameToFrameVariation) {
  Format f(WavFormatParse(u"-mp3:56,24000,2"));
  ASSERT_NE(f, nullptr);
  struct Case {
    const char* why;
    uint8_t header[4];
  } cases[] = {
      {"as built", {0xFF, 0xF3, 0x74, 0x54}},
      {"padding", {0xFF, 0xF3, 0x76, 0x54}},
      {"mid/side (mode extension 10)", {0xFF, 0xF3, 0x74, 0x64}},
      {"mode extension 11 and 00", {0xFF, 0xF3, 0x74, 0x74}},
      {"mode extension 00", {0xFF, 0xF3, 0x74, 0x44}},
      {"checksum, private, copyright, not original", {0xFF, 0xF2, 0x75, 0x58}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(1, Mp3HeaderCheck(c.header)) << c.why;
    EXPECT_EQ(1, WavFormatCheck(f.get(), c.header)) << c.why;
  }
}

TEST(Mp3Check, RecordFieldsMustAgree) {
  struct Case {
    const char* why;
    // Changes one field in place. Each case parses a new record, so a refusal can come only from
    // that field: block size 418 in place of 417, or 17000 bytes/s, which is 136 kbit/s.
    void (*spoil)(MPEGLAYER3WAVEFORMAT&);
  } cases[] = {
      {"block size", [](MPEGLAYER3WAVEFORMAT& r) { r.nBlockSize = 418; }},
      {"frames per block", [](MPEGLAYER3WAVEFORMAT& r) { r.nFramesPerBlock = 2; }},
      {"bit rate not in the table", [](MPEGLAYER3WAVEFORMAT& r) { r.wfx.nAvgBytesPerSec = 17000; }},
  };
  for (const auto& c : cases) {
    Format f(WavFormatParse(u"-mp3:128,44100,2"));
    ASSERT_NE(f, nullptr);
    auto* rec = reinterpret_cast<MPEGLAYER3WAVEFORMAT*>(f.get());
    c.spoil(*rec);
    EXPECT_EQ(0, WavFormatCheck(f.get(), nullptr)) << c.why;
  }
  // A header from the file with another rate or channel count than the record.
  Format f(WavFormatParse(u"-mp3:48,32000,1"));
  // The bit rate and sample rate agree with the mono record, so the channel count alone must cause
  // the refusal.
  uint8_t stereo[4];
  ASSERT_EQ(0, Mp3HeaderBuild(stereo, 48, 32000, 2));
  EXPECT_EQ(0, WavFormatCheck(f.get(), stereo));
}

TEST(Mp3Header, BuildFailsOutsideTheStandardTables) {
  uint8_t header[4] = {1, 2, 3, 4};
  EXPECT_EQ(-1, Mp3HeaderBuild(header, 32, 44000, 1));
  EXPECT_EQ(-1, Mp3HeaderBuild(header, 33, 16000, 1));
  // 448 kbit/s exists only in the MPEG-1 tables, while 16000 samples/s belongs to MPEG-2, so a
  // rate must be looked up within its own version.
  EXPECT_EQ(-1, Mp3HeaderBuild(header, 448, 16000, 1));
  // Layer I and II rates are found when layer III has none; the check then refuses them.
  ASSERT_EQ(0, Mp3HeaderBuild(header, 384, 44100, 2));
  // Layer III ends at 320 kbit/s and layer II at 384. The two layer bits count downwards: 01 is
  // layer III and 10 is layer II.
  EXPECT_EQ((header[1] >> 1) & 3, 2) << "layer II";
  EXPECT_EQ(0, Mp3HeaderCheck(header));
}

// ---- printing ---------------------------------------------------------------

TEST(Print, DumpsFieldsAndExtraBytes) {
  struct Case {
    const char16_t* keyword;
    uint32_t dump;
    std::vector<std::string> present, absent;
    // Matching the exact tail also fixes the order and shows that nothing follows. The 14 extra
    // bytes of -g7231 come as hex after the closing brace, whereas the extra bytes of -mp3 are
    // printed as named fields.
    std::string ending;
  } cases[] = {
      {u"-g7231",
       1,
       {"\tWORD\twFormatTag = 66;\n"},
       {},
       "\tWORD\tcbSize = 14;\n} WAVEFORMATEX\n00 00 02 00 00 00 00 00 00 00 00 00 00 00 \n"},
      {u"-g726", 1, {"\tDWORD\tnAvgBytesPerSec = 4000;\n"}, {}, "\tWORD\tcbSize = 0;\n} WAVEFORMATEX\n"},
      {u"-g726", 0, {}, {"WAVEFORMATEX"}, "\n"},
      {u"-mp3",
       1,
       {"\tDWORD\tfdwFlags = x00000002;\n", "\tWORD\tnBlockSize = 144;\n"},
       {"MP3VERSION"},
       "\tWORD\tnCodecDelay = 1393;\n} MPEGLAYER3WAVEFORMAT\n"},
  };
  for (const auto& c : cases) {
    Format f(WavFormatParse(c.keyword));
    ASSERT_NE(f, nullptr);
    // A new capture for each case keeps the text of earlier cases out of the absent and ending
    // checks.
    TraceCapture capture;
    // Dump 0 leaves only the description line. With a null header no frame dump is printed, which
    // is why MP3VERSION must be absent for -mp3.
    EXPECT_EQ(0, WavFormatPrint(f.get(), nullptr, c.dump));
    for (const auto& s : c.present) EXPECT_NE(capture.text.find(s), std::string::npos) << s << "\n" << capture.text;
    for (const auto& s : c.absent) EXPECT_EQ(capture.text.find(s), std::string::npos) << s << "\n" << capture.text;
    EXPECT_TRUE(capture.text.ends_with(c.ending)) << capture.text;
    EXPECT_GT(capture.text.find('\n'), 0u) << "the description line comes first";
  }
  TraceCapture capture;
  EXPECT_EQ(-1, WavFormatPrint(nullptr, nullptr, 1));
}

TEST(Print, FrameHeaderBitByBit) {
  struct Case {
    uint8_t header[4];
    long bitRate;
    std::string expected;
  } cases[] = {
      {{0xFF, 0xF3, 0x48, 0xC4},
       -1,
       "\nFF F3 48 C4 \n11111111111 10 01 1 0100 10 0 0 11 AAAAAAAAAAA BB CC D EEEE FF G H II JJ K L MM\n"
       "00 0 1 00\nMP3VERSION = 2\nMP3LAYER = 3\nMP3BITRATE = 32\nMP3SAMPLERATE = 16000\nMP3CHANNELS = 1\n"
       "MP3FRAMEBYTES = 288\nMP3BLOCKSIZE = 144\n"},
      {{0xFF, 0xE3, 0x38, 0x54},
       18,
       "\nFF E3 38 54 \n11111111111 00 01 1 0011 10 0 0 01 AAAAAAAAAAA BB CC D EEEE FF G H II JJ K L MM\n"
       "01 0 1 00\nMP3VERSION = 3\nMP3LAYER = 3\nMP3BITRATE = 18\nMP3SAMPLERATE = 8000\nMP3CHANNELS = 2\n"
       "MP3FRAMEBYTES = 324\nMP3BLOCKSIZE = 648\n"},
      // Reserved sample-rate index: no frame length, and no division by zero.
      {{0xFF, 0xFB, 0x9C, 0x44},
       -1,
       "\nFF FB 9C 44 \n11111111111 11 01 1 1001 11 0 0 01 AAAAAAAAAAA BB CC D EEEE FF G H II JJ K L MM\n"
       "00 0 1 00\nMP3VERSION = 1\nMP3LAYER = 3\nMP3BITRATE = 128\nMP3SAMPLERATE = 0\nMP3CHANNELS = 2\n"
       "MP3FRAMEBYTES = 0\nMP3BLOCKSIZE = 0\n"},
  };
  for (const auto& c : cases) {
    TraceCapture capture;
    // With -1 the bit rate is read from the header, as index 0100 gives 32 in the first case. The
    // second has to pass 18, because its index 0011 stands for 24 kbit/s in the standard table.
    EXPECT_EQ(0, Mp3HeaderPrint(c.header, c.bitRate));
    EXPECT_EQ(capture.text, c.expected);
  }
  // Through the record print, with the bit rate taken from the record.
  Format f(WavFormatParse(u"-mp3:18,8000,2"));
  TraceCapture capture;
  EXPECT_EQ(0, WavFormatPrint(f.get(), cases[1].header, 1));
  // A substring is sought because the same capture also holds the description and the record's
  // fields.
  EXPECT_NE(capture.text.find(cases[1].expected), std::string::npos) << capture.text;
}

TEST(Print, BitsToText) {
  // The buffer needs room for the digits and a terminator, 12 units for the longest call here. It
  // is reused, so each result is converted before the next call overwrites it.
  BKCHAR text[16];
  EXPECT_EQ(StrExToUtf8(BitsToText(0x7FF, text, 11)), "11111111111");
  EXPECT_EQ(StrExToUtf8(BitsToText(2, text, 2)), "10");
  // 0x15 is 10101 in binary; a width of 4 drops the top bit and keeps the leading zero.
  EXPECT_EQ(StrExToUtf8(BitsToText(0x15, text, 4)), "0101") << "only the low bits";
  EXPECT_EQ(StrExToUtf8(BitsToText(1, text, 0)), "");
}

}  // namespace
