// G.723.1 and WMA v1/v2 through libavcodec. The library is large and costs tens of
// milliseconds to load, so it is opened with dlopen the first time such a file is
// met, never at start; its headers are used for the types only.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/version.h>
}

#include "codec_frames.h"
#include "internal.h"

namespace sonral {
namespace {

#define SONRAL_AV_FUNCS(X)             \
  X(avcodec, avcodec_find_decoder)     \
  X(avcodec, avcodec_find_encoder)     \
  X(avcodec, avcodec_alloc_context3)   \
  X(avcodec, avcodec_open2)            \
  X(avcodec, avcodec_free_context)     \
  X(avcodec, avcodec_send_packet)      \
  X(avcodec, avcodec_receive_frame)    \
  X(avcodec, avcodec_send_frame)       \
  X(avcodec, avcodec_receive_packet)   \
  X(avcodec, av_packet_alloc)          \
  X(avcodec, av_packet_free)           \
  X(avcodec, av_packet_unref)          \
  X(avutil, av_frame_alloc)            \
  X(avutil, av_frame_free)             \
  X(avutil, av_frame_get_buffer)       \
  X(avutil, av_frame_make_writable)    \
  X(avutil, av_channel_layout_default) \
  X(avutil, av_mallocz)                \
  X(avutil, av_log_set_level)          \
  X(avutil, av_strerror)

// The libraries of the FFmpeg the code was compiled against, by the names their
// development packages link to.
#define SONRAL_AVCODEC_SONAME SONRAL_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR)
#define SONRAL_AVUTIL_SONAME SONRAL_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR)

struct Av {
  void *avcodec = nullptr, *avutil = nullptr;
  std::string missing;  // why it cannot be used; empty when it can
#define X(lib, name) decltype(&::name) name = nullptr;
  SONRAL_AV_FUNCS(X)
#undef X

