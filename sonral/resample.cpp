// Rate change through libsoxr (band-limited, high quality) and channel mixing.
#include <soxr.h>

#include <algorithm>

#include "internal.h"

namespace sonral {

namespace {

class SoxrResampler : public Resampler {
 public:
  SoxrResampler(int inRate, int outRate, int channels) : channels_(channels) {
    soxr_error_t err = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    // Undithered, so the same input always gives the same file.
    io.flags |= SOXR_NO_DITHER;
    ratio_ = double(outRate) / inRate;
    s_ = soxr_create(inRate, outRate, unsigned(channels), &err, &io, &q, nullptr);
    if (err) s_ = nullptr;
  }
  ~SoxrResampler() override {
    if (s_) soxr_delete(s_);
  }
  bool ok() const { return s_ != nullptr; }
  bool process(const int16_t *in, size_t frames, std::vector<int16_t> &out) override {
    while (frames) {
      size_t chunk = std::min<size_t>(frames, 8192);
      if (!run(in, chunk, out)) return false;
      in += chunk * size_t(channels_);
      frames -= chunk;
    }
    return true;
  }
  bool finish(std::vector<int16_t> &out) override {
    for (;;) {
      size_t before = out.size();
      if (!run(nullptr, 0, out)) return false;
      if (out.size() == before) return true;
    }
  }

 private:
  bool run(const int16_t *in, size_t frames, std::vector<int16_t> &out) {
    int guard = 0;
    do {
      size_t room = size_t(double(frames) * ratio_) + 1024;
      size_t at = out.size();
      out.resize(at + room * size_t(channels_));
      size_t idone = 0, odone = 0;
      soxr_error_t err = soxr_process(s_, in, frames, &idone, out.data() + at, room, &odone);
      out.resize(at + odone * size_t(channels_));
      if (err) return false;
      if (!in) return true;
      in += idone * size_t(channels_);
      frames -= idone;
      if (idone == 0 && odone == 0 && ++guard > 4) return false;
    } while (frames);
    return true;
  }
  soxr_t s_ = nullptr;
  int channels_;
  double ratio_ = 1;
};

}  // namespace

std::unique_ptr<Resampler> makeResampler(int inRate, int outRate, int channels) {
  auto r = std::make_unique<SoxrResampler>(inRate, outRate, channels);
  if (!r->ok()) return nullptr;
  return r;
}

void mixChannels(const int16_t *in, size_t frames, int inCh, int outCh, std::vector<int16_t> &out) {
  out.reserve(out.size() + frames * size_t(outCh));
  for (size_t f = 0; f < frames; ++f) {
    const int16_t *s = in + f * size_t(inCh);
    if (outCh == 1) {
      int sum = 0;
      for (int c = 0; c < inCh; ++c) sum += s[c];
      out.push_back(int16_t(sum / inCh));
    } else if (inCh == 1) {
      for (int c = 0; c < outCh; ++c) out.push_back(s[0]);
    } else {
      // Channels beyond the source's repeat its last channel; extra source channels are dropped.
      for (int c = 0; c < outCh; ++c) out.push_back(s[std::min(c, inCh - 1)]);
    }
  }
}

}  // namespace sonral
