// Dialogic OKI ADPCM (VOX).
#include <algorithm>

#include "codec_frames.h"

namespace sonral {

namespace {

// Dialogic OKI ADPCM: 12-bit samples, 4 bits each, first sample in the high nibble.
// Reconstruction uses (2n+1)*step/8 like the common players, so the encoder tracks
// exactly the state their decoders will have.
class Oki {
 public:
  int16_t decode(unsigned code) {
    static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    int step = kSteps[index_];
    // Worked from the starting state: code 7 with step 16 gives 15 * 16 / 8 = 30, so the predictor
    // becomes 30, the index 8 (next step 34) and the result 480.
    int diff = ((2 * int(code & 7) + 1) * step) >> 3;
    predicted_ = std::clamp(predicted_ + ((code & 8) ? -diff : diff), -2048, 2047);
    // Codes 0 to 3 shrink the step and 4 to 7 widen it; the clamp keeps the index inside kSteps.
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
    // Quantizes to quarter steps, capped at 7. Sample 160 from the starting state gives d = 10 and
    // code 40 / 16 = 2, which decodes to 5 * 16 / 8 = 10 again.
    code |= unsigned(std::min(7, 4 * d / kSteps[index_]));
    // Called only to move predicted_ and index_ on, as the decoder will when it reads this code.
    decode(code);
    return code;
  }

 private:
  static constexpr int16_t kSteps[49] = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                                         55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                                         190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                                         658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
  // Encoder and decoder must both start from these zeros, or their predictions differ from the
  // first sample on.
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
  explicit OkiEncoder(const Format& f) : FrameEncoder(f, kNibbleSamplesPerByte) {}

 protected:
  bool encodeFrame(const int16_t* s, Bytes& out) override {
    // Needs its own statement: each encode changes the state, and the operands of | have no fixed
    // order of evaluation.
    unsigned hi = oki_.encode(s[0]);
    out.push_back(uint8_t(hi << 4 | oki_.encode(s[1])));
    return true;
  }

 private:
  Oki oki_;
};

}  // namespace

std::unique_ptr<Decoder> openOkiDecoder(const Format&) { return std::make_unique<OkiDecoder>(); }
std::unique_ptr<Encoder> openOkiEncoder(const Format& f) { return std::make_unique<OkiEncoder>(f); }

}  // namespace sonral
