// G.729a through bcg729.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "codec_frames.h"

namespace sonral {

namespace {

using G729DecoderState = Owned<bcg729DecoderChannelContextStruct, closeBcg729DecoderChannel>;
using G729EncoderState = Owned<bcg729EncoderChannelContextStruct, closeBcg729EncoderChannel>;

class G729Decoder : public Decoder {
 public:
  explicit G729Decoder(G729DecoderState st) : st_(std::move(st)) {}
  size_t inputBlock() const override { return kG729FrameBytes; }
  bool decode(const uint8_t* d, size_t n, Samples& out) override {
    // Takes whole frames only and keeps no rest between calls: 25 bytes give two frames, 160
    // samples, and the last 5 bytes are dropped. Callers must cut the input at multiples of
    // inputBlock().
    for (size_t i = 0; i + kG729FrameBytes <= n; i += kG729FrameBytes) {
      int16_t s[kG729FrameSamples];
      // The three zeros say that the frame was not lost, is no silence descriptor and is no RFC
      // 3389 payload.
      bcg729Decoder(st_.get(), d + i, kG729FrameBytes, 0, 0, 0, s);
      out.insert(out.end(), s, s + kG729FrameSamples);
    }
    return true;
  }

 private:
  G729DecoderState st_;
};

class G729Encoder : public FrameEncoder {
 public:
  G729Encoder(const Format& f, G729EncoderState st) : FrameEncoder(f, kG729FrameSamples), st_(std::move(st)) {}

 protected:
  bool encodeFrame(const int16_t* s, Bytes& out) override {
    uint8_t b[kG729FrameBytes] = {};
    uint8_t len = 0;
    bcg729Encoder(st_.get(), s, b, &len);
    // The format has a fixed frame size, so a shorter frame would shift all that follow it when
    // they are read back.
    if (len != kG729FrameBytes)
      return fail(SONRAL_E_ENCODE, textf("bcg729Encoder gave a frame of %u bytes", unsigned(len)));
    out.insert(out.end(), b, b + kG729FrameBytes);
    return true;
  }

 private:
  G729EncoderState st_;
};

}  // namespace

std::unique_ptr<Decoder> openG729Decoder(const Format&) {
  G729DecoderState st(initBcg729DecoderChannel());
  // The comma discards the result of fail, so one statement can report the error and return
  // nullptr.
  if (!st) return fail(SONRAL_E_CODEC, "initBcg729DecoderChannel failed"), nullptr;
  return std::make_unique<G729Decoder>(std::move(st));
}

std::unique_ptr<Encoder> openG729Encoder(const Format& f) {
  // Zero turns voice activity detection off. With it on, silence would give 2-byte or empty
  // frames, which encodeFrame rejects.
  G729EncoderState st(initBcg729EncoderChannel(0));
  if (!st) return fail(SONRAL_E_CODEC, "initBcg729EncoderChannel failed"), nullptr;
  return std::make_unique<G729Encoder>(f, std::move(st));
}

}  // namespace sonral
