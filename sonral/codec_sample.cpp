// PCM and G.711 (mu-law, A-law): one sample a value, decoded and encoded by table.
#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "internal.h"

namespace sonral {

namespace {

// Both directions go through tables made at compile time: a prompt is decoded and encoded on
// every speed run, and a lookup per sample costs far less than the segment search.

constexpr int kUlawEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kAlawEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

constexpr int segment(int v, const int* ends) {
  for (int i = 0; i < 8; ++i)
    if (v <= ends[i]) return i;
  return 8;
}

// Mu-law keeps 14 bits of a sample: v is sample >> 2.
constexpr uint8_t ulawOf14(int v) {
  int mask = 0xFF;
  if (v < 0) {
    v = -v;
    mask = 0x7F;
  }
  if (v > 8159) v = 8159;
  v += 0x84 >> 2;
  int seg = segment(v, kUlawEnds);
  if (seg >= 8) return uint8_t(0x7F ^ mask);
  return uint8_t(((seg << 4) | ((v >> (seg + 1)) & 0xF)) ^ mask);
}

constexpr int16_t ulawToLinear(uint8_t u) {
  u = uint8_t(~u);
  int t = ((u & 0xF) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return int16_t((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// A-law keeps 13 bits of a sample: v is sample >> 3.
constexpr uint8_t alawOf13(int v) {
  int mask;
  if (v >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    v = -v - 1;
  }
  int seg = segment(v, kAlawEnds);
  if (seg >= 8) return uint8_t(0x7F ^ mask);
  int a = seg << 4;
  a |= seg < 2 ? (v >> 1) & 0xF : (v >> seg) & 0xF;
  return uint8_t(a ^ mask);
}

constexpr int16_t alawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0xF) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else if (seg == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (seg - 1);
  return int16_t((a & 0x80) ? t : -t);
}

struct G711Tables {
  int16_t ulawDecode[256] = {}, alawDecode[256] = {};
  uint8_t ulawEncode[1 << 14] = {};  // by (sample >> 2) + 8192
  uint8_t alawEncode[1 << 13] = {};  // by (sample >> 3) + 4096
};

constexpr G711Tables makeG711Tables() {
  G711Tables t;
  for (int i = 0; i < 256; ++i) {
    t.ulawDecode[i] = ulawToLinear(uint8_t(i));
    t.alawDecode[i] = alawToLinear(uint8_t(i));
  }
  for (int v = -(1 << 13); v < (1 << 13); ++v) t.ulawEncode[v + (1 << 13)] = ulawOf14(v);
  for (int v = -(1 << 12); v < (1 << 12); ++v) t.alawEncode[v + (1 << 12)] = alawOf13(v);
  return t;
}

constexpr G711Tables kG711 = makeG711Tables();

// Room for n more values at the end of out, written by index rather than pushed one by one.
template <typename T>
T* grow(Buffer<T>& out, size_t n) {
  size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

// out[i] = f(in[i]), four per round: beside a table lookup, the loop's own counting and testing
// cost as much again.
template <typename In, typename Out, typename F>
void mapByFour(const In* in, size_t n, Out* out, F f) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    out[i] = f(in[i]);
    out[i + 1] = f(in[i + 1]);
    out[i + 2] = f(in[i + 2]);
    out[i + 3] = f(in[i + 3]);
  }
  for (; i < n; ++i) out[i] = f(in[i]);
}

// out[i] = table[(s[i] >> Shift) + (0x8000 >> Shift)], the G.711 encoding. With SSE2 the
// indices are worked out eight at a time and taken out one by one.
template <int Shift>
void encodeByTable(const int16_t* s, size_t n, const uint8_t* table, uint8_t* out) {
  constexpr int kOffset = 0x8000 >> Shift;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i offset = _mm_set1_epi16(int16_t(kOffset));
  for (; i + 8 <= n; i += 8) {
    const __m128i at =
        _mm_add_epi16(_mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), Shift), offset);
    out[i] = table[_mm_extract_epi16(at, 0)];
    out[i + 1] = table[_mm_extract_epi16(at, 1)];
    out[i + 2] = table[_mm_extract_epi16(at, 2)];
    out[i + 3] = table[_mm_extract_epi16(at, 3)];
    out[i + 4] = table[_mm_extract_epi16(at, 4)];
    out[i + 5] = table[_mm_extract_epi16(at, 5)];
    out[i + 6] = table[_mm_extract_epi16(at, 6)];
    out[i + 7] = table[_mm_extract_epi16(at, 7)];
  }
#endif
  for (; i < n; ++i) out[i] = table[(s[i] >> Shift) + kOffset];
}

bool lookUp(const uint8_t* d, size_t n, const int16_t (&table)[256], Samples& out) {
  mapByFour(d, n, grow(out, n), [&table](uint8_t v) { return table[v]; });
  return true;
}

class SampleDecoder : public Decoder {
 public:
  explicit SampleDecoder(const Format& f) : f_(f) {}
  size_t inputBlock() const override { return f_.wfx.nBlockAlign; }
  bool decode(const uint8_t* d, size_t n, Samples& out) override {
    switch (f_.tag()) {
      case WAVE_FORMAT_PCM:
        if (f_.wfx.wBitsPerSample == 8) {
          int16_t* o = grow(out, n);
          for (size_t i = 0; i < n; ++i) o[i] = int16_t((d[i] - 128) << 8);
        } else {
          int16_t* o = grow(out, n / 2);
          for (size_t i = 0; i < n / 2; ++i) o[i] = int16_t(d[2 * i] | d[2 * i + 1] << 8);
        }
        return true;
      case WAVE_FORMAT_MULAW:
        return lookUp(d, n, kG711.ulawDecode, out);
      case WAVE_FORMAT_ALAW:
        return lookUp(d, n, kG711.alawDecode, out);
    }
    return false;
  }

 private:
  Format f_;
};

class SampleEncoder : public Encoder {
 public:
  explicit SampleEncoder(const Format& f) : f_(f) {}
  const Format& format() const override { return f_; }
  bool finish(Bytes&) override { return true; }
  bool encode(const int16_t* s, size_t frames, Bytes& out) override {
    size_t n = frames * f_.wfx.nChannels;
    switch (f_.tag()) {
      case WAVE_FORMAT_PCM:
        if (f_.wfx.wBitsPerSample == 8) {
          uint8_t* o = grow(out, n);
          for (size_t i = 0; i < n; ++i) o[i] = uint8_t(std::min(255, ((s[i] + 32768 + 128) >> 8)));
        } else {
          uint8_t* o = grow(out, 2 * n);
          for (size_t i = 0; i < n; ++i) {
            o[2 * i] = uint8_t(s[i] & 0xFF);
            o[2 * i + 1] = uint8_t((s[i] >> 8) & 0xFF);
          }
        }
        return true;
      case WAVE_FORMAT_MULAW:
        encodeByTable<2>(s, n, kG711.ulawEncode, grow(out, n));
        return true;
      case WAVE_FORMAT_ALAW:
        encodeByTable<3>(s, n, kG711.alawEncode, grow(out, n));
        return true;
    }
    return false;
  }

 private:
  Format f_;
};

}  // namespace

std::unique_ptr<Decoder> openSampleDecoder(const Format& f) { return std::make_unique<SampleDecoder>(f); }
std::unique_ptr<Encoder> openSampleEncoder(const Format& f) { return std::make_unique<SampleEncoder>(f); }

}  // namespace sonral
