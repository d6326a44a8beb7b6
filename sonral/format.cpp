// Format records: builders, copies, validity and the one-line descriptions.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "internal.h"

namespace sonral {

namespace {

// Records handed out by the library, so that a foreign pointer is refused by
// WavFormatFree instead of reaching free().
std::mutex &recordLock() {
  static std::mutex m;
  return m;
}
std::unordered_set<const void *> &records() {
  static std::unordered_set<const void *> s;
  return s;
}

WAVEFORMATEX *allocRecord(size_t size) {
  if (size < sizeof(WAVEFORMATEX) || size > sizeof(WAVEFORMATEX) + 0xFFFF) return nullptr;
  auto *p = static_cast<WAVEFORMATEX *>(calloc(1, size));
  if (!p) return nullptr;
  try {
    std::lock_guard<std::mutex> g(recordLock());
    records().insert(p);
  } catch (...) {
    free(p);
    return nullptr;
  }
  return p;
}

WAVEFORMATEX *fill(WAVEFORMATEX *dst, uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg, uint16_t align,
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

bool rateOk(long rate) { return rate >= 1000 && rate <= 384000; }

}  // namespace

bool Format::from(const WAVEFORMATEX *p, Format &out) {
  if (!p) return false;
  memcpy(&out.wfx, p, sizeof(WAVEFORMATEX));
  const auto *extra = reinterpret_cast<const uint8_t *>(p) + sizeof(WAVEFORMATEX);
  out.extra.assign(extra, extra + p->cbSize);
  return true;
}

std::vector<uint8_t> Format::bytes() const {
  std::vector<uint8_t> b(sizeof(WAVEFORMATEX) + extra.size());
  WAVEFORMATEX head = wfx;
  head.cbSize = uint16_t(extra.size());
  memcpy(b.data(), &head, sizeof head);
  if (!extra.empty()) memcpy(b.data() + sizeof head, extra.data(), extra.size());
  return b;
}

bool Format::operator==(const Format &o) const { return bytes() == o.bytes(); }

WAVEFORMATEX *toRecord(const Format &f) {
  auto b = f.bytes();
  WAVEFORMATEX *p = allocRecord(b.size());
  if (p) memcpy(p, b.data(), b.size());
  return p;
}

uint32_t samplesPerBlock(const Format &f) {
  const auto &w = f.wfx;
  switch (w.wFormatTag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW:
      return 1;
    case WAVE_FORMAT_DIALOGIC_OKI_ADPCM:
    case WAVE_FORMAT_OKI_ADPCM:
      return w.nBlockAlign * 2u / (w.nChannels ? w.nChannels : 1);
    case WAVE_FORMAT_GSM610:
      return 320;
    case WAVE_FORMAT_G726_ADPCM:
      return w.wBitsPerSample ? w.nBlockAlign * 8u / w.wBitsPerSample : 0;
    case WAVE_FORMAT_G729A:
      return w.nBlockAlign / 10u * 80u;
    case WAVE_FORMAT_MSG723:
      return w.nBlockAlign / 24u * 240u;
    case WAVE_FORMAT_MPEGLAYER3:
      return w.nSamplesPerSec >= 32000 ? 1152 : 576;
    case WAVE_FORMAT_WMAUDIO1:
      return f.extra.size() >= 2 ? le16(f.extra.data()) : 0;
    case WAVE_FORMAT_WMAUDIO2:
      return f.extra.size() >= 4 ? le32(f.extra.data()) : 0;
  }
  return 0;
}

bool isValidFormat(const Format &f) {
  const auto &w = f.wfx;
  if (w.nChannels == 0 || w.nBlockAlign == 0 || !rateOk(w.nSamplesPerSec)) return false;
  switch (w.wFormatTag) {
    case WAVE_FORMAT_PCM:
      return (w.wBitsPerSample == 8 || w.wBitsPerSample == 16) && w.nChannels <= 8 &&
             w.nBlockAlign == w.nChannels * w.wBitsPerSample / 8;
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW:
      return w.wBitsPerSample == 8 && w.nChannels <= 8 && w.nBlockAlign == w.nChannels;
    case WAVE_FORMAT_DIALOGIC_OKI_ADPCM:
      return w.nChannels == 1 && w.wBitsPerSample == 4;
    case WAVE_FORMAT_GSM610:
      return w.nChannels == 1 && w.nBlockAlign == 65;
    case WAVE_FORMAT_G726_ADPCM:
      return w.nChannels == 1 && w.wBitsPerSample == 4;
    case WAVE_FORMAT_G729A:
      return w.nChannels == 1 && w.nSamplesPerSec == 8000 && w.nBlockAlign % 10 == 0;
    case WAVE_FORMAT_MSG723:
      return w.nChannels == 1 && w.nSamplesPerSec == 8000 && w.nBlockAlign % 24 == 0;
    case WAVE_FORMAT_MPEGLAYER3: {
      static const uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
      bool rate = false;
      for (uint32_t r : rates) rate |= r == w.nSamplesPerSec;
      return rate && w.nChannels <= 2 && w.nAvgBytesPerSec > 0 && f.extra.size() >= 12;
    }
    case WAVE_FORMAT_WMAUDIO1:
    case WAVE_FORMAT_WMAUDIO2:
      return w.nChannels <= 2 && w.nAvgBytesPerSec > 0 &&
             f.extra.size() >= (w.wFormatTag == WAVE_FORMAT_WMAUDIO1 ? 4u : 6u);
  }
  return false;
}

static std::u16string widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

std::u16string describeFormat(const WAVEFORMATEX &w) {
  const char *name = nullptr;
  bool bits = false, rateFirst = true;
  switch (w.wFormatTag) {
    case WAVE_FORMAT_PCM: name = "PCM"; bits = true; break;
    case WAVE_FORMAT_MULAW: name = "CCITT u-Law"; bits = true; break;
    case WAVE_FORMAT_ALAW: name = "CCITT A-Law"; bits = true; break;
    case WAVE_FORMAT_DIALOGIC_OKI_ADPCM: name = "Dialogic OKI ADPCM"; bits = true; break;
    case WAVE_FORMAT_OKI_ADPCM: name = "OKI ADPCM"; bits = true; break;
    case WAVE_FORMAT_GSM610: name = "GSM 6.10"; break;
    case WAVE_FORMAT_G726_ADPCM: name = "CCITT G.726 ADPCM"; bits = true; break;
    case WAVE_FORMAT_G729A: name = "G.729A"; break;
    case WAVE_FORMAT_MSG723: name = "G.723.1"; break;
    case WAVE_FORMAT_MPEGLAYER3: name = "MPEG Layer-3"; rateFirst = false; break;
    case WAVE_FORMAT_WMAUDIO1: name = "Windows Media Audio V1"; rateFirst = false; break;
    case WAVE_FORMAT_WMAUDIO2: name = "Windows Media Audio V2"; rateFirst = false; break;
  }
  char head[64];
  if (name)
    snprintf(head, sizeof head, "%s", name);
  else
    snprintf(head, sizeof head, "Unknown Format 0x%04X", w.wFormatTag);
  std::string s = head;
  char buf[64];
  if (!rateFirst) {
    snprintf(buf, sizeof buf, ", %u kBit/s", unsigned((uint64_t(w.nAvgBytesPerSec) * 8 + 500) / 1000));
    s += buf;
  }
  snprintf(buf, sizeof buf, ", %u.%03u kHz", unsigned(w.nSamplesPerSec / 1000), unsigned(w.nSamplesPerSec % 1000));
  s += buf;
  if (bits && w.wBitsPerSample) {
    snprintf(buf, sizeof buf, ", %u Bit", unsigned(w.wBitsPerSample));
    s += buf;
  }
  if (w.nChannels == 1)
    s += ", Mono";
  else if (w.nChannels == 2)
    s += ", Stereo";
  else {
    snprintf(buf, sizeof buf, ", %u Channels", unsigned(w.nChannels));
    s += buf;
  }
  return widen(s);
}

std::string toPath(const char16_t *name) {
  std::string out;
  if (!name) return out;
  for (const char16_t *p = name; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out += char(c - 0xDC00);  // a byte of a name that is not UTF-8, carried as U+DC00 + byte
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // any other lone surrogate has no file-system spelling
    }
    if (c == '\\') c = '/';
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace sonral

using namespace sonral;

SONRAL_API WAVEFORMATEX *WavFormatMulaw(WAVEFORMATEX *format, long rate) {
  if (!rateOk(rate)) return nullptr;
  return fill(format, WAVE_FORMAT_MULAW, 1, uint32_t(rate), uint32_t(rate), 1, 8, 0);
}

SONRAL_API WAVEFORMATEX *WavFormatAlaw(WAVEFORMATEX *format, long rate) {
  if (!rateOk(rate)) return nullptr;
  return fill(format, WAVE_FORMAT_ALAW, 1, uint32_t(rate), uint32_t(rate), 1, 8, 0);
}

SONRAL_API WAVEFORMATEX *WavFormatVoxadpcm(WAVEFORMATEX *format, long rate) {
  if (!rateOk(rate)) return nullptr;
  return fill(format, WAVE_FORMAT_DIALOGIC_OKI_ADPCM, 1, uint32_t(rate), uint32_t(rate / 2), 1, 4, 0);
}

SONRAL_API WAVEFORMATEX *WavFormatGSM610(WAVEFORMATEX *format, long rate) {
  if (!rateOk(rate)) return nullptr;
  WAVEFORMATEX *w = fill(format, WAVE_FORMAT_GSM610, 1, uint32_t(rate), uint32_t(rate * 65 / 320), 65, 0, 2);
  if (w) {
    uint8_t *extra = reinterpret_cast<uint8_t *>(w) + sizeof(WAVEFORMATEX);
    extra[0] = 320 & 0xFF;
    extra[1] = 320 >> 8;
  }
  return w;
}

SONRAL_API WAVEFORMATEX *WavFormatPcm(long rate, int bits, int channels, uint32_t) {
  if (!rateOk(rate) || (bits != 8 && bits != 16) || channels < 1 || channels > 8) return nullptr;
  uint16_t align = uint16_t(channels * bits / 8);
  return fill(nullptr, WAVE_FORMAT_PCM, uint16_t(channels), uint32_t(rate), uint32_t(rate) * align, align,
              uint16_t(bits), 0);
}

SONRAL_API WAVEFORMATEX *WavFormatAlloc(size_t size) { return allocRecord(size); }

SONRAL_API WAVEFORMATEX *WavFormatDup(const WAVEFORMATEX *format) {
  if (!format) return nullptr;
  try {
    Format f;
    Format::from(format, f);
    return toRecord(f);
  } catch (...) {
    return nullptr;
  }
}

SONRAL_API int WavFormatFree(WAVEFORMATEX *format) {
  if (!format) return 0;
  {
    std::lock_guard<std::mutex> g(recordLock());
    if (records().erase(format) == 0) return -1;
  }
  free(format);
  return 0;
}

SONRAL_API int WavFormatIsValid(const WAVEFORMATEX *format) {
  if (!format) return 0;
  try {
    Format f;
    Format::from(format, f);
    return isValidFormat(f) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

SONRAL_API int WavFormatCanWrite(const WAVEFORMATEX *format, uint32_t flags) {
  if (!format) return 0;
  try {
    Format f;
    Format::from(format, f);
    std::string why;
    auto enc = makeEncoder(f, why);
    // A raw file has no record to say what the encoder settled on (WMA option words).
    return enc && (!(flags & WAV_OPEN_RAW) || enc->format() == f) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
