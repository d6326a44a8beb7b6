// MPEG layer 3: libmpg123 decodes, lame encodes.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <lame/lame.h>
#include <mpg123.h>
}

#include "internal.h"

namespace sonral {

namespace {

// libmpg123 is opened on the first MPEG file, like the other decoders not every run needs.
// clang-format off
#define SONRAL_MPG123_FUNCS(X) \
  X(mpg123_new) X(mpg123_delete) X(mpg123_param) X(mpg123_format_none) X(mpg123_format) X(mpg123_getformat) \
  X(mpg123_open_feed) X(mpg123_read) X(mpg123_feed) X(mpg123_plain_strerror)
// clang-format on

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
