// GSM 6.10 through libgsm.
#include <cstring>

extern "C" {
#include <gsm.h>
}

#include "codec_frames.h"

namespace sonral {

namespace {

// libgsm's WAV49 halves: the decoder takes the second frame from byte 33; the encoder
// writes it from byte 32, its first byte shared with the first frame's last half byte.
constexpr size_t kWav49SecondFrameIn = 33;
constexpr size_t kWav49SecondFrameOut = 32;

using GsmState = Owned<gsm_state, gsm_destroy>;

GsmState openGsm() {
  GsmState g(gsm_create());
  if (!g) {
    fail(SONRAL_E_CODEC, "gsm_create failed");
    return g;
  }
  int one = 1;
  // Has to be set before the first frame. Without it libgsm uses plain 33-byte frames, and two of
  // them would need 66 bytes rather than 65. If it is refused the state is released, so the
  // openers see the same empty handle as when gsm_create fails.
  if (gsm_option(g.get(), GSM_OPT_WAV49, &one) < 0) {
    fail(SONRAL_E_CODEC, "libgsm refuses the WAV49 packing");
    g.reset();
  }
  return g;
}

class GsmDecoder : public Decoder {
 public:
  explicit GsmDecoder(GsmState g) : g_(std::move(g)) {}
  size_t inputBlock() const override { return kGsmBlockBytes; }
  bool decode(const uint8_t* d, size_t n, Samples& out) override {
    for (size_t i = 0; i + kGsmBlockBytes <= n; i += kGsmBlockBytes) {
      uint8_t block[kGsmBlockBytes];
      // gsm_decode takes a pointer to non-const bytes, hence the copy.
      memcpy(block, d + i, kGsmBlockBytes);
      gsm_signal s[kGsmBlockSamples];
      // The order matters: libgsm switches between the two half layouts at each call and carries a
      // half byte over from the first to the second. Samples are added only once both halves
      // succeed, so after a failure out still holds the blocks before it.
      if (gsm_decode(g_.get(), block, s) < 0 ||
          gsm_decode(g_.get(), block + kWav49SecondFrameIn, s + kGsmFrameSamples) < 0)
        return fail(SONRAL_E_DECODE, textf("gsm_decode refused the block at byte %zu", i));
      out.insert(out.end(), s, s + kGsmBlockSamples);
    }
    return true;
  }

 private:
  GsmState g_;
};

class GsmEncoder : public FrameEncoder {
 public:
  // Collects the whole 320-sample block, not one 160-sample frame, so that the tail also fills a
  // block: 400 samples give two blocks, the second with 240 zeros.
  GsmEncoder(const Format& f, GsmState g) : FrameEncoder(f, kGsmBlockSamples), g_(std::move(g)) {}

 protected:
  bool encodeFrame(const int16_t* s, Bytes& out) override {
    gsm_signal buf[kGsmBlockSamples];
    memcpy(buf, s, sizeof buf);
    uint8_t block[kGsmBlockBytes];
    // Together the calls fill all 65 bytes, the first 0 to 31 and the second 32 to 64, so block
    // needs no clearing.
    gsm_encode(g_.get(), buf, block);
    gsm_encode(g_.get(), buf + kGsmFrameSamples, block + kWav49SecondFrameOut);
    out.insert(out.end(), block, block + kGsmBlockBytes);
    return true;
  }

 private:
  GsmState g_;
};

}  // namespace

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

}  // namespace sonral
