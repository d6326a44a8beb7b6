// RIFF/WAV bytes made and taken apart without the audio library, so the tests check it
// against an independent reading of the format.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Little-endian fields.
void Put16(Bytes& b, uint16_t v);
void Put32(Bytes& b, uint32_t v);
uint16_t Get16(const Bytes& b, size_t at);
uint32_t Get32(const Bytes& b, size_t at);

// A chunk: its id, its size (the body's, or `claimed` when that is not negative, for a
// header that lies), the body and the pad byte of an odd size.
void PutChunk(Bytes& b, std::string_view id, const Bytes& body, int64_t claimed = -1);

// The 16-byte format chunk of a plain record (average bytes a second: rate * align).
Bytes FormatChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits);
// A whole format record: its 18-byte head, cbSize counting `extra`, then the extra bytes.
Bytes FormatRecord(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t blockAlign,
                   uint16_t bits, const Bytes& extra = {});

// "RIFF", the size, "WAVE", then the chunks as given.
Bytes Riff(const Bytes& chunks);
// A file of a format chunk (its body as given) and a data chunk.
Bytes Wav(const Bytes& format, const Bytes& data);
Bytes PcmBytes(const std::vector<int16_t>& samples);
// A 16-bit PCM file with interleaved samples.
Bytes PcmWav(const std::vector<int16_t>& samples, uint32_t rate, uint16_t channels);
// G.711 mu-law of a 16-bit sample.
uint8_t MulawEncode(int sample);

struct Chunk {
  std::string id;
  Bytes body;        // what the file holds of it
  uint32_t claimed;  // the size its header gives
};
// The chunks after the RIFF header, as the headers lay them out.
std::vector<Chunk> Chunks(const Bytes& file);

// The format and data chunks of a WAV file; ok when it is RIFF/WAVE with a format of 16
// bytes or more.
struct WavFile {
  Bytes fmt;
  Bytes data;
  bool hasData = false;
  bool ok = false;
  uint16_t tag() const { return Get16(fmt, 0); }
  uint16_t channels() const { return Get16(fmt, 2); }
  uint32_t rate() const { return Get32(fmt, 4); }
};
WavFile ParseWav(const Bytes& file);
WavFile ReadWav(const std::string& path);

}  // namespace testsupport
