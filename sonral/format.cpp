// Format records: builders, copies, validity and the one-line descriptions.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "Basekit/text.h"

namespace sonral {

namespace {

// Records handed out by the library, so that a foreign pointer is refused by
// WavFormatFree instead of reaching free().
HandleSet<WAVEFORMATEX>& records() {
  static HandleSet<WAVEFORMATEX> s;
  return s;
}

// The block is zeroed and entered in records(), so it must be released through WavFormatFree,
// which also takes it out of the set.
WAVEFORMATEX* allocRecord(size_t size) {
  // cbSize has 16 bits, so the largest record is 18 + 65535 = 65553 bytes.
  if (size < sizeof(WAVEFORMATEX) || size > sizeof(WAVEFORMATEX) + 0xFFFF) {
    fail(SONRAL_E_ARGUMENT, textf("a record has 18 to 65553 bytes, not %zu", size));
    return nullptr;
  }
  auto* p = static_cast<WAVEFORMATEX*>(calloc(1, size));
  // Also reached when the block exists but could not be registered; it is freed here because
  // WavFormatFree would refuse it. free accepts the null of a failed calloc.
  if (!p || !records().add(p)) {
    free(p);
    fail(SONRAL_E_MEMORY, "out of memory for a format record");
    return nullptr;
  }
  return p;
}

// Writes into dst when the caller gives one, which then needs room for 18 + cb bytes and does not
// enter records(). Only the head is set: the cb extra bytes are left to the caller of fill, and
// are zero only in a newly allocated record.
WAVEFORMATEX* fill(WAVEFORMATEX* dst, uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg, uint16_t align,
                   uint16_t bits, uint16_t cb) {
  if (!dst) dst = allocRecord(sizeof(WAVEFORMATEX) + cb);
  if (!dst) return nullptr;
  dst->wFormatTag = tag;
  dst->nChannels = ch;
  dst->nSamplesPerSec = rate;
  dst->nAvgBytesPerSec = avg;
  dst->nBlockAlign = align;
  dst->wBitsPerSample = bits;
  dst->cbSize = cb;
  return dst;
}

// Runs before the builders narrow rate to 32 bits, so a negative or huge long is refused rather
// than wrapped.
bool rateOk(long rate) {
  if (rate >= 1000 && rate <= 384000) return true;
  return fail(SONRAL_E_ARGUMENT, textf("sample rate %ld out of range 1000..384000", rate));
}

}  // namespace

// Reads cbSize bytes past the head, so p must point to a record that really has them. A null p
// leaves out as it was and records no failure.
bool Format::from(const WAVEFORMATEX* p, Format& out) {
  if (!p) return false;
  memcpy(&out.wfx, p, sizeof(WAVEFORMATEX));
  const auto* extra = reinterpret_cast<const uint8_t*>(p) + sizeof(WAVEFORMATEX);
  out.extra.assign(extra, extra + p->cbSize);
  return true;
}

std::vector<uint8_t> Format::bytes() const {
  std::vector<uint8_t> b(sizeof(WAVEFORMATEX) + extra.size());
  WAVEFORMATEX head = wfx;
  // The size is taken from extra, not from wfx.cbSize, so the record stays consistent after extra
  // has been changed.
  head.cbSize = uint16_t(extra.size());
  memcpy(b.data(), &head, sizeof head);
  if (!extra.empty()) memcpy(b.data() + sizeof head, extra.data(), extra.size());
  return b;
}

// Compares the serialized records: the extra bytes count, while a stale wfx.cbSize makes no
// difference.
bool Format::operator==(const Format& o) const { return bytes() == o.bytes(); }

WAVEFORMATEX* toRecord(const Format& f) {
  auto b = f.bytes();
  WAVEFORMATEX* p = allocRecord(b.size());
  if (p) memcpy(p, b.data(), b.size());
  return p;
}

std::string toPath(const char16_t* name) {
  std::string out = name ? basekit::ToUtf8(name) : std::string();
  // No byte of a multi-byte UTF-8 sequence is a backslash: this only turns separators.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace sonral

using namespace sonral;

namespace {

// Records a failure only when ok is false, so checks can be chained and the first one that fails
// gives the reason.
bool argument(bool ok, const char* why) { return ok || fail(SONRAL_E_ARGUMENT, why); }

// A null format would give an empty Format without a failure, so the entry points test for null
// first.
Format held(const WAVEFORMATEX* format) {
  Format f;
  Format::from(format, f);
  return f;
}

}  // namespace

SONRAL_API WAVEFORMATEX* WavFormatMulaw(WAVEFORMATEX* format, long rate) {
  return entry(
      [&]() -> WAVEFORMATEX* {
        if (!rateOk(rate)) return nullptr;
        // One byte per sample on one channel, so the byte rate equals the sample rate.
        return fill(format, WAVE_FORMAT_MULAW, 1, uint32_t(rate), uint32_t(rate), 1, 8, 0);
      },
      static_cast<WAVEFORMATEX*>(nullptr));
}

SONRAL_API WAVEFORMATEX* WavFormatAlaw(WAVEFORMATEX* format, long rate) {
  return entry(
      [&]() -> WAVEFORMATEX* {
        if (!rateOk(rate)) return nullptr;
        return fill(format, WAVE_FORMAT_ALAW, 1, uint32_t(rate), uint32_t(rate), 1, 8, 0);
      },
      static_cast<WAVEFORMATEX*>(nullptr));
}

SONRAL_API WAVEFORMATEX* WavFormatVoxadpcm(WAVEFORMATEX* format, long rate) {
  return entry(
      [&]() -> WAVEFORMATEX* {
        if (!rateOk(rate)) return nullptr;
        // Two 4-bit samples share a byte, so the byte rate is half the sample rate, rounded down:
        // 8000 gives 4000, 11025 gives 5512.
        return fill(format, WAVE_FORMAT_DIALOGIC_OKI_ADPCM, 1, uint32_t(rate), uint32_t(rate / 2), 1, 4, 0);
      },
      static_cast<WAVEFORMATEX*>(nullptr));
}

SONRAL_API WAVEFORMATEX* WavFormatGSM610(WAVEFORMATEX* format, long rate) {
  return entry(
      [&]() -> WAVEFORMATEX* {
        if (!rateOk(rate)) return nullptr;
        // A block of 65 bytes holds 320 samples: 8000 samples per second make 8000 * 65 / 320 =
        // 1625 bytes per second. Multiplying first keeps the precision, and at the highest rate
        // the product is still only 24960000.
        WAVEFORMATEX* w = fill(format, WAVE_FORMAT_GSM610, 1, uint32_t(rate), uint32_t(rate * 65 / 320), 65, 0, 2);
        if (w) {
          // The two extra bytes follow the 18-byte head directly, so a record passed in by the
          // caller must have at least 20 bytes.
          uint8_t* extra = reinterpret_cast<uint8_t*>(w) + sizeof(WAVEFORMATEX);
          // Samples per block, low byte first: 320 is 0x0140, stored as 0x40, 0x01.
          extra[0] = 320 & 0xFF;
          extra[1] = 320 >> 8;
        }
        return w;
      },
      static_cast<WAVEFORMATEX*>(nullptr));
}

SONRAL_API WAVEFORMATEX* WavFormatPcm(long rate, int bits, int channels, uint32_t) {
  return entry(
      [&]() -> WAVEFORMATEX* {
        if (!rateOk(rate) || !argument(bits == 8 || bits == 16, "PCM has 8 or 16 bits per sample") ||
            !argument(channels >= 1 && channels <= 8, "PCM has 1 to 8 channels"))
          return nullptr;
        // For 16-bit stereo align is 2 * 16 / 8 = 4, and at 44100 the byte rate is 176400. The
        // largest case, 384000 * 16, fits easily in 32 bits.
        const uint16_t ch = uint16_t(channels), width = uint16_t(bits), align = uint16_t(ch * width / 8);
        return fill(nullptr, WAVE_FORMAT_PCM, ch, uint32_t(rate), uint32_t(rate) * align, align, width, 0);
      },
      static_cast<WAVEFORMATEX*>(nullptr));
}

// size counts the head as well. The record comes back all zero, cbSize included, so the caller
// must set cbSize before extra bytes are copied along with it.
SONRAL_API WAVEFORMATEX* WavFormatAlloc(size_t size) {
  return entry([&] { return allocRecord(size); }, static_cast<WAVEFORMATEX*>(nullptr));
}

SONRAL_API WAVEFORMATEX* WavFormatDup(const WAVEFORMATEX* format) {
  return entry(
      [&]() -> WAVEFORMATEX* {
        if (!argument(format != nullptr, "no record")) return nullptr;
        // The copy's length comes from the source's cbSize, and it is a registered record even
        // when the source is not.
        return toRecord(held(format));
      },
      static_cast<WAVEFORMATEX*>(nullptr));
}

SONRAL_API int WavFormatFree(WAVEFORMATEX* format) {
  return entry(
      [&] {
        if (!format) return 0;
        // Taken out of the set before the memory is freed: once freed, the address could be handed
        // to another thread's new record, whose entry would then be removed. A second call with
        // the same pointer finds no entry and returns -1.
        if (!records().remove(format)) return fail(SONRAL_E_ARGUMENT, "not a record of this library"), -1;
        free(format);
        return 0;
      },
      -1);
}

SONRAL_API int WavFormatIsValid(const WAVEFORMATEX* format) {
  // 0 is also the failed value given to entry, so the reason checkFormat recorded survives for the
  // caller.
  return entry([&] { return argument(format != nullptr, "no record") && checkFormat(held(format)) ? 1 : 0; }, 0);
}

SONRAL_API int WavFormatCanWrite(const WAVEFORMATEX* format, uint32_t flags) {
  return entry(
      [&] {
        if (!argument(format != nullptr, "no record")) return 0;
        Format f = held(format);
        // Really opens the encoder and drops it on return, so a missing codec library or refused
        // parameters also answer 0, with the reason recorded by makeEncoder.
        auto enc = makeEncoder(f);
        if (!enc) return 0;
        // A raw file has no record to say what the encoder settled on (WMA option words).
        if ((flags & WAV_OPEN_RAW) && !(enc->format() == f))
          return fail(SONRAL_E_FORMAT, "a raw file cannot carry the record this encoder writes"), 0;
        return 1;
      },
      0);
}
