// The codecs linked into the library: PCM, G.711, OKI ADPCM, GSM 6.10 (WAV49),
// G.726, G.729a and MPEG layer 3. G.723.1 and WMA come from avcodec.cpp.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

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

int segment(int v, const int *ends) {
  for (int i = 0; i < 8; ++i)
    if (v <= ends[i]) return i;
  return 8;
}

uint8_t linearToUlaw(int16_t sample) {
  static const int ends[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int v = sample >> 2, mask = 0xFF;
  if (v < 0) {
    v = -v;
    mask = 0x7F;
  }
  if (v > 8159) v = 8159;
  v += 0x84 >> 2;
  int seg = segment(v, ends);
  if (seg >= 8) return uint8_t(0x7F ^ mask);
  return uint8_t(((seg << 4) | ((v >> (seg + 1)) & 0xF)) ^ mask);
}

int16_t ulawToLinear(uint8_t u) {
  u = uint8_t(~u);
  int t = ((u & 0xF) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return int16_t((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

uint8_t linearToAlaw(int16_t sample) {
  static const int ends[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int v = sample >> 3, mask;
  if (v >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    v = -v - 1;
  }
  int seg = segment(v, ends);
  if (seg >= 8) return uint8_t(0x7F ^ mask);
  int a = seg << 4;
  a |= seg < 2 ? (v >> 1) & 0xF : (v >> seg) & 0xF;
  return uint8_t(a ^ mask);
}

int16_t alawToLinear(uint8_t a) {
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

// ---- sample codecs ----------------------------------------------------------

class SampleDecoder : public Decoder {
 public:
  explicit SampleDecoder(const Format &f) : f_(f) {}
  size_t inputBlock() const override { return f_.wfx.nBlockAlign; }
  bool decode(const uint8_t *d, size_t n, std::vector<int16_t> &out) override {
    switch (f_.tag()) {
      case WAVE_FORMAT_PCM:
        if (f_.wfx.wBitsPerSample == 8)
          for (size_t i = 0; i < n; ++i) out.push_back(int16_t((d[i] - 128) << 8));
        else
          for (size_t i = 0; i + 1 < n; i += 2) out.push_back(int16_t(d[i] | d[i + 1] << 8));
        return true;
      case WAVE_FORMAT_MULAW:
        for (size_t i = 0; i < n; ++i) out.push_back(ulawToLinear(d[i]));
        return true;
      case WAVE_FORMAT_ALAW:
        for (size_t i = 0; i < n; ++i) out.push_back(alawToLinear(d[i]));
        return true;
    }
    return false;
  }

 private:
  Format f_;
};

class SampleEncoder : public Encoder {
 public:
  explicit SampleEncoder(const Format &f) : f_(f) {}
  const Format &format() const override { return f_; }
  bool finish(std::vector<uint8_t> &) override { return true; }
  bool encode(const int16_t *s, size_t frames, std::vector<uint8_t> &out) override {
    size_t n = frames * f_.wfx.nChannels;
    switch (f_.tag()) {
      case WAVE_FORMAT_PCM:
        if (f_.wfx.wBitsPerSample == 8) {
          for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(std::min(255, ((s[i] + 32768 + 128) >> 8))));
        } else {
          for (size_t i = 0; i < n; ++i) {
            out.push_back(uint8_t(s[i] & 0xFF));
            out.push_back(uint8_t((s[i] >> 8) & 0xFF));
          }
        }
        return true;
      case WAVE_FORMAT_MULAW:
        for (size_t i = 0; i < n; ++i) out.push_back(linearToUlaw(s[i]));
        return true;
      case WAVE_FORMAT_ALAW:
        for (size_t i = 0; i < n; ++i) out.push_back(linearToAlaw(s[i]));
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
  FrameEncoder(const Format &f, size_t frameSamples) : f_(f), frame_(frameSamples) {}
  const Format &format() const override { return f_; }
  bool encode(const int16_t *s, size_t frames, std::vector<uint8_t> &out) override {
    pending_.insert(pending_.end(), s, s + frames);
    size_t done = 0;
    while (pending_.size() - done >= frame_) {
      if (!encodeFrame(pending_.data() + done, out)) return false;
      done += frame_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(done));
    return true;
  }
  bool finish(std::vector<uint8_t> &out) override {
    if (pending_.empty()) return true;
    pending_.resize(frame_, 0);
    bool ok = encodeFrame(pending_.data(), out);
    pending_.clear();
    return ok;
  }

 protected:
  virtual bool encodeFrame(const int16_t *s, std::vector<uint8_t> &out) = 0;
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
  static constexpr int16_t kSteps[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,
                                         55,  60,  66,  73,  80,  88,  97,  107, 118, 130, 143, 157,  173,
                                         190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544,  598,
                                         658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
  int predicted_ = 0;
  int index_ = 0;
};

class OkiDecoder : public Decoder {
 public:
  size_t inputBlock() const override { return 1; }
  bool decode(const uint8_t *d, size_t n, std::vector<int16_t> &out) override {
    for (size_t i = 0; i < n; ++i) {
      out.push_back(oki_.decode(d[i] >> 4));
      out.push_back(oki_.decode(d[i] & 0xF));
    }
    return true;
  }

 private:
  Oki oki_;
};

class OkiEncoder : public FrameEncoder {
 public:
  explicit OkiEncoder(const Format &f) : FrameEncoder(f, 2) {}

 protected:
  bool encodeFrame(const int16_t *s, std::vector<uint8_t> &out) override {
    unsigned hi = oki_.encode(s[0]);
    out.push_back(uint8_t(hi << 4 | oki_.encode(s[1])));
    return true;
  }

 private:
  Oki oki_;
};

// G.726 at 32 kbit/s; the first code word of a byte sits in its high nibble.
class G726Decoder : public Decoder {
 public:
  G726Decoder() { st_ = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT); }
  ~G726Decoder() override {
    if (st_) g726_free(st_);
  }
  size_t inputBlock() const override { return 1; }
  bool decode(const uint8_t *d, size_t n, std::vector<int16_t> &out) override {
    if (!st_) return false;
    size_t at = out.size();
    out.resize(at + n * 2);
    int got = g726_decode(st_, out.data() + at, d, int(n));
    out.resize(at + size_t(std::max(got, 0)));
    return true;
  }

 private:
  g726_state_t *st_;
};

class G726Encoder : public FrameEncoder {
 public:
  explicit G726Encoder(const Format &f) : FrameEncoder(f, 2) {
    st_ = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
  }
  ~G726Encoder() override {
    if (st_) g726_free(st_);
  }

 protected:
  bool encodeFrame(const int16_t *s, std::vector<uint8_t> &out) override {
    uint8_t b[4];
    if (!st_ || g726_encode(st_, b, s, 2) != 1) return false;
    out.push_back(b[0]);
    return true;
  }

 private:
  g726_state_t *st_;
};

// GSM 6.10 in WAV49 packing: two 160-sample frames in a 65-byte block.
class GsmDecoder : public Decoder {
 public:
  GsmDecoder() {
    g_ = gsm_create();
    int one = 1;
    if (g_) gsm_option(g_, GSM_OPT_WAV49, &one);
  }
  ~GsmDecoder() override {
    if (g_) gsm_destroy(g_);
  }
  size_t inputBlock() const override { return 65; }
  bool decode(const uint8_t *d, size_t n, std::vector<int16_t> &out) override {
    if (!g_) return false;
    for (size_t i = 0; i + 65 <= n; i += 65) {
      uint8_t block[65];
      memcpy(block, d + i, 65);
      gsm_signal s[320];
      if (gsm_decode(g_, block, s) < 0 || gsm_decode(g_, block + 33, s + 160) < 0) return false;
      out.insert(out.end(), s, s + 320);
    }
    return true;
  }

 private:
  gsm g_;
};

class GsmEncoder : public FrameEncoder {
 public:
  explicit GsmEncoder(const Format &f) : FrameEncoder(f, 320) {
    g_ = gsm_create();
    int one = 1;
    if (g_) gsm_option(g_, GSM_OPT_WAV49, &one);
  }
  ~GsmEncoder() override {
    if (g_) gsm_destroy(g_);
  }

 protected:
  bool encodeFrame(const int16_t *s, std::vector<uint8_t> &out) override {
    if (!g_) return false;
    gsm_signal buf[320];
    memcpy(buf, s, sizeof buf);
    uint8_t block[65];
    gsm_encode(g_, buf, block);
    gsm_encode(g_, buf + 160, block + 32);
    out.insert(out.end(), block, block + 65);
    return true;
  }

 private:
  gsm g_;
};

// G.729a: 10-byte frames of 80 samples.
class G729Decoder : public Decoder {
 public:
  G729Decoder() { st_ = initBcg729DecoderChannel(); }
  ~G729Decoder() override {
    if (st_) closeBcg729DecoderChannel(st_);
  }
  size_t inputBlock() const override { return 10; }
  bool decode(const uint8_t *d, size_t n, std::vector<int16_t> &out) override {
    if (!st_) return false;
    for (size_t i = 0; i + 10 <= n; i += 10) {
      int16_t s[80];
      bcg729Decoder(st_, d + i, 10, 0, 0, 0, s);
      out.insert(out.end(), s, s + 80);
    }
    return true;
  }

 private:
  bcg729DecoderChannelContextStruct *st_;
};

class G729Encoder : public FrameEncoder {
 public:
  explicit G729Encoder(const Format &f) : FrameEncoder(f, 80) { st_ = initBcg729EncoderChannel(0); }
  ~G729Encoder() override {
    if (st_) closeBcg729EncoderChannel(st_);
  }

 protected:
  bool encodeFrame(const int16_t *s, std::vector<uint8_t> &out) override {
    if (!st_) return false;
    uint8_t b[10] = {};
    uint8_t len = 0;
    bcg729Encoder(st_, s, b, &len);
    if (len != 10) return false;
    out.insert(out.end(), b, b + 10);
    return true;
  }

 private:
  bcg729EncoderChannelContextStruct *st_;
};

// ---- MPEG layer 3 -------------------------------------------------------------

// libmpg123 is opened on the first MPEG file, like the other decoders not every run needs.
#define SONRAL_MPG123_FUNCS(X)                                                                           \
  X(mpg123_new) X(mpg123_delete) X(mpg123_param) X(mpg123_format_none) X(mpg123_format) X(mpg123_getformat) \
  X(mpg123_open_feed) X(mpg123_read) X(mpg123_feed)

struct Mpg123Api {
  bool ok = false;
#define X(n) decltype(&::n) n = nullptr;
  SONRAL_MPG123_FUNCS(X)
#undef X
  Mpg123Api() {
    void *lib = dlopen("libmpg123.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    ok = true;
#define X(n)                                                         \
  n = reinterpret_cast<decltype(&::n)>(dlsym(lib, SONRAL_NAME(n))); \
  ok = ok && n != nullptr;
    SONRAL_MPG123_FUNCS(X)
#undef X
  }
};

Mpg123Api *mpg123Api() {
  static Mpg123Api api;
  return api.ok ? &api : nullptr;
}

class Mp3Decoder : public Decoder {
 public:
  explicit Mp3Decoder(const Format &f) : api_(mpg123Api()), channels_(f.wfx.nChannels) {
    if (!api_) return;
    h_ = api_->mpg123_new(nullptr, nullptr);
    if (!h_) return;
    api_->mpg123_param(h_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    api_->mpg123_format_none(h_);
    if (api_->mpg123_format(h_, long(f.wfx.nSamplesPerSec), MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) !=
            MPG123_OK ||
        api_->mpg123_open_feed(h_) != MPG123_OK) {
      api_->mpg123_delete(h_);
      h_ = nullptr;
    }
  }
  ~Mp3Decoder() override {
    if (h_) api_->mpg123_delete(h_);
  }
  size_t inputBlock() const override { return 1; }
  bool decode(const uint8_t *d, size_t n, std::vector<int16_t> &out) override {
    if (!h_) return false;
    if (n && api_->mpg123_feed(h_, d, n) != MPG123_OK) return false;
    return drain(out);
  }
  bool flush(std::vector<int16_t> &out) override { return h_ && drain(out); }

 private:
  bool drain(std::vector<int16_t> &out) {
    unsigned char buf[16384];
    for (;;) {
      size_t done = 0;
      int r = api_->mpg123_read(h_, buf, sizeof buf, &done);
      if (done) {
        long rate;
        int ch, enc;
        api_->mpg123_getformat(h_, &rate, &ch, &enc);
        const auto *s = reinterpret_cast<const int16_t *>(buf);
        size_t frames = done / 2 / size_t(ch);
        if (ch == channels_)
          out.insert(out.end(), s, s + frames * size_t(ch));
        else
          mixChannels(s, frames, ch, channels_, out);
      }
      if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && done)) continue;
      if (r == MPG123_NEED_MORE || r == MPG123_DONE || r == MPG123_OK) return true;
      // Anything else is a stream the decoder cannot go on with.
      return false;
    }
  }
  Mpg123Api *api_;
  mpg123_handle *h_ = nullptr;
  int channels_;
};

// Length in bytes of the layer-III frame that starts at p, or 0 when p holds no such
// frame header.
size_t mp3FrameLength(const uint8_t *p) {
  static const uint16_t mpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const uint16_t mpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const uint32_t rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || ((p[1] >> 1) & 3) != 1) return 0;
  unsigned version = (p[1] >> 3) & 3, index = p[2] >> 4, rateIndex = (p[2] >> 2) & 3;
  if (version == 1 || rateIndex == 3) return 0;
  uint32_t rate = rates[version][rateIndex];
  uint32_t kbit = version == 3 ? mpeg1[index] : mpeg2[index];
  if (!kbit) return 0;
  return (version == 3 ? 144000u : 72000u) * kbit / rate + ((p[2] >> 1) & 1);
}

// One lame encoder, its output cut into whole frames.
struct LameStream {
  lame_global_flags *g = nullptr;
  std::vector<uint8_t> bytes;               // output not yet cut into frames
  std::vector<std::vector<uint8_t>> frames;  // whole frames, oldest first
  size_t taken = 0;                          // frames already handed on

  LameStream() = default;
  LameStream(const LameStream &) = delete;
  LameStream &operator=(const LameStream &) = delete;
  ~LameStream() {
    if (g) lame_close(g);
  }
  bool open(const Format &f, int kbit, bool ownFrames) {
    g = lame_init();
    if (!g) return false;
    int ch = f.wfx.nChannels;
    lame_set_num_channels(g, ch);
    lame_set_in_samplerate(g, int(f.wfx.nSamplesPerSec));
    lame_set_out_samplerate(g, int(f.wfx.nSamplesPerSec));
    lame_set_mode(g, ch == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(g, kbit);
    lame_set_VBR(g, vbr_off);
    lame_set_bWriteVbrTag(g, 0);
    lame_set_write_id3tag_automatic(g, 0);
    lame_set_quality(g, 5);
    // Frames taken from two streams must each stand alone: no bits borrowed from the
    // frames before.
    if (ownFrames) lame_set_disable_reservoir(g, 1);
    return lame_init_params(g) >= 0;
  }
  bool add(const unsigned char *p, int n) {
    if (n < 0) return false;
    bytes.insert(bytes.end(), p, p + n);
    size_t at = 0;
    while (bytes.size() - at >= 4) {
      size_t len = mp3FrameLength(bytes.data() + at);
      if (!len) return false;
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
  explicit Mp3Encoder(const Format &f) : f_(f) {
    int kbit = int(uint64_t(f.wfx.nAvgBytesPerSec) * 8 / 1000);
    if (kbit == 18 || kbit == 20) {
      count_ = 2;
      pattern_ = kbit == 18 ? std::vector<int>{0, 1, 1, 1} : std::vector<int>{0, 1};
      ok_ = streams_[0].open(f, 24, true) && streams_[1].open(f, 16, true);
    } else {
      count_ = 1;
      pattern_ = {0};
      ok_ = streams_[0].open(f, kbit, false);
    }
  }
  const Format &format() const override { return f_; }
  bool encode(const int16_t *s, size_t frames, std::vector<uint8_t> &out) override {
    if (!ok_) return false;
    const size_t ch = f_.wfx.nChannels;
    while (frames) {
      int n = int(std::min<size_t>(frames, 4096));
      for (size_t i = 0; i < count_; ++i) {
        LameStream &st = streams_[i];
        unsigned char buf[4096 * 5 / 4 + 7200];
        int got = ch == 2 ? lame_encode_buffer_interleaved(st.g, const_cast<short *>(s), n, buf, int(sizeof buf))
                          : lame_encode_buffer(st.g, s, s, n, buf, int(sizeof buf));
        if (!st.add(buf, got)) return false;
      }
      s += size_t(n) * ch;
      frames -= size_t(n);
    }
    take(out, false);
    return true;
  }
  bool finish(std::vector<uint8_t> &out) override {
    if (!ok_) return false;
    for (size_t i = 0; i < count_; ++i) {
      LameStream &st = streams_[i];
      unsigned char buf[7200];
      if (!st.add(buf, lame_encode_flush(st.g, buf, int(sizeof buf))) || !st.bytes.empty()) return false;
    }
    take(out, true);
    return true;
  }

 private:
  // Hands on each frame from the stream whose turn it is, once every stream has made it.
  void take(std::vector<uint8_t> &out, bool last) {
    for (;;) {
      size_t ready = SIZE_MAX;
      for (size_t i = 0; i < count_; ++i) ready = std::min(ready, streams_[i].ready());
      int turn = pattern_[next_ % pattern_.size()];
      if (ready == 0 && !(last && streams_[size_t(turn)].ready())) break;
      LameStream &from = streams_[size_t(turn)];
      const auto &frame = from.frames[from.taken];
      out.insert(out.end(), frame.begin(), frame.end());
      ++next_;
      for (size_t i = 0; i < count_; ++i) {
        LameStream &st = streams_[i];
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
  std::vector<int> pattern_;
  size_t next_ = 0;
  bool ok_ = false;
};

}  // namespace

std::unique_ptr<Decoder> makeDecoder(const Format &f, std::string &why) {
  if (!isValidFormat(f)) {
    why = "format not supported";
    return nullptr;
  }
  switch (f.tag()) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW:
      return std::make_unique<SampleDecoder>(f);
    case WAVE_FORMAT_DIALOGIC_OKI_ADPCM:
      return std::make_unique<OkiDecoder>();
    case WAVE_FORMAT_G726_ADPCM:
      return std::make_unique<G726Decoder>();
    case WAVE_FORMAT_GSM610:
      return std::make_unique<GsmDecoder>();
    case WAVE_FORMAT_G729A:
      return std::make_unique<G729Decoder>();
    case WAVE_FORMAT_MPEGLAYER3:
      return std::make_unique<Mp3Decoder>(f);
    case WAVE_FORMAT_MSG723:
    case WAVE_FORMAT_WMAUDIO1:
    case WAVE_FORMAT_WMAUDIO2:
      return makeAvDecoder(f, why);
  }
  why = "no decoder for this encoding";
  return nullptr;
}

std::unique_ptr<Encoder> makeEncoder(const Format &f, std::string &why) {
  if (!isValidFormat(f)) {
    why = "format not supported";
    return nullptr;
  }
  switch (f.tag()) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW:
      return std::make_unique<SampleEncoder>(f);
    case WAVE_FORMAT_DIALOGIC_OKI_ADPCM:
      return std::make_unique<OkiEncoder>(f);
    case WAVE_FORMAT_G726_ADPCM:
      return std::make_unique<G726Encoder>(f);
    case WAVE_FORMAT_GSM610:
      return std::make_unique<GsmEncoder>(f);
    case WAVE_FORMAT_G729A:
      return std::make_unique<G729Encoder>(f);
    case WAVE_FORMAT_MPEGLAYER3:
      return std::make_unique<Mp3Encoder>(f);
    case WAVE_FORMAT_MSG723:
    case WAVE_FORMAT_WMAUDIO1:
    case WAVE_FORMAT_WMAUDIO2:
      return makeAvEncoder(f, why);
  }
  why = "no encoder for this encoding";
  return nullptr;
}

}  // namespace sonral