  Av() {
    avutil = openLibrary(SONRAL_AVUTIL_SONAME, "libavutil");
    if (avutil) avcodec = openLibrary(SONRAL_AVCODEC_SONAME, "libavcodec");
    if (!avutil || !avcodec) {
      missing = lastFailure().text;
      return;
    }
#define X(lib, n)                                                   \
  n = reinterpret_cast<decltype(&::n)>(dlsym(lib, SONRAL_NAME(n))); \
  if (!n && missing.empty()) missing = textf("lib%s lacks %s", #lib, SONRAL_NAME(n));
    SONRAL_AV_FUNCS(X)
#undef X
    if (missing.empty()) av_log_set_level(AV_LOG_QUIET);
  }
};

Av* av() {
  static Av a;  // opened once, on first use, and kept for the process
  if (a.missing.empty()) return &a;
  fail(SONRAL_E_LIBRARY, a.missing);
  return nullptr;
}

std::string avError(Av* a, int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  a->av_strerror(err, buf, sizeof buf);
  return buf;
}

AVCodecID codecOf(uint16_t tag) {
  switch (tag) {
    case WAVE_FORMAT_MSG723:
      return AV_CODEC_ID_G723_1;
    case WAVE_FORMAT_WMAUDIO1:
      return AV_CODEC_ID_WMAV1;
    case WAVE_FORMAT_WMAUDIO2:
      return AV_CODEC_ID_WMAV2;
  }
  return AV_CODEC_ID_NONE;
}

// Offset of the encode-options word in a WMA record's extra bytes.
size_t optionsOffset(uint16_t tag) { return tag == WAVE_FORMAT_WMAUDIO1 ? 2 : 4; }

// WMA coding parameters that follow from the bit rate: whether noise coding is on and
// the highest coded frequency (by the bits per sample, against thresholds per sample
// rate, version 2 rounding the rate down to its family), and from 32 kHz the coefficient
// code table. Encoder and decoder each derive them, the decoder from the record's rate,
// so a file is only readable when both land in the same class.
int wmaRateClass(int version, uint32_t rate, int channels, long bitRate) {
  uint32_t family = rate;
  if (version == 2)
    family = rate >= 44100 ? 44100 : rate >= 22050 ? 22050 : rate >= 16000 ? 16000 : rate >= 11025 ? 11025 : 8000;
  const double bps = double(bitRate) / (double(channels) * rate), bps1 = channels == 2 ? bps * 1.6 : bps;
  int coding;
  if (family == 44100)
    coding = bps1 >= 0.61 ? 0 : 1;
  else if (family == 22050)
    coding = bps1 >= 1.16 ? 0 : bps1 >= 0.72 ? 2 : 3;
  else if (family == 16000)
    coding = bps > 0.5 ? 4 : 5;
  else if (family == 11025)
    coding = 6;
  else if (family == 8000)
    coding = bps <= 0.625 ? 7 : bps > 0.75 ? 0 : 8;
  else
    coding = bps1 >= 0.8 ? 0 : bps1 >= 0.6 ? 9 : 10;
  int table = 2;
  if (rate >= 32000) table = bps1 < 0.72 ? 0 : bps1 < 1.16 ? 1 : 2;
  return coding * 4 + table;
}

int16_t toS16(float v) { return int16_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

// The library's own release functions, through the pointers found at load.
struct AvFree {
  Av* a;
  void operator()(AVCodecContext* p) const { a->avcodec_free_context(&p); }
  void operator()(AVPacket* p) const { a->av_packet_free(&p); }
  void operator()(AVFrame* p) const { a->av_frame_free(&p); }
};

// A codec context with its packet and frame; setting it up again releases the last one.
class Context {
 public:
  explicit Context(Av* a) : a_(a), ctx_(nullptr, AvFree{a}), pkt_(nullptr, AvFree{a}), frame_(nullptr, AvFree{a}) {}
  Av* a_;
  AVCodecContext* ctx() const { return ctx_.get(); }
  AVPacket* pkt() const { return pkt_.get(); }
  AVFrame* frame() const { return frame_.get(); }

  bool setup(const AVCodec* codec, const Format& f, long bitRate, bool withExtra) {
    ctx_.reset(a_->avcodec_alloc_context3(codec));
    pkt_.reset(a_->av_packet_alloc());
    frame_.reset(a_->av_frame_alloc());
    if (!ctx_ || !pkt_ || !frame_) return fail(SONRAL_E_MEMORY, "libavcodec is out of memory");
    ctx_->sample_rate = int(f.wfx.nSamplesPerSec);
    a_->av_channel_layout_default(&ctx_->ch_layout, f.wfx.nChannels);
    ctx_->bit_rate = bitRate;
    ctx_->block_align = f.wfx.nBlockAlign;
    if (withExtra && !f.extra.empty()) {
      ctx_->extradata = static_cast<uint8_t*>(a_->av_mallocz(f.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!ctx_->extradata) return fail(SONRAL_E_MEMORY, "libavcodec is out of memory");
      memcpy(ctx_->extradata, f.extra.data(), f.extra.size());
      ctx_->extradata_size = int(f.extra.size());
    }
    return true;
  }

 private:
  std::unique_ptr<AVCodecContext, AvFree> ctx_;
  std::unique_ptr<AVPacket, AvFree> pkt_;
  std::unique_ptr<AVFrame, AvFree> frame_;
};

const char* codecName(uint16_t tag) {
  const CodecRow* row = findCodec(tag);
  return row ? row->name : "?";
}

class AvDecoder : public Decoder {
 public:
  AvDecoder(Av* a, const Format& f) : c_(a), f_(f) {}
  bool open() {
    const AVCodec* codec = c_.a_->avcodec_find_decoder(codecOf(f_.tag()));
    if (!codec) return fail(SONRAL_E_LIBRARY, textf("libavcodec has no %s decoder", codecName(f_.tag())));
    if (!c_.setup(codec, f_, long(f_.wfx.nAvgBytesPerSec) * 8, true)) return false;
    int r = c_.a_->avcodec_open2(c_.ctx(), nullptr, nullptr);
    if (r < 0)
      return fail(SONRAL_E_CODEC,
                  textf("libavcodec refused to decode %s: %s", codecName(f_.tag()), avError(c_.a_, r).c_str()));
    return true;
  }
  size_t inputBlock() const override { return f_.wfx.nBlockAlign; }
  bool decode(const uint8_t* d, size_t n, Samples& out) override {
    const size_t block = f_.wfx.nBlockAlign;
    std::vector<uint8_t> buf(block + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (size_t i = 0; i + block <= n; i += block) {
      memcpy(buf.data(), d + i, block);
      c_.pkt()->data = buf.data();
      c_.pkt()->size = int(block);
      int r = c_.a_->avcodec_send_packet(c_.ctx(), c_.pkt());
      c_.pkt()->data = nullptr;
      c_.pkt()->size = 0;
      // A block the decoder refuses ends the conversion: carrying on would put out
      // silence or nothing in place of audio and still report success.
      if (r < 0 && r != AVERROR(EAGAIN))
        return fail(SONRAL_E_DECODE, textf("libavcodec refused the %s block at byte %zu: %s", codecName(f_.tag()), i,
                                           avError(c_.a_, r).c_str()));
      if (!receive(out)) return false;
    }
    return true;
  }
  bool flush(Samples& out) override {
    c_.a_->avcodec_send_packet(c_.ctx(), nullptr);
    return receive(out);
  }

 private:
  bool receive(Samples& out) {
    const int ch = f_.wfx.nChannels;
    for (;;) {
      int r = c_.a_->avcodec_receive_frame(c_.ctx(), c_.frame());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return fail(SONRAL_E_DECODE, textf("libavcodec cannot decode: %s", avError(c_.a_, r).c_str()));
      AVFrame* fr = c_.frame();
      const int fch = fr->ch_layout.nb_channels;
      if (fch != ch) return fail(SONRAL_E_DECODE, textf("libavcodec decoded %d channels, not %d", fch, ch));
      for (int i = 0; i < fr->nb_samples; ++i) {
        for (int c = 0; c < ch; ++c) {
          switch (fr->format) {
            case AV_SAMPLE_FMT_S16:
              out.push_back(reinterpret_cast<int16_t*>(fr->data[0])[i * ch + c]);
              break;
            case AV_SAMPLE_FMT_S16P:
              out.push_back(reinterpret_cast<int16_t*>(fr->data[c])[i]);
              break;
            case AV_SAMPLE_FMT_FLTP:
              out.push_back(toS16(reinterpret_cast<float*>(fr->data[c])[i]));
              break;
            case AV_SAMPLE_FMT_FLT:
              out.push_back(toS16(reinterpret_cast<float*>(fr->data[0])[i * ch + c]));
              break;
            default:
              return fail(SONRAL_E_DECODE, "libavcodec decoded to an unknown sample layout");
          }
        }
      }
    }
  }
  Context c_;
  Format f_;
};

class AvEncoder : public Encoder {
 public:
  AvEncoder(Av* a, const Format& f) : c_(a), f_(f) {}
  bool open() {
    const AVCodec* codec = c_.a_->avcodec_find_encoder(codecOf(f_.tag()));
    if (!codec) return fail(SONRAL_E_LIBRARY, textf("libavcodec has no %s encoder", codecName(f_.tag())));
    long rate = long(f_.wfx.nAvgBytesPerSec) * 8;
    if (f_.tag() == WAVE_FORMAT_MSG723) rate = 6300;
    bool opened = tryOpen(codec, rate);
    if (!opened && f_.tag() != WAVE_FORMAT_MSG723) {
      // libavcodec's WMA encoder refuses bit rates below 24 kbit/s, the telephone rows.
      // It is opened at the lowest rate it takes that sets up the same coding as the
      // record's rate (which is what the decoder derives), and then held to the
      // record's packet size, which it meets by coarser quantisation.
      const int version = f_.tag() == WAVE_FORMAT_WMAUDIO1 ? 1 : 2;
      const int wanted = wmaRateClass(version, f_.wfx.nSamplesPerSec, f_.wfx.nChannels, rate);
      for (long r = std::max(rate, 1000L); r <= 4 * 48000 && !opened; r += 1000) {
        if (wmaRateClass(version, f_.wfx.nSamplesPerSec, f_.wfx.nChannels, r) != wanted) continue;
        opened = tryOpen(codec, r);
      }
      if (!opened)
        return fail(SONRAL_E_CODEC, textf("libavcodec cannot encode %s at %ld bit/s", codecName(f_.tag()), rate));
      c_.ctx()->block_align = f_.wfx.nBlockAlign;
    }
    if (!opened)
      return fail(SONRAL_E_CODEC, textf("libavcodec refused to encode %s: %s", codecName(f_.tag()),
                                        avError(c_.a_, lastError_).c_str()));
    if (f_.tag() != WAVE_FORMAT_MSG723 && c_.ctx()->block_align != f_.wfx.nBlockAlign && c_.ctx()->frame_size > 0) {
      // The encoder derives its block size from the bit rate. A block size that a bit
      // rate close to the record's gives is met exactly; otherwise (records whose
      // block holds several frames) the file carries the encoder's block size, so
      // that the stated bit rate stays true.
      long want = long(std::ceil(double(f_.wfx.nBlockAlign) * 8.0 * f_.wfx.nSamplesPerSec / c_.ctx()->frame_size));
      if (std::abs(want - rate) <= rate / 10) {
        bool met = false;
        for (long r = want; r < want + 16 && !met; ++r) {  // the encoder rounds down
          met = tryOpen(codec, r) && c_.ctx()->block_align == f_.wfx.nBlockAlign;
        }
        if (!met)
          return fail(SONRAL_E_CODEC, textf("libavcodec cannot encode %s in blocks of %u bytes", codecName(f_.tag()),
                                            unsigned(f_.wfx.nBlockAlign)));
      } else {
        f_.wfx.nBlockAlign = uint16_t(c_.ctx()->block_align);
      }
    }
    if (f_.tag() == WAVE_FORMAT_MSG723 && c_.ctx()->frame_size != int(kG723FrameSamples))
      return fail(SONRAL_E_CODEC, textf("libavcodec encodes G.723.1 in frames of %d samples", c_.ctx()->frame_size));
    frameSize_ = size_t(c_.ctx()->frame_size);
    // The file must carry the options the encoder really used, or no decoder reads it.
    if (f_.tag() != WAVE_FORMAT_MSG723) {
      size_t off = optionsOffset(f_.tag());
      if (c_.ctx()->extradata && size_t(c_.ctx()->extradata_size) >= off + 2 && f_.extra.size() >= off + 2)
        memcpy(f_.extra.data() + off, c_.ctx()->extradata + off, 2);
    }
    return true;
  }
  const Format& format() const override { return f_; }
  bool encode(const int16_t* s, size_t frames, Bytes& out) override {
    const size_t ch = f_.wfx.nChannels;
    pending_.insert(pending_.end(), s, s + frames * ch);
    size_t done = 0;
    while (pending_.size() - done >= frameSize_ * ch) {
      if (!sendFrame(pending_.data() + done, frameSize_, out)) return false;
      done += frameSize_ * ch;
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(done));
    return true;
  }
  bool finish(Bytes& out) override {
    const size_t ch = f_.wfx.nChannels;
    if (!pending_.empty()) {
      pending_.resize(frameSize_ * ch, 0);
      if (!sendFrame(pending_.data(), frameSize_, out)) return false;
      pending_.clear();
    }
    // WMA decoders hold one frame back: a frame of silence lets the last real one out. After
    // no audio at all it would be the only frame, and no decoder gives it back.
    if (f_.tag() != WAVE_FORMAT_MSG723 && pts_ > 0) {
      pending_.assign(frameSize_ * ch, 0);
      if (!sendFrame(pending_.data(), frameSize_, out)) return false;
      pending_.clear();
    }
    if (c_.a_->avcodec_send_frame(c_.ctx(), nullptr) < 0) return false;
    return receive(out);
  }

 private:
  bool tryOpen(const AVCodec* codec, long bitRate) {
    if (!c_.setup(codec, f_, bitRate, false)) return false;
    c_.ctx()->sample_fmt = f_.tag() == WAVE_FORMAT_MSG723 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    lastError_ = c_.a_->avcodec_open2(c_.ctx(), codec, nullptr);
    return lastError_ == 0;
  }
  bool sendFrame(const int16_t* s, size_t n, Bytes& out) {
    AVFrame* fr = c_.frame();
    const int ch = f_.wfx.nChannels;
    if (!fr->data[0]) {
      fr->format = c_.ctx()->sample_fmt;
      fr->nb_samples = int(frameSize_);
      fr->sample_rate = c_.ctx()->sample_rate;
      fr->ch_layout = c_.ctx()->ch_layout;
      if (c_.a_->av_frame_get_buffer(fr, 0) < 0) return false;
    }
    if (c_.a_->av_frame_make_writable(fr) < 0) return false;
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < ch; ++c) {
        int16_t v = s[i * size_t(ch) + size_t(c)];
        if (fr->format == AV_SAMPLE_FMT_S16)
          reinterpret_cast<int16_t*>(fr->data[0])[i * size_t(ch) + size_t(c)] = v;
        else
          reinterpret_cast<float*>(fr->data[c])[i] = float(v) / 32768.0f;
      }
    fr->pts = pts_;
    pts_ += long(n);
    if (c_.a_->avcodec_send_frame(c_.ctx(), fr) < 0) return false;
    return receive(out);
  }
  bool receive(Bytes& out) {
    for (;;) {
      int r = c_.a_->avcodec_receive_packet(c_.ctx(), c_.pkt());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // Every stored block has the record's size.
      size_t block = f_.wfx.nBlockAlign;
      size_t at = out.size();
      out.insert(out.end(), c_.pkt()->data, c_.pkt()->data + c_.pkt()->size);
      if (f_.tag() != WAVE_FORMAT_MSG723 && size_t(c_.pkt()->size) % block)
        out.resize(at + (size_t(c_.pkt()->size) + block - 1) / block * block, 0);
      c_.a_->av_packet_unref(c_.pkt());
    }
  }
  Context c_;
  Format f_;
  size_t frameSize_ = 0;
  std::vector<int16_t> pending_;
  long pts_ = 0;
  int lastError_ = 0;  // of the last avcodec_open2
};

}  // namespace

std::unique_ptr<Decoder> openAvDecoder(const Format& f) {
  Av* a = av();
  if (!a) return nullptr;
  auto d = std::make_unique<AvDecoder>(a, f);
  if (!d->open()) return nullptr;
  return d;
}

std::unique_ptr<Encoder> openAvEncoder(const Format& f) {
  Av* a = av();
  if (!a) return nullptr;
  auto e = std::make_unique<AvEncoder>(a, f);
  if (!e->open()) return nullptr;
  return e;
}

}  // namespace sonral
