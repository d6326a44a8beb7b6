// The codecs linked into the library: PCM, G.711, OKI ADPCM, GSM 6.10 (WAV49),
// G.726, G.729a and MPEG layer 3. G.723.1 and WMA come from avcodec.cpp.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <gsm.h>
#include <lame/lame.h>
#include <mpg123.h>
}
#include <spandsp.h>

#include "internal.h"

namespace sonral {

namespace {

// ---- G.711 ----------------------------------------------------------------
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

// ---- sample codecs ----------------------------------------------------------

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
    const __m128i at = _mm_add_epi16(_mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), Shift), offset);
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

// ---- frame codecs: fixed input frames, fixed output blocks ------------------

// Collects samples into whole frames for a block encoder; the tail is padded with silence.
class FrameEncoder : public Encoder {
 public:
  FrameEncoder(const Format& f, size_t frameSamples) : f_(f), frame_(frameSamples) {}
  const Format& format() const override { return f_; }
  bool encode(const int16_t* s, size_t frames, Bytes& out) override {
    pending_.insert(pending_.end(), s, s + frames);
    size_t done = 0;
    while (pending_.size() - done >= frame_) {
      if (!encodeFrame(pending_.data() + done, out)) return false;
      done += frame_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(done));
    return true;
  }
  bool finish(Bytes& out) override {
    if (pending_.empty()) return true;
    pending_.resize(frame_, 0);
    bool ok = encodeFrame(pending_.data(), out);
    pending_.clear();
    return ok;
  }

 protected:
  virtual bool encodeFrame(const int16_t* s, Bytes& out) = 0;
  Format f_;
  size_t frame_;
  std::vector<int16_t> pending_;
};

// Dialogic OKI ADPCM: 12-bit samples, 4 bits each, first sample in the high nibble.
// Reconstruction uses (2n+1)*step/8 like the common players, so the encoder tracks
// exactly the state their decoders will have.
class Oki {
 public:
  int16_t decode(unsigned code) {
    static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    int step = kSteps[index_];
    int diff = ((2 * int(code & 7) + 1) * step) >> 3;
    predicted_ = std::clamp(predicted_ + ((code & 8) ? -diff : diff), -2048, 2047);
    index_ = std::clamp(index_ + adjust[code & 7], 0, 48);
    return int16_t(predicted_ * 16);
  }
  unsigned encode(int16_t sample) {
    int d = (sample >> 4) - predicted_;
    unsigned code = 0;
    if (d < 0) {
      code = 8;
      d = -d;
    }
    code |= unsigned(std::min(7, 4 * d / kSteps[index_]));
    decode(code);
    return code;
  }

 private:
  static constexpr int16_t kSteps[49] = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                                         55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                                         190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                                         658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
  int predicted_ = 0;
  int index_ = 0;
};

class OkiDecoder : public Decoder {
 public:
  size_t inputBlock() const override { return 1; }
  bool decode(const uint8_t* d, size_t n, Samples& out) override {
    for (size_t i = 0; i < n; ++i) {
      out.push_back(oki_.decode(unsigned(d[i] >> 4)));
      out.push_back(oki_.decode(unsigned(d[i] & 0xF)));
    }
    return true;
  }

 private:
  Oki oki_;
};

class OkiEncoder : public FrameEncoder {
 public:
  explicit OkiEncoder(const Format& f) : FrameEncoder(f, 2) {}

 protected:
  bool encodeFrame(const int16_t* s, Bytes& out) override {
    unsigned hi = oki_.encode(s[0]);
    out.push_back(uint8_t(hi << 4 | oki_.encode(s[1])));
    return true;
  }

 private:
  Oki oki_;
};

// G.726 at 32 kbit/s; the first code word of a byte sits in its high nibble.
using G726State = Owned<g726_state_t, g726_free>;

G726State openG726() {
  G726State st(g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT));
  if (!st) fail(SONRAL_E_CODEC, "g726_init refused 32 kbit/s with linear samples");
  return st;
}

class G726Decoder : public Decoder {
 public:
  explicit G726Decoder(G726State st) : st_(std::move(st)) {}
  size_t inputBlock() const override { return 1; }
  bool decode(const uint8_t* d, size_t n, Samples& out) override {
    size_t at = out.size();
    out.resize(at + n * 2);
    int got = g726_decode(st_.get(), out.data() + at, d, int(n));
    out.resize(at + size_t(std::max(got, 0)));
    return true;
  }

