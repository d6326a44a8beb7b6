// What the block codecs share: their frame and block sizes, read by their rows in
// the codec table and by their classes alike, and the collecting of whole frames.
#pragma once
#include <cstdint>
#include <vector>

#include "internal.h"

namespace sonral {

// OKI ADPCM and G.726 at 32 kbit/s: two 4-bit code words a byte.
constexpr uint32_t kNibbleSamplesPerByte = 2;
// GSM 6.10 in WAV49 packing: two 160-sample frames in a 65-byte block.
constexpr uint32_t kGsmFrameSamples = 160;
constexpr uint32_t kGsmBlockSamples = 2 * kGsmFrameSamples;
constexpr uint32_t kGsmBlockBytes = 65;
// G.729a: 10-byte frames of 80 samples.
constexpr uint32_t kG729FrameBytes = 10;
constexpr uint32_t kG729FrameSamples = 80;
// G.723.1 at 6.3 kbit/s: 24-byte frames of 240 samples.
constexpr uint32_t kG723FrameBytes = 24;
constexpr uint32_t kG723FrameSamples = 240;
// MPEG layer 3: samples a frame, MPEG-1 rates (32 kHz and up) and MPEG-2 rates.
constexpr uint32_t kMp3FrameSamplesHigh = 1152;
constexpr uint32_t kMp3FrameSamplesLow = 576;
constexpr uint32_t kMp3HighRateFrom = 32000;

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

}  // namespace sonral
