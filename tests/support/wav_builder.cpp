/*
 * Builds WAV files from the inside out and reads them back. The Put functions append little-endian
 * fields, PutChunk wraps a body, and Riff puts the file header in front of the finished chunks,
 * whose total size it needs. ParseWav goes the other way, picking the format and data bodies from
 * what Chunks finds.
 */
#include "wav_builder.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v & 0xFFFF));
  Put16(b, static_cast<uint16_t>(v >> 16));
}

// A field that does not fit wholly in the buffer reads as 0, so the WavFile getters work on a
// short or empty format.
uint16_t Get16(const Bytes& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}

uint32_t Get32(const Bytes& b, size_t at) {
  return at + 4 <= b.size() ? Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16 : 0;
}

// The id must have at least four characters. Padding follows the real body, not `claimed`: three
// bytes give 4 + 4 + 3 + 1 = 12 bytes with a size field of 3.
void PutChunk(Bytes& b, std::string_view id, const Bytes& body, int64_t claimed) {
  b.insert(b.end(), id.begin(), id.begin() + 4);
  Put32(b, claimed < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(claimed));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}

Bytes FormatChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits) {
  Bytes b;
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * blockAlign);
  Put16(b, blockAlign);
  Put16(b, bits);
  return b;
}

Bytes FormatRecord(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t blockAlign,
                   uint16_t bits, const Bytes& extra) {
  Bytes b;
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, avgBytes);
  Put16(b, blockAlign);
  Put16(b, bits);
  Put16(b, static_cast<uint16_t>(extra.size()));
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

Bytes Riff(const Bytes& chunks) {
  Bytes b = {'R', 'I', 'F', 'F'};
  // The size also counts "WAVE", hence the 4. One mono 16-bit sample gives chunks of 24 + 10 = 34
  // bytes, a size of 38 and a file of 46.
  Put32(b, static_cast<uint32_t>(chunks.size() + 4));
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

Bytes Wav(const Bytes& format, const Bytes& data) {
  Bytes c;
  PutChunk(c, "fmt ", format);
  PutChunk(c, "data", data);
  return Riff(c);
}

Bytes PcmBytes(const std::vector<int16_t>& samples) {
  Bytes b;
  b.reserve(2 * samples.size());
  for (int16_t v : samples) Put16(b, static_cast<uint16_t>(v));
  return b;
}

Bytes PcmWav(const std::vector<int16_t>& samples, uint32_t rate, uint16_t channels) {
  return Wav(FormatChunk(1, channels, rate, static_cast<uint16_t>(2 * channels), 16), PcmBytes(samples));
}

uint8_t MulawEncode(int sample) {
  const int sign = sample < 0 ? 0x80 : 0;
  // The cap keeps the sum within 15 bits (32635 + 132 = 32767), and the added 0x84 guarantees a
  // set bit at position 7 or above for the search below. Sample 1000 becomes 1132, whose top bit
  // is 10, so the exponent is 3, the mantissa 1 and the inverted result 0xCE.
  const int magnitude = std::min(sign ? -sample : sample, 32635) + 0x84;
  int exponent = 7;
  for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

std::vector<Chunk> Chunks(const Bytes& file) {
  std::vector<Chunk> out;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = Get32(file, at + 4);
    // A body is cut at the end of the file, while `claimed` keeps the header's figure.
    const size_t body = at + 8, end = std::min<size_t>(file.size(), body + size);
    const auto start = file.begin() + static_cast<std::ptrdiff_t>(at);
    out.push_back(
        {std::string(start, start + 4), Bytes(start + 8, file.begin() + static_cast<std::ptrdiff_t>(end)), size});
    // Steps by the claimed size plus padding, so an overlong claim ends the walk.
    at = body + size + (size & 1);
  }
  return out;
}

WavFile ParseWav(const Bytes& file) {
  WavFile w;
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return w;
  // When an id occurs twice, the last chunk wins. hasData tells an empty data chunk from none.
  for (Chunk& c : Chunks(file)) {
    if (c.id == "fmt ") w.fmt = std::move(c.body);
    if (c.id == "data") {
      w.data = std::move(c.body);
      w.hasData = true;
    }
  }
  w.ok = w.fmt.size() >= 16;
  return w;
}

WavFile ReadWav(const std::string& path) { return ParseWav(ReadBytes(path)); }

}  // namespace testsupport
