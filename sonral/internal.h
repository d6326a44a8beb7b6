// Internal pieces of the audio library shared by its source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../audiokit/sonral.h"

// The exported name of a library function, after its header's renaming macros.
#define SONRAL_NAME2(x) #x
#define SONRAL_NAME(x) SONRAL_NAME2(x)

namespace sonral {

// Little-endian fields of stored bytes.
inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Format record held by value: the 18-byte head and its extra bytes.
struct Format {
  WAVEFORMATEX wfx{};
  std::vector<uint8_t> extra;

  static bool from(const WAVEFORMATEX *p, Format &out);  // copies head + cbSize bytes
  std::vector<uint8_t> bytes() const;                    // 18 + extra bytes
  uint16_t tag() const { return wfx.wFormatTag; }
  bool operator==(const Format &o) const;
};

// Fresh C record (malloc'ed, owned by the caller) of a held format.
WAVEFORMATEX *toRecord(const Format &f);
bool isValidFormat(const Format &f);
// Samples per channel in one block of the format; 0 when unknown.
uint32_t samplesPerBlock(const Format &f);
std::u16string describeFormat(const WAVEFORMATEX &w);

// Turns stored blocks into interleaved 16-bit samples at the format's rate/channels.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Input is a whole number of blocks (see inputBlock); may keep state across calls.
  virtual bool decode(const uint8_t *data, size_t size, std::vector<int16_t> &out) = 0;
  virtual bool flush(std::vector<int16_t> &) { return true; }
  virtual size_t inputBlock() const = 0;
};

// Turns interleaved 16-bit samples at the format's rate/channels into stored bytes.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual bool encode(const int16_t *samples, size_t frames, std::vector<uint8_t> &out) = 0;
  // End of input: pads and writes the last block.
  virtual bool finish(std::vector<uint8_t> &out) = 0;
  // The format record the written data really follows (normally the one asked for).
  virtual const Format &format() const = 0;
};

std::unique_ptr<Decoder> makeDecoder(const Format &f, std::string &why);
std::unique_ptr<Encoder> makeEncoder(const Format &f, std::string &why);

// Codecs that live in libavcodec, loaded on first use.
std::unique_ptr<Decoder> makeAvDecoder(const Format &f, std::string &why);
std::unique_ptr<Encoder> makeAvEncoder(const Format &f, std::string &why);

// Sample-rate and channel change between two stages.
class Resampler {
 public:
  virtual ~Resampler() = default;
  virtual bool process(const int16_t *in, size_t frames, std::vector<int16_t> &out) = 0;
  virtual bool finish(std::vector<int16_t> &out) = 0;
};
std::unique_ptr<Resampler> makeResampler(int inRate, int outRate, int channels);
// Mixes interleaved frames from one channel count to another.
void mixChannels(const int16_t *in, size_t frames, int inCh, int outCh, std::vector<int16_t> &out);

// File names arrive as UTF-16 with "\" as a separator.
std::string toPath(const char16_t *name);

}  // namespace sonral

#include "Basekit/handles.h"

namespace sonral {

using basekit::HandleSet;

}  // namespace sonral
