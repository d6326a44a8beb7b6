// Rate change through libsoxr (band-limited, high quality) and channel mixing.
// libsoxr (and the OpenMP runtime it needs) is opened on the first rate change, so a
// conversion at one rate does not pay for loading it.
#include <dlfcn.h>
#include <soxr.h>

#include <algorithm>

#include "internal.h"

namespace sonral {

namespace {

#define SONRAL_SOXR_FUNCS(X) X(soxr_create) X(soxr_process) X(soxr_delete) X(soxr_io_spec) X(soxr_quality_spec)

struct SoxrApi {
  bool ok = false;
#define X(n) decltype(&::n) n = nullptr;
  SONRAL_SOXR_FUNCS(X)
#undef X
  SoxrApi() {
    void *lib = dlopen("libsoxr.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    ok = true;
#define X(n)                                                         \
  n = reinterpret_cast<decltype(&::n)>(dlsym(lib, SONRAL_NAME(n))); \
  ok = ok && n != nullptr;
    SONRAL_SOXR_FUNCS(X)
#undef X
  }
};

SoxrApi *soxrApi() {
  static SoxrApi api;
  return api.ok ? &api : nullptr;
}

class SoxrResampler : public Resampler {
 public:
  SoxrResampler(SoxrApi *api, int inRate, int outRate, int channels) : api_(api), channels_(channels) {
    soxr_error_t err = nullptr;
    soxr_io_spec_t io = api_->soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t q = api_->soxr_quality_spec(SOXR_HQ, 0);
    // Undithered, so the same input always gives the same file.
    io.flags |= SOXR_NO_DITHER;
    ratio_ = double(outRate) / inRate;
    s_ = api_->soxr_create(inRate, outRate, unsigned(channels), &err, &io, &q, nullptr);
    if (err) s_ = nullptr;
  }
  ~SoxrResampler() override {
    if (s_) api_->soxr_delete(s_);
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
      soxr_error_t err = api_->soxr_process(s_, in, frames, &idone, out.data() + at, room, &odone);
      out.resize(at + odone * size_t(channels_));
      if (err) return false;
      if (!in) return true;
      in += idone * size_t(channels_);
      frames -= idone;
      if (idone == 0 && odone == 0 && ++guard > 4) return false;
    } while (frames);
    return true;
  }
  SoxrApi *api_;
  soxr_t s_ = nullptr;
  int channels_;
  double ratio_ = 1;
};

}  // namespace

std::unique_ptr<Resampler> makeResampler(int inRate, int outRate, int channels) {
  SoxrApi *api = soxrApi();
  if (!api) return nullptr;
  auto r = std::make_unique<SoxrResampler>(api, inRate, outRate, channels);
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