 private:
  G726State st_;
};

class G726Encoder : public FrameEncoder {
 public:
  G726Encoder(const Format& f, G726State st) : FrameEncoder(f, 2), st_(std::move(st)) {}

 protected:
  bool encodeFrame(const int16_t* s, Bytes& out) override {
    uint8_t b[4];
    if (g726_encode(st_.get(), b, s, 2) != 1) return fail(SONRAL_E_ENCODE, "g726_encode failed");
    out.push_back(b[0]);
    return true;
  }

 private:
  G726State st_;
};

// GSM 6.10 in WAV49 packing: two 160-sample frames in a 65-byte block.
using GsmState = Owned<gsm_state, gsm_destroy>;

GsmState openGsm() {
  GsmState g(gsm_create());
  if (!g) {
    fail(SONRAL_E_CODEC, "gsm_create failed");
    return g;
  }
  int one = 1;
  if (gsm_option(g.get(), GSM_OPT_WAV49, &one) < 0) {
    fail(SONRAL_E_CODEC, "libgsm refuses the WAV49 packing");
    g.reset();
  }
  return g;
}

class GsmDecoder : public Decoder {
 public:
  explicit GsmDecoder(GsmState g) : g_(std::move(g)) {}
  size_t inputBlock() const override { return 65; }
  bool decode(const uint8_t* d, size_t n, Samples& out) override {
    for (size_t i = 0; i + 65 <= n; i += 65) {
      uint8_t block[65];
      memcpy(block, d + i, 65);
      gsm_signal s[320];
      if (gsm_decode(g_.get(), block, s) < 0 || gsm_decode(g_.get(), block + 33, s + 160) < 0)
        return fail(SONRAL_E_DECODE, textf("gsm_decode refused the block at byte %zu", i));
      out.insert(out.end(), s, s + 320);
    }
    return true;
  }

 private:
  GsmState g_;
};

class GsmEncoder : public FrameEncoder {
 public:
  GsmEncoder(const Format& f, GsmState g) : FrameEncoder(f, 320), g_(std::move(g)) {}

 protected:
  bool encodeFrame(const int16_t* s, Bytes& out) override {
    gsm_signal buf[320];
    memcpy(buf, s, sizeof buf);
    uint8_t block[65];
    gsm_encode(g_.get(), buf, block);
    gsm_encode(g_.get(), buf + 160, block + 32);
    out.insert(out.end(), block, block + 65);
    return true;
  }

 private:
  GsmState g_;
};

// G.729a: 10-byte frames of 80 samples.
using G729DecoderState = Owned<bcg729DecoderChannelContextStruct, closeBcg729DecoderChannel>;
using G729EncoderState = Owned<bcg729EncoderChannelContextStruct, closeBcg729EncoderChannel>;

class G729Decoder : public Decoder {
 public:
  explicit G729Decoder(G729DecoderState st) : st_(std::move(st)) {}
  size_t inputBlock() const override { return 10; }
  bool decode(const uint8_t* d, size_t n, Samples& out) override {
    for (size_t i = 0; i + 10 <= n; i += 10) {
      int16_t s[80];
      bcg729Decoder(st_.get(), d + i, 10, 0, 0, 0, s);
      out.insert(out.end(), s, s + 80);
    }
    return true;
  }

 private:
  G729DecoderState st_;
};

class G729Encoder : public FrameEncoder {
 public:
  G729Encoder(const Format& f, G729EncoderState st) : FrameEncoder(f, 80), st_(std::move(st)) {}

 protected:
  bool encodeFrame(const int16_t* s, Bytes& out) override {
    uint8_t b[10] = {};
    uint8_t len = 0;
    bcg729Encoder(st_.get(), s, b, &len);
    if (len != 10) return fail(SONRAL_E_ENCODE, textf("bcg729Encoder gave a frame of %u bytes", unsigned(len)));
    out.insert(out.end(), b, b + 10);
    return true;
  }

 private:
  G729EncoderState st_;
};

// ---- MPEG layer 3 -------------------------------------------------------------

// libmpg123 is opened on the first MPEG file, like the other decoders not every run needs.
#define SONRAL_MPG123_FUNCS(X)                                                                                    \
  X(mpg123_new)                                                                                                   \
  X(mpg123_delete) X(mpg123_param) X(mpg123_format_none) X(mpg123_format) X(mpg123_getformat) X(mpg123_open_feed) \
      X(mpg123_read) X(mpg123_feed) X(mpg123_plain_strerror)

