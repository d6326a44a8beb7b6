// G.726 through spandsp.
#include <algorithm>

#include <spandsp.h>

#include "codec_frames.h"

namespace sonral {

namespace {

// G.726 at 32 kbit/s; the first code word of a byte sits in its high nibble.
using G726State = Owned<g726_state_t, g726_free>;

G726State openG726() {
  G726State st(g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT));
  // The empty state still goes back to the caller; both openers test it and turn it into nullptr.
  if (!st) fail(SONRAL_E_CODEC, "g726_init refused 32 kbit/s with linear samples");
  return st;
}

class G726Decoder : public Decoder {
 public:
  explicit G726Decoder(G726State st) : st_(std::move(st)) {}
  size_t inputBlock() const override { return 1; }
  bool decode(const uint8_t* d, size_t n, Samples& out) override {
    size_t at = out.size();
    // Makes room for the most n bytes can hold, so spandsp writes straight behind the samples
    // already in out: 80 bytes ask for 160 more. The second resize cuts back to the count
    // returned, and a negative count leaves out at its old length.
    out.resize(at + n * kNibbleSamplesPerByte);
    int got = g726_decode(st_.get(), out.data() + at, d, int(n));
    out.resize(at + size_t(std::max(got, 0)));
    return true;
  }

 private:
  G726State st_;
};

class G726Encoder : public FrameEncoder {
 public:
  // A frame is just the two samples that fill one byte. Five samples give three bytes, the last
  // one padded with a zero sample.
  G726Encoder(const Format& f, G726State st) : FrameEncoder(f, kNibbleSamplesPerByte), st_(std::move(st)) {}

 protected:
  bool encodeFrame(const int16_t* s, Bytes& out) override {
    uint8_t b[4];
    // Two 4-bit codes make exactly one byte, so any other count is an error.
    if (g726_encode(st_.get(), b, s, 2) != 1) return fail(SONRAL_E_ENCODE, "g726_encode failed");
    out.push_back(b[0]);
    return true;
  }

 private:
  G726State st_;
};

}  // namespace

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

}  // namespace sonral
