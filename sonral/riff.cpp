// RIFF WAVE: the chunks of a file read, and the header of a file written.
#include <algorithm>
#include <cstring>

#include "wavfile.h"

using namespace sonral;

namespace {

constexpr uint64_t kMaxHeaderChunk = 1u << 20;  // fmt/fact chunks beyond this are corrupt

// Writes the low byte first whatever the host's byte order, as RIFF wants it: 0x01020304 becomes
// 04 03 02 01.
void put32(uint8_t* p, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool broken(std::string why) { return fail(SONRAL_E_NOT_WAV, std::move(why)); }

}  // namespace

// Expects fp at the start of the file. The walk ends once both fmt and data are found, in either
// order, so a fact chunk behind them is not read and hasFact stays as it was.
bool SonralWav::parseWav(uint64_t fileSize) {
  uint8_t head[12];
  if (fileSize < 12 || fread(head, 1, 12, fp) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
    return broken("no RIFF WAVE header");
  bool haveFmt = false, haveData = false;
  uint64_t at = 12;
  while (at + 8 <= fileSize && !(haveFmt && haveData)) {
    uint8_t ch[8];
    // Seeks for every chunk, since the branches below read a body in part or not at all.
    if (fseeko(fp, off_t(at), SEEK_SET) != 0 || fread(ch, 1, 8, fp) != 8)
      return broken(textf("cannot read the chunk at byte %llu", static_cast<unsigned long long>(at)));
    // Held in 64 bits, so body + size cannot wrap even for a claimed size near 4 GB.
    uint64_t size = le32(ch + 4);
    uint64_t body = at + 8;
    if (!memcmp(ch, "data", 4)) {
      if (haveData) return broken("two data chunks");
      haveData = true;
      dataStart = body;
      // A recording cut short claims more than the file holds: read what is there.
      dataSize = std::min(size, fileSize - body);
    } else if (!memcmp(ch, "fmt ", 4)) {
      if (haveFmt) return broken("two fmt chunks");
      // Checked before the buffer is allocated, so a corrupt size cannot ask for gigabytes.
      if (size < 16 || size > kMaxHeaderChunk || body + size > fileSize)
        return broken(textf("an fmt chunk of %llu bytes", static_cast<unsigned long long>(size)));
      std::vector<uint8_t> b(size);
      if (fread(b.data(), 1, b.size(), fp) != b.size()) return broken("cannot read the fmt chunk");
      Format f;
      // The 16 bytes every fmt chunk has end just before cbSize, which is therefore set apart: 0
      // unless the chunk is long enough to hold it.
      memcpy(&f.wfx, b.data(), 16);
      f.wfx.cbSize = 0;
      if (size >= 18) {
        uint16_t cb = le16(b.data() + 16);
        if (18u + cb > size)
          return broken(textf("cbSize %u runs past the fmt chunk of %llu bytes", unsigned(cb),
                              static_cast<unsigned long long>(size)));
        f.extra.assign(b.begin() + 18, b.begin() + 18 + cb);
        f.wfx.cbSize = cb;
      }
      if (f.wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The 22 bytes are the valid bits (2), the channel mask (4) and the GUID (16). The tag is
        // thus at offset 6 and the GUID's fixed remainder of 14 bytes at offset 8.
        if (f.extra.size() < 22) return broken("an extensible fmt chunk without its sub-format");
        // The sub-format GUID is the plain tag within the one base GUID; any other GUID names
        // a format of its own, whatever its first bytes say.
        static const uint8_t kBase[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        if (memcmp(f.extra.data() + 8, kBase, sizeof kBase) != 0)
          return fail(SONRAL_E_FORMAT, "an extensible fmt chunk whose sub-format is no plain format tag");
        f.wfx.wFormatTag = le16(f.extra.data() + 6);
        f.extra.clear();
        f.wfx.cbSize = 0;
      }
      fmt = std::move(f);
      haveFmt = true;
    } else if (!memcmp(ch, "fact", 4)) {
      // A fact chunk too short or cut off is passed over rather than refused, as the audio can be
      // read without it.
      if (size >= 4 && body + 4 <= fileSize) {
        uint8_t b[4];
        if (fread(b, 1, 4, fp) != 4) return broken("cannot read the fact chunk");
        factSamples = le32(b);
        hasFact = true;
      }
    }
    // A chunk at byte 12 with 5 bytes of body has its body at 20 and the next chunk at 26.
    at = body + size + (size & 1);  // odd chunks carry a pad byte
  }
  if (!haveFmt) return broken("no fmt chunk");
  if (!haveData) return broken("no data chunk");
  const auto& w = fmt.wfx;
  // The pipeline divides by the channel count and the sample rate, so zeros are stopped here.
  if (w.nChannels == 0 || w.nBlockAlign == 0 || w.nSamplesPerSec == 0)
    return broken(textf("fmt chunk with %u channels, block %u, %u samples/s", unsigned(w.nChannels),
                        unsigned(w.nBlockAlign), unsigned(w.nSamplesPerSec)));
  return true;
}

// Built from the current written and samples, while its length follows from the format alone. Raw
// output has no header and gets an empty vector.
std::vector<uint8_t> SonralWav::header() const {
  std::vector<uint8_t> h;
  if (raw) return h;
  auto rec = fmt.bytes();
  // A 16-byte PCM record gives 12 + 8 + 16 + 8 = 44 bytes; an 18-byte record of another format
  // gives 58 with its fact chunk.
  h.resize(12 + 8 + rec.size() + (rec.size() & 1) + (fmt.tag() != WAVE_FORMAT_PCM ? 12 : 0) + 8);
  uint8_t* p = h.data();
  auto chunk = [&p](const char* id, uint32_t size) {
    memcpy(p, id, 4);
    put32(p + 4, size);
    p += 8;
  };
  // Counts everything after these first 8 bytes, the audio's pad byte included: a 44-byte header
  // and 5 bytes of audio give 36 + 5 + 1 = 42, while the data chunk below says 5.
  chunk("RIFF", uint32_t(h.size() - 8 + written + (written & 1)));
  memcpy(p, "WAVE", 4);
  p += 4;
  chunk("fmt ", uint32_t(rec.size()));
  memcpy(p, rec.data(), rec.size());
  p += rec.size() + (rec.size() & 1);
  if (fmt.tag() != WAVE_FORMAT_PCM) {
    chunk("fact", 4);
    // A sample count beyond 32 bits is held at the largest value instead of wrapping to a small
    // one.
    put32(p, uint32_t(std::min<uint64_t>(samples, 0xFFFFFFFFu)));
    p += 4;
  }
  chunk("data", uint32_t(written));
  return h;
}

bool SonralWav::startWrite() {
  std::vector<uint8_t> h = header();
  headerBytes = h.size();
  if (h.empty() || fwrite(h.data(), 1, h.size(), fp) == h.size()) return true;
  return fail(SONRAL_E_FILE, textf("cannot write the header of %s", temp.c_str()));
}
