// Failures name their reasons: each broken or refused input leaves the calling thread (and
// the file it concerned) a fixed code and a text that says what was wrong.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "testutil.h"

using namespace sonraltest;

namespace {

// With a null wav the text is the calling thread's, otherwise that of the file. The buffer starts
// with an 'x', so a call that reports success without writing gives "x" instead of passing for an
// empty text. The remaining zeros end the loop below in any case.
std::string lastText(HWAV wav = nullptr) {
  char16_t buf[512] = {u'x'};
  if (SonralGetLastErrorText(wav, buf, 512) != 0) return "<fail>";
  std::string s;
  // Keeps the low byte of each unit, which is enough for the plain ASCII reasons compared here.
  for (const char16_t* p = buf; *p; ++p) s += char(*p);
  return s;
}

struct Failure {
  int code;
  std::string text;
};

// Braced initialisers are evaluated left to right, so the code is read before the text. Asking for
// the code must therefore leave the text in place.
Failure now(HWAV wav = nullptr) { return {SonralGetLastError(wav), lastText(wav)}; }

// Owns the bytes that get() points into; the pointer holds only while the record lives and its
// bytes are unchanged.
struct Record {
  std::vector<uint8_t> bytes;
  const WAVEFORMATEX* get() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes.data()); }
};

// Flags and format pass through unchanged. With WAV_OPEN_RAW the format describes the file, which
// has no header of its own.
HWAV openRead(const std::string& path, const WAVEFORMATEX* fmt = nullptr, uint32_t flags = 0) {
  auto w = wide(path);
  return WavOpenEx(SONRAL_WAV_VERSION, nullptr, w.c_str(), fmt, 0, 0, flags, nullptr);
}

// Differs from openRead in the 6 added to the flags, which opens the path as a destination; fmt is
// then the format to write.
HWAV openWrite(const std::string& path, const WAVEFORMATEX* fmt, uint32_t flags = 0) {
  auto w = wide(path);
  return WavOpenEx(SONRAL_WAV_VERSION, nullptr, w.c_str(), fmt, 0, 0, flags | 6, nullptr);
}

class SonralErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same samples are stored twice: with a WAV header, and as bare bytes for the WAV_OPEN_RAW
    // cases.
    WriteFile((d / "tone.wav"), PcmWav(tone(8000, 0.2), 8000, 1));
    WriteFile((d / "tone.raw"), PcmBytes(tone(8000, 0.2)));
  }
  TempDir d;
  // A consistent record: 8000 samples of 2 bytes make 16000 bytes a second. Cases that use it fail
  // for another reason than the format.
  Record pcm{FormatRecord(1, 1, 8000, 16000, 2, 16)};
};