struct Mpg123Api {
  std::string missing;  // why it cannot be used; empty when it can
#define X(n) decltype(&::n) n = nullptr;
  SONRAL_MPG123_FUNCS(X)
#undef X
  Mpg123Api() {
    void* lib = openLibrary(SONRAL_MPG123_SONAME, "libmpg123");
    if (!lib) {
      missing = lastFailure().text;
      return;
    }
#define X(n)                                                        \
  n = reinterpret_cast<decltype(&::n)>(dlsym(lib, SONRAL_NAME(n))); \
  if (!n && missing.empty()) missing = textf("%s lacks %s", SONRAL_MPG123_SONAME, SONRAL_NAME(n));
    SONRAL_MPG123_FUNCS(X)
#undef X
  }
};

Mpg123Api* mpg123Api() {
  static Mpg123Api api;
  if (api.missing.empty()) return &api;
  fail(SONRAL_E_LIBRARY, api.missing);
  return nullptr;
}

struct Mpg123Delete {
  Mpg123Api* api;
  void operator()(mpg123_handle* h) const { api->mpg123_delete(h); }
};

class Mp3Decoder : public Decoder {
 public:
  Mp3Decoder(Mpg123Api* api, mpg123_handle* h, uint16_t channels)
      : api_(api), h_(h, Mpg123Delete{api}), channels_(channels) {}
  size_t inputBlock() const override { return 1; }
  bool decode(const uint8_t* d, size_t n, Samples& out) override {
    if (n && api_->mpg123_feed(h_.get(), d, n) != MPG123_OK) return fail(SONRAL_E_DECODE, "mpg123_feed failed");
    return drain(out);
  }
  bool flush(Samples& out) override { return drain(out); }

 private:
  bool drain(Samples& out) {
    unsigned char buf[16384];
    for (;;) {
      size_t done = 0;
      int r = api_->mpg123_read(h_.get(), buf, sizeof buf, &done);
      if (done) {
        long rate;
        int ch, enc;
        api_->mpg123_getformat(h_.get(), &rate, &ch, &enc);
        if (ch < 1) return fail(SONRAL_E_DECODE, "libmpg123 gave no channels");
        const auto* s = reinterpret_cast<const int16_t*>(buf);
        const size_t got = size_t(ch), frames = done / 2 / got;
        if (got == channels_)
          out.insert(out.end(), s, s + frames * got);
        else
          mixChannels(s, frames, got, channels_, out);
      }
      if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && done)) continue;
      if (r == MPG123_NEED_MORE || r == MPG123_DONE || r == MPG123_OK) return true;
      // Anything else is a stream the decoder cannot go on with.
      return fail(SONRAL_E_DECODE, textf("libmpg123: %s", api_->mpg123_plain_strerror(r)));
    }
  }
  Mpg123Api* api_;
  std::unique_ptr<mpg123_handle, Mpg123Delete> h_;
  size_t channels_;
};

// Length in bytes of the layer-III frame that starts at p, or 0 when p holds no such
// frame header.
size_t mp3FrameLength(const uint8_t* p) {
  static const uint16_t mpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const uint16_t mpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const uint32_t rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || ((p[1] >> 1) & 3) != 1) return 0;
  unsigned version = (p[1] >> 3) & 3u, index = p[2] >> 4u, rateIndex = (p[2] >> 2) & 3u;
  if (version == 1 || rateIndex == 3) return 0;
  uint32_t rate = rates[version][rateIndex];
  uint32_t kbit = version == 3 ? mpeg1[index] : mpeg2[index];
  if (!kbit) return 0;
  return (version == 3 ? 144000u : 72000u) * kbit / rate + ((p[2] >> 1) & 1u);
}

// One lame encoder, its output cut into whole frames.
struct LameStream {
  Owned<lame_global_flags, lame_close> g;
  std::vector<uint8_t> bytes;                // output not yet cut into frames
  std::vector<std::vector<uint8_t>> frames;  // whole frames, oldest first
  size_t taken = 0;                          // frames already handed on

