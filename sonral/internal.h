// Internal pieces of the audio library shared by its source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../audiokit/sonral.h"
#include "timescale/unzeroed.h"

// The exported name of a library function, after its header's renaming macros.
#define SONRAL_NAME2(x) #x
#define SONRAL_NAME(x) SONRAL_NAME2(x)

namespace sonral {

// Little-endian fields of stored bytes.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Format record held by value: the 18-byte head and its extra bytes.
struct Format {
  WAVEFORMATEX wfx{};
  std::vector<uint8_t> extra;

  static bool from(const WAVEFORMATEX* p, Format& out);  // copies head + cbSize bytes
  std::vector<uint8_t> bytes() const;                    // 18 + extra bytes
  uint16_t tag() const { return wfx.wFormatTag; }
  bool operator==(const Format& o) const;
};

// Fresh C record (malloc'ed, owned by the caller) of a held format.
WAVEFORMATEX* toRecord(const Format& f);

// ---- errors -------------------------------------------------------------------
//
// A step that fails records why for the calling thread; the entry points clear it on the
// way in and copy it to the handles the call was about on the way out.
// Plain bytes, no destructor: the calling thread's copy must outlive the host program's
// static objects, whose destructors may still close files at exit.
struct Failure {
  int code = SONRAL_OK;
  char text[480] = {};
};
Failure& lastFailure();
// Records code and text and returns false, so a failing step can `return fail(...)`.
bool fail(int code, std::string text);
// Records code and text unless a step below already said why (it knows better).
bool failIfSilent(int code, std::string text);
// The body of an entry point: an exception becomes a failure, a failed result whose step
// said nothing gets SONRAL_E_FAIL, and a success leaves none (a step may have failed on
// the way and been tried another way).
template <class F, class R>
R entry(F body, R failed) {
  lastFailure() = Failure{};
  try {
    R r = body();
    if (r == failed)
      failIfSilent(SONRAL_E_FAIL, "failed");
    else
      lastFailure() = Failure{};
    return r;
  } catch (const std::bad_alloc&) {
    fail(SONRAL_E_MEMORY, "out of memory");
  } catch (...) {
    fail(SONRAL_E_FAIL, "internal error");
  }
  return failed;
}
// printf into a std::string, for the texts of failures.
std::string textf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The codecs, the resampler and the copy write every sample and byte they add right after.
using Samples = Buffer<int16_t>;
using Bytes = Buffer<uint8_t>;

// Turns stored blocks into interleaved 16-bit samples at the format's rate/channels.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Input is a whole number of blocks (see inputBlock); may keep state across calls.
  virtual bool decode(const uint8_t* data, size_t size, Samples& out) = 0;
  virtual bool flush(Samples&) { return true; }
  virtual size_t inputBlock() const = 0;
};

// Turns interleaved 16-bit samples at the format's rate/channels into stored bytes.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual bool encode(const int16_t* samples, size_t frames, Bytes& out) = 0;
  // End of input: pads and writes the last block.
  virtual bool finish(Bytes& out) = 0;
  // The format record the written data really follows (normally the one asked for).
  virtual const Format& format() const = 0;
};

// ---- the codec table --------------------------------------------------------------
//
// One row per format tag. A factory returns an open codec, or null with the reason recorded
// (fail) when the codec library is missing or refuses the record's parameters.
using DecoderFactory = std::unique_ptr<Decoder> (*)(const Format&);
using EncoderFactory = std::unique_ptr<Encoder> (*)(const Format&);

struct CodecRow {
  uint16_t tag;
  const char* name;         // short name in failure texts
  const char* description;  // how AcmFormatGetText starts the line
  bool showsBits;           // the description names wBitsPerSample
  bool showsBitRate;        // the description names the bit rate before the sample rate
  // Samples per channel in one block; 0 when the record does not say.
  uint32_t (*samplesPerBlock)(const Format&);
  // Null for a record the codec reads and writes, else what is wrong with it.
  const char* (*invalid)(const Format&);
  DecoderFactory decoder;
  EncoderFactory encoder;
};

// The row of a tag, or null.
const CodecRow* findCodec(uint16_t tag);
// All rows, in tag order.
const CodecRow* codecRows(size_t& count);

// True for a record the library reads and writes; else false with the reason recorded.
bool checkFormat(const Format& f);
bool isValidFormat(const Format& f);
uint32_t samplesPerBlock(const Format& f);
// What a source's audio is cut to a whole number of: its blocks, or single bytes for a
// stream that finds its own frames (MPEG layer 3), whatever the record's block says.
uint32_t storedUnit(const Format& f);
std::u16string describeFormat(const WAVEFORMATEX& w);
// Through the table, after checkFormat; null with the reason recorded.
std::unique_ptr<Decoder> makeDecoder(const Format& f);
std::unique_ptr<Encoder> makeEncoder(const Format& f);

// The codecs' factories, named in the table's rows.
std::unique_ptr<Decoder> openSampleDecoder(const Format& f);
std::unique_ptr<Encoder> openSampleEncoder(const Format& f);
std::unique_ptr<Decoder> openOkiDecoder(const Format& f);
std::unique_ptr<Encoder> openOkiEncoder(const Format& f);
std::unique_ptr<Decoder> openG726Decoder(const Format& f);
std::unique_ptr<Encoder> openG726Encoder(const Format& f);
std::unique_ptr<Decoder> openGsmDecoder(const Format& f);
std::unique_ptr<Encoder> openGsmEncoder(const Format& f);
std::unique_ptr<Decoder> openG729Decoder(const Format& f);
std::unique_ptr<Encoder> openG729Encoder(const Format& f);
std::unique_ptr<Decoder> openMp3Decoder(const Format& f);
std::unique_ptr<Encoder> openMp3Encoder(const Format& f);
// G.723.1 and WMA, in libavcodec, loaded on first use.
std::unique_ptr<Decoder> openAvDecoder(const Format& f);
std::unique_ptr<Encoder> openAvEncoder(const Format& f);

// ---- owned codec states ---------------------------------------------------------------
//
// A C library's state, released with the library's own function; movable, never copied.
template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* p) const {
    Release(p);
  }
};
template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

// Sample-rate and channel change between two stages.
class Resampler {
 public:
  virtual ~Resampler() = default;
  virtual bool process(const int16_t* in, size_t frames, Samples& out) = 0;
  virtual bool finish(Samples& out) = 0;
};
// Null with the reason recorded when libsoxr is missing or refuses the rates.
std::unique_ptr<Resampler> makeResampler(uint32_t inRate, uint32_t outRate, uint16_t channels);
// Mixes interleaved frames from one channel count to another.
void mixChannels(const int16_t* in, size_t frames, size_t inCh, size_t outCh, Samples& out);

// Opens a library that sonral loads on first use, by the file name its development
// package links to (so, of the version the code was compiled against); null with the
// reason recorded (what: "libavcodec is not installed").
void* openLibrary(const char* file, const char* what);
// The file name of a library's shared object: "lib" name ".so." major.
#define SONRAL_SONAME(name, major) "lib" name ".so." SONRAL_NAME(major)

// File names arrive as UTF-16 with "\" as a separator.
std::string toPath(const char16_t* name);

}  // namespace sonral

#include "Basekit/handles.h"

namespace sonral {

using basekit::HandleSet;

}  // namespace sonral