TEST_F(SonralErrors, EveryRefusalNamesItsReason) {
  std::vector<uint8_t> noFmt, longCb, twoData, extensibleShort;
  PutChunk(noFmt, "data", {1, 2, 3, 4});
  auto fmtLong = FormatChunk(1, 1, 8000, 2, 16);
  Put16(fmtLong, 40);  // cbSize past the chunk
  PutChunk(longCb, "fmt ", fmtLong);
  PutChunk(longCb, "data", {0, 0});
  // There is no fmt chunk here either, yet the expected reason is the second data chunk. That
  // check must come before the one for a missing fmt chunk.
  PutChunk(twoData, "data", {0, 0});
  PutChunk(twoData, "data", {0, 0});
  auto fmtExt = FormatChunk(0xFFFE, 1, 8000, 2, 16);
  // A cbSize of 0 leaves no room for the 22 bytes that an extensible record adds, the sub-format
  // among them.
  Put16(fmtExt, 0);
  PutChunk(extensibleShort, "fmt ", fmtExt);
  PutChunk(extensibleShort, "data", {0, 0});
  // Twelve bytes, as long as a RIFF WAVE header, so the file is refused for its content and not
  // for being too short.
  WriteFile((d / "text.wav"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'});
  WriteFile((d / "nofmt.wav"), Riff(noFmt));
  WriteFile((d / "longcb.wav"), Riff(longCb));
  WriteFile((d / "twodata.wav"), Riff(twoData));
  WriteFile((d / "ext.wav"), Riff(extensibleShort));
  // A sub-format GUID that starts as PCM's and is none of the plain tags' GUIDs.
  auto fmtForeign = FormatChunk(0xFFFE, 1, 8000, 2, 16);
  // In order: cbSize 22, 16 valid bits, and the channel mask 4 as two halves, low half first. With
  // the 16 bytes of the GUID that makes 2 + 4 + 16 = 22.
  for (uint16_t v : std::initializer_list<uint16_t>{22, 16, 4, 0}) Put16(fmtForeign, v);
  // A reader that took the tag from the first two bytes alone would accept this file as PCM.
  fmtForeign.insert(fmtForeign.end(), {1, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4});
  std::vector<uint8_t> extensibleForeign;
  PutChunk(extensibleForeign, "fmt ", fmtForeign);
  PutChunk(extensibleForeign, "data", {0, 0, 0, 0});
  WriteFile((d / "foreign.wav"), Riff(extensibleForeign));
  // G.729A frames under a record whose blocks are longer than all of them.
  std::vector<uint8_t> bigBlocks;
  // The block size 0xFFF0 is 65520, so the 400 bytes of audio do not fill a single block.
  PutChunk(bigBlocks, "fmt ", FormatRecord(0x133, 1, 8000, 1000, 0xFFF0, 0, {0, 0, 0, 0}));
  PutChunk(bigBlocks, "data", std::vector<uint8_t>(400, 0x11));
  WriteFile((d / "bigblocks.wav"), Riff(bigBlocks));
  // An MPEG record over bytes that hold no frame: the decoder gets nothing out of them.
  std::vector<uint8_t> garbage;
  PutChunk(garbage, "fmt ", FormatRecord(0x55, 1, 8000, 2000, 1, 0, {1, 0, 2, 0, 0, 0, 144, 0, 1, 0, 0x71, 5}));
  PutChunk(garbage, "data", std::vector<uint8_t>(2000, 0x5A));
  WriteFile((d / "garbage.wav"), Riff(garbage));

  const Record unknownTag{FormatRecord(0x50, 1, 8000, 8000, 1, 8)};
  const Record gsmStereo{FormatRecord(0x31, 2, 8000, 3250, 65, 0, {0x40, 0x01})};
  // Rate, block size and bytes a second agree (8000 * 3 = 24000), so the bit depth is the only
  // ground for refusal.
  const Record pcm24{FormatRecord(1, 1, 8000, 24000, 3, 24)};
  const Record slowRate{FormatRecord(7, 1, 500, 500, 1, 8)};
  // lame has no 320 kbit/s at 8000 samples/s: it would settle on another rate.
  const Record mp3TooFast{FormatRecord(0x55, 1, 8000, 40000, 1, 0, {1, 0, 2, 0, 0, 0, 0x80, 0x10, 1, 0, 0x71, 5})};

  struct Case {
    const char* name;
    std::function<Failure()> call;  // makes the failure and returns it as it was then
    int code;
    const char* reason;  // a part of the text
  };
  // The open has already run when its handle arrives as the argument. The error is read before
  // WavClose, since a later successful call would clear it. A handle that should have been null is
  // closed all the same, and the wrong code then fails the case.
  auto opening = [](HWAV w) {
    Failure f = now();
    if (w) WavClose(w);
    return f;
  };
  // The lambdas capture by reference and run only in the loop below, so the files and records
  // above must stay in scope until then.
  const Case cases[] = {
      {"missing file", [&] { return opening(openRead((d / "none.wav"))); }, SONRAL_E_FILE, "No such file"},
      {"folder as source", [&] { return opening(openRead(d.path())); }, SONRAL_E_FILE, "not a regular file"},
      {"no RIFF header", [&] { return opening(openRead((d / "text.wav"))); }, SONRAL_E_NOT_WAV, "no RIFF WAVE header"},
      {"no fmt chunk", [&] { return opening(openRead((d / "nofmt.wav"))); }, SONRAL_E_NOT_WAV, "no fmt chunk"},
      {"cbSize past the chunk", [&] { return opening(openRead((d / "longcb.wav"))); }, SONRAL_E_NOT_WAV, "cbSize 40"},
      {"two data chunks", [&] { return opening(openRead((d / "twodata.wav"))); }, SONRAL_E_NOT_WAV, "two data chunks"},
      {"extensible without sub-format", [&] { return opening(openRead((d / "ext.wav"))); }, SONRAL_E_NOT_WAV,
       "sub-format"},
      {"extensible with a foreign sub-format", [&] { return opening(openRead((d / "foreign.wav"))); }, SONRAL_E_FORMAT,
       "sub-format is no plain format tag"},
      {"blocks longer than the audio", [&] { return opening(openRead((d / "bigblocks.wav"))); }, SONRAL_E_FORMAT,
       "400 bytes of audio, less than one block of 65520 bytes"},
      {"raw audio shorter than a block",
       [&] {
         const Record g729{FormatRecord(0x133, 1, 8000, 1000, 10, 0, {0, 0, 0, 0})};
         WriteFile((d / "tiny.raw"), {1, 2, 3});
         return opening(openRead((d / "tiny.raw"), g729.get(), WAV_OPEN_RAW));
       },
       SONRAL_E_FORMAT, "3 bytes of audio, less than one block of 10 bytes"},
      {"wrong version",
       [&] {
         auto w = wide((d / "tone.wav"));
         return opening(WavOpen(0x0107, nullptr, w.c_str(), nullptr, 0, 0, 0));
       },
       SONRAL_E_ARGUMENT, "version 0x0107"},
      {"raw without format", [&] { return opening(openRead((d / "tone.raw"), nullptr, WAV_OPEN_RAW)); },
       SONRAL_E_ARGUMENT, "needs a format"},
      {"raw in an unknown tag", [&] { return opening(openRead((d / "tone.raw"), unknownTag.get(), WAV_OPEN_RAW)); },
       SONRAL_E_FORMAT, "unsupported format tag 0x0050"},
      {"24-bit PCM", [&] { return opening(openRead((d / "tone.raw"), pcm24.get(), WAV_OPEN_RAW)); }, SONRAL_E_FORMAT,
       "8 or 16 bits"},
      {"rate below 1000",
       [&] {
         // A plain yes-or-no check leaves a reason too, although no file is involved.
         EXPECT_EQ(WavFormatIsValid(slowRate.get()), 0);
         return now();
       },
       SONRAL_E_FORMAT, "sample rate"},
      {"stereo GSM destination", [&] { return opening(openWrite((d / "gsm.wav"), gsmStereo.get())); }, SONRAL_E_FORMAT,
       "GSM 6.10 is mono"},
      {"MPEG rate the encoder lacks", [&] { return opening(openWrite((d / "fast.wav"), mp3TooFast.get())); },
       SONRAL_E_CODEC, "320 kbit/s"},
      {"destination in a missing folder", [&] { return opening(openWrite((d / "none/out.wav"), pcm.get())); },
       SONRAL_E_FILE, "cannot create a temporary file"},
      {"unknown time-scale engine",
       [&] {
         EXPECT_EQ(WavInitEx(SONRAL_WAV_VERSION, nullptr, u"nosuch.dll", 0), nullptr);
         return now();
       },
       SONRAL_E_ENGINE, "nosuch.dll"},
      {"speed out of range",
       [&] {
         HWAV w = openRead((d / "tone.wav"));
         EXPECT_NE(WavSetSpeed(w, -1, 10, 1), 0);
         // The failure concerns an open file, so it is asked of the handle, and before WavClose
         // ends it.
         Failure f = now(w);
         WavClose(w);
         return f;
       },
       SONRAL_E_ARGUMENT, "speed 10 percent"},
      {"closed file",
       [&] {
         HWAV w = openRead((d / "tone.wav"));
         WavClose(w);
         // The stale handle is passed on purpose and has to be recognised as closed. The reason is
         // read from the thread, as there is no file left to hold it.
         EXPECT_EQ(WavSeek(w, 0, WAV_SEEK_SET), -1);
         return now();
       },
       SONRAL_E_HANDLE, "not an open file"},
      {"record the library did not hand out",
       [&] {
         // The record lies in the test's own vector, so the library must refuse it instead of
         // freeing it.
         EXPECT_NE(WavFormatFree(const_cast<WAVEFORMATEX*>(pcm.get())), 0);
         return now();
       },
       SONRAL_E_ARGUMENT, "not a record of this library"},
      {"instance with an open file",
       [&] {
         HWAVINIT inst = WavInitEx(SONRAL_WAV_VERSION, nullptr, nullptr, 0);
         auto w16 = wide((d / "tone.wav"));
         HWAV w = WavOpenEx(SONRAL_WAV_VERSION, nullptr, w16.c_str(), nullptr, 0, 0, 0, inst);
         // A refused WavTerm leaves the instance alive. It has to be ended again once the file is
         // closed.
         EXPECT_NE(WavTerm(inst), 0);
         Failure f = now();
         WavClose(w);
         WavTerm(inst);
         return f;
       },
       SONRAL_E_STATE, "still open"},
      {"MPEG data that decodes to nothing",
       [&] {
         HWAV in = openRead((d / "garbage.wav"));
         HWAV out = openWrite((d / "out.wav"), pcm.get());
         EXPECT_NE(Sonvert(in, out, 0, -1, nullptr, nullptr, 0), 0);
         // Both files of the copy keep its failure.
         EXPECT_EQ(SonralGetLastError(in), SONRAL_E_DECODE);
         Failure f = now(out);
         WavClose(out);
         WavClose(in);
         return f;
       },
       SONRAL_E_DECODE, "decode to nothing"},
      {"copy stopped by the caller",
       [&] {
         HWAV in = openRead((d / "tone.wav"));
         HWAV out = openWrite((d / "out.wav"), pcm.get());
         // The callback returns 1 on its first call, which stops the copy. The expected "0
         // percent" shows that it is called before any progress is made.
         EXPECT_NE(Sonvert(
                       in, out, 0, -1, [](void*, int) { return 1; }, nullptr, 0),
                   0);
         Failure f = now(out);
         WavClose(out);
         WavClose(in);
         return f;
       },
       SONRAL_E_STOPPED, "stopped at 0 percent"},
      {"second copy into one destination",
       [&] {
         HWAV in = openRead((d / "tone.wav"));
         HWAV out = openWrite((d / "out.wav"), pcm.get());
         EXPECT_EQ(Sonvert(in, out, 0, -1, nullptr, nullptr, 0), 0);
         // The first copy must leave no error behind, so the state error read later can only come
         // from the second one.
         EXPECT_EQ(SonralGetLastError(out), SONRAL_OK);
         EXPECT_NE(Sonvert(in, out, 0, -1, nullptr, nullptr, 0), 0);
         Failure f = now(out);
         WavClose(out);
         WavClose(in);
         return f;
       },
       SONRAL_E_STATE, "has had its copy"},
  };
  // The cases share one directory, and three of them write out.wav in turn; each closes its
  // handles before the next begins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Failure f = c.call();
    EXPECT_EQ(f.code, c.code) << SonralErrorName(f.code) << ": " << f.text;
    EXPECT_NE(f.text.find(c.reason), std::string::npos) << f.text;
  }
}

// A call that succeeds leaves no error behind, and a failure on one thread is not another's.
TEST_F(SonralErrors, LastErrorBelongsToTheCallAndTheThread) {
  auto w16 = wide((d / "none.wav"));
  // The open must fail to give the thread an error, which the later successful open then has to
  // clear.
  EXPECT_EQ(WavOpen(SONRAL_WAV_VERSION, nullptr, w16.c_str(), nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(SonralGetLastError(nullptr), SONRAL_E_FILE);
  // Starts at 1, which is no error code, so the check cannot pass unless the thread really stored
  // its result. join() makes the value readable here.
  int other = 1;
  std::thread([&] { other = SonralGetLastError(nullptr); }).join();
  EXPECT_EQ(other, SONRAL_OK);
  HWAV w = openRead((d / "tone.wav"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SonralGetLastError(nullptr), SONRAL_OK);
  EXPECT_EQ(lastText(), "");
  EXPECT_EQ(SonralGetLastError(w), SONRAL_OK);
  WavClose(w);
  // A closed handle is answered with a handle error, not with the file's last state.
  EXPECT_EQ(SonralGetLastError(w), SONRAL_E_HANDLE);
}

TEST(SonralErrorNames, EveryCodeHasItsOwnName) {
  std::set<std::string> names;
  // The codes run downwards without gaps from SONRAL_OK to SONRAL_E_DRIVER, so counting down
  // visits each one.
  for (int code = SONRAL_OK; code >= SONRAL_E_DRIVER; --code) {
    const char* name = SonralErrorName(code);
    ASSERT_NE(name, nullptr);
    // insert() reports false in second when the name is already in the set, that is, when two
    // codes share a name.
    EXPECT_TRUE(names.insert(name).second) << code << " " << name;
  }
  EXPECT_STREQ(SonralErrorName(SONRAL_E_FORMAT), "unsupported format");
  EXPECT_STREQ(SonralErrorName(1), "unknown error");
  // Pins the end of the range: a code added below SONRAL_E_DRIVER with a name of its own fails
  // here until the loop is extended.
  EXPECT_STREQ(SonralErrorName(SONRAL_E_DRIVER - 1), "unknown error");
  char16_t tiny[4];
  // A length of 0 leaves no room even for the terminator, so it is refused just like a null
  // buffer.
  EXPECT_EQ(SonralGetLastErrorText(nullptr, tiny, 0), -1);
  EXPECT_EQ(SonralGetLastErrorText(nullptr, nullptr, 4), -1);
}

}  // namespace