  bool open(const Format& f, int kbit, bool ownFrames) {
    g.reset(lame_init());
    if (!g) return fail(SONRAL_E_CODEC, "lame_init failed");
    const int ch = f.wfx.nChannels, rate = int(f.wfx.nSamplesPerSec);
    lame_global_flags* l = g.get();
    lame_set_num_channels(l, ch);
    lame_set_in_samplerate(l, rate);
    lame_set_out_samplerate(l, rate);
    lame_set_mode(l, ch == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(l, kbit);
    lame_set_VBR(l, vbr_off);
    lame_set_bWriteVbrTag(l, 0);
    lame_set_write_id3tag_automatic(l, 0);
    lame_set_quality(l, 5);
    // Frames taken from two streams must each stand alone: no bits borrowed from the
    // frames before.
    if (ownFrames) lame_set_disable_reservoir(l, 1);
    if (lame_init_params(l) < 0)
      return fail(SONRAL_E_CODEC,
                  textf("lame_init_params refused %d kbit/s at %d samples/s, %d channels", kbit, rate, ch));
    // lame settles on the nearest rate it has; a file whose frames have another bit rate
    // than its record would not be read back.
    if (lame_get_brate(l) != kbit || lame_get_out_samplerate(l) != rate)
      return fail(SONRAL_E_CODEC, textf("lame cannot encode %d kbit/s at %d samples/s", kbit, rate));
    return true;
  }
  bool add(const unsigned char* p, int n) {
    if (n < 0) return fail(SONRAL_E_ENCODE, textf("lame failed (%d)", n));
    bytes.insert(bytes.end(), p, p + n);
    size_t at = 0;
    while (bytes.size() - at >= 4) {
      size_t len = mp3FrameLength(bytes.data() + at);
      if (!len) return fail(SONRAL_E_ENCODE, "lame wrote no layer-3 frame");
      if (bytes.size() - at < len) break;
      frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + len));
      at += len;
    }
    bytes.erase(bytes.begin(), bytes.begin() + long(at));
    return true;
  }
  size_t ready() const { return frames.size() - taken; }
};

// MPEG layer 3 through lame. The 18 and 20 kbit/s formats have no bit-rate index of their
// own: their blocks are one 24 kbit/s frame (the header the record names) followed by
// three or one 16 kbit/s frames, which averages exactly 18 or 20 kbit/s and gives the
// record's block size. Two encoders run on the same samples and the frames are taken in
// that order.
class Mp3Encoder : public Encoder {
 public:
  explicit Mp3Encoder(const Format& f) : f_(f) {}
  bool open() {
    int kbit = int(uint64_t(f_.wfx.nAvgBytesPerSec) * 8 / 1000);
    if (kbit == 18 || kbit == 20) {
      count_ = 2;
      pattern_ = kbit == 18 ? std::vector<size_t>{0, 1, 1, 1} : std::vector<size_t>{0, 1};
      return streams_[0].open(f_, 24, true) && streams_[1].open(f_, 16, true);
    }
    count_ = 1;
    pattern_ = {0};
    return streams_[0].open(f_, kbit, false);
  }
  const Format& format() const override { return f_; }
  bool encode(const int16_t* s, size_t frames, Bytes& out) override {
    const size_t ch = f_.wfx.nChannels;
    fed_ = fed_ || frames > 0;
    while (frames) {
      const size_t n = std::min<size_t>(frames, 4096);
      for (size_t i = 0; i < count_; ++i) {
        LameStream& st = streams_[i];
        unsigned char buf[4096 * 5 / 4 + 7200];
        int got = ch == 2
                      ? lame_encode_buffer_interleaved(st.g.get(), const_cast<short*>(s), int(n), buf, int(sizeof buf))
                      : lame_encode_buffer(st.g.get(), s, s, int(n), buf, int(sizeof buf));
        if (!st.add(buf, got)) return false;
      }
      s += n * ch;
      frames -= n;
    }
    take(out, false);
    return true;
  }
  bool finish(Bytes& out) override {
    // lame's flush puts out a frame of padding even after no samples, which no decoder
    // gives anything back for: no audio in, no frame out.
    if (!fed_) return true;
    for (size_t i = 0; i < count_; ++i) {
      LameStream& st = streams_[i];
      unsigned char buf[7200];
      if (!st.add(buf, lame_encode_flush(st.g.get(), buf, int(sizeof buf)))) return false;
      if (!st.bytes.empty()) return fail(SONRAL_E_ENCODE, "lame ended within a frame");
    }
    take(out, true);
    return true;
  }

 private:
  // Hands on each frame from the stream whose turn it is, once every stream has made it.
  void take(Bytes& out, bool last) {
    for (;;) {
      size_t ready = SIZE_MAX;
      for (size_t i = 0; i < count_; ++i) ready = std::min(ready, streams_[i].ready());
      const size_t turn = pattern_[next_ % pattern_.size()];
      if (ready == 0 && !(last && streams_[turn].ready())) break;
      LameStream& from = streams_[turn];
      const auto& frame = from.frames[from.taken];
      out.insert(out.end(), frame.begin(), frame.end());
      ++next_;
      for (size_t i = 0; i < count_; ++i) {
        LameStream& st = streams_[i];
        if (st.ready()) ++st.taken;
        if (st.taken == st.frames.size()) {
          st.frames.clear();
          st.taken = 0;
        }
      }
    }
  }
  Format f_;
  LameStream streams_[2];
  size_t count_ = 1;
  std::vector<size_t> pattern_;
  size_t next_ = 0;
  bool fed_ = false;
};

}  // namespace

std::unique_ptr<Decoder> openSampleDecoder(const Format& f) { return std::make_unique<SampleDecoder>(f); }
std::unique_ptr<Encoder> openSampleEncoder(const Format& f) { return std::make_unique<SampleEncoder>(f); }
std::unique_ptr<Decoder> openOkiDecoder(const Format&) { return std::make_unique<OkiDecoder>(); }
std::unique_ptr<Encoder> openOkiEncoder(const Format& f) { return std::make_unique<OkiEncoder>(f); }

std::unique_ptr<Decoder> openG726Decoder(const Format&) {
  G726State st = openG726();
  if (!st) return nullptr;
  return std::make_unique<G726Decoder>(std::move(st));
}

std::unique_ptr<Encoder> openG726Encoder(const Format& f) {
  G726State st = openG726();
  if (!st) return nullptr;
  return std::make_unique<G726Encoder>(f, std::move(st));
}

std::unique_ptr<Decoder> openGsmDecoder(const Format&) {
  GsmState g = openGsm();
  if (!g) return nullptr;
  return std::make_unique<GsmDecoder>(std::move(g));
}

std::unique_ptr<Encoder> openGsmEncoder(const Format& f) {
  GsmState g = openGsm();
  if (!g) return nullptr;
  return std::make_unique<GsmEncoder>(f, std::move(g));
}

std::unique_ptr<Decoder> openG729Decoder(const Format&) {
  G729DecoderState st(initBcg729DecoderChannel());
  if (!st) return fail(SONRAL_E_CODEC, "initBcg729DecoderChannel failed"), nullptr;
  return std::make_unique<G729Decoder>(std::move(st));
}

std::unique_ptr<Encoder> openG729Encoder(const Format& f) {
  G729EncoderState st(initBcg729EncoderChannel(0));
  if (!st) return fail(SONRAL_E_CODEC, "initBcg729EncoderChannel failed"), nullptr;
  return std::make_unique<G729Encoder>(f, std::move(st));
}

std::unique_ptr<Decoder> openMp3Decoder(const Format& f) {
  Mpg123Api* api = mpg123Api();
  if (!api) return nullptr;
  int err = MPG123_OK;
  mpg123_handle* h = api->mpg123_new(nullptr, &err);
  if (!h) return fail(SONRAL_E_CODEC, textf("mpg123_new: %s", api->mpg123_plain_strerror(err))), nullptr;
  auto d = std::make_unique<Mp3Decoder>(api, h, f.wfx.nChannels);
  api->mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  api->mpg123_format_none(h);
  if ((err = api->mpg123_format(h, long(f.wfx.nSamplesPerSec), MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16)) !=
          MPG123_OK ||
      (err = api->mpg123_open_feed(h)) != MPG123_OK)
    return fail(SONRAL_E_CODEC, textf("libmpg123 refused %u samples/s: %s", unsigned(f.wfx.nSamplesPerSec),
                                      api->mpg123_plain_strerror(err))),
           nullptr;
  return d;
}

std::unique_ptr<Encoder> openMp3Encoder(const Format& f) {
  auto e = std::make_unique<Mp3Encoder>(f);
  if (!e->open()) return nullptr;
  return e;
}

}  // namespace sonral
